// Code page conversion through the system's own converters.
#include "platform/text.h"

#include <cctype>
#include <charconv>
#include <string_view>

#include "platform/text_fallback.h"
#include "platform/windows/win32_api.h"

namespace {
// The Windows code page of an iconv code set name: UTF-8, WINDOWS-NNNN or CPNNNN, in any case; 0
// for any other name or a code page the system has no converter for.
unsigned CodePageOf(std::string_view Name) {
  std::string Upper;
  for (const char C : Name) Upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(C))));
  if (Upper == "UTF-8" || Upper == "UTF8") return win32::CodePageUtf8;
  std::string_view Number = Upper;
  if (Number.starts_with("WINDOWS-"))
    Number.remove_prefix(8);
  else if (Number.starts_with("CP"))
    Number.remove_prefix(2);
  else
    return 0;
  unsigned CodePage = 0;
  const auto [End, Error] = std::from_chars(Number.data(), Number.data() + Number.size(), CodePage);
  if (Error != std::errc() || End != Number.data() + Number.size() || CodePage == 0) return 0;
  return win32::HasCodePage(CodePage) ? CodePage : 0;
}

}  // namespace

// Through UTF-16. What To cannot hold becomes Substitute when it is one byte ("?" otherwise, as a
// narrowing takes one byte for it); input that is not valid in From becomes U+FFFD on the way in.
std::string ConvertText(std::string_view Input, const char* From, const char* To, std::string_view Substitute) {
  const unsigned FromPage = CodePageOf(From), ToPage = CodePageOf(To);
  if (FromPage == 0 || ToPage == 0) return AsciiOnly(Input, Substitute);
  return win32::Narrow(win32::Widen(Input, FromPage), ToPage, Substitute.size() == 1 ? Substitute[0] : '?');
}

// Invalid UTF-8 becomes U+FFFD on the way in, and that becomes "?" like any character 1251 lacks.
std::string AnsiFromUtf8(std::string_view Utf8) {
  return win32::Narrow(win32::Widen(Utf8, win32::CodePageUtf8), win32::CodePage1251);
}

std::string Utf8FromAnsi(std::string_view Ansi) {
  return win32::Narrow(win32::Widen(Ansi, win32::CodePage1251), win32::CodePageUtf8);
}
