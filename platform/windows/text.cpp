// Signed decimal and code page conversion through the system's own converters.
#include "platform/text.h"

#include <charconv>

#include "platform/windows/win32_api.h"

std::string IntToStr(int32_t Value) {
  char Digits[12];
  const auto End = std::to_chars(Digits, Digits + sizeof Digits, Value).ptr;
  return std::string(Digits, End);
}

// Invalid UTF-8 becomes U+FFFD on the way in, and that becomes "?" like any character 1251 lacks.
std::string AnsiFromUtf8(std::string_view Utf8) {
  return win32::Narrow(win32::Widen(Utf8, win32::CodePageUtf8), win32::CodePage1251);
}

std::string Utf8FromAnsi(std::string_view Ansi) {
  return win32::Narrow(win32::Widen(Ansi, win32::CodePage1251), win32::CodePageUtf8);
}
