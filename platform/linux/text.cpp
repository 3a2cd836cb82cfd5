// Code page conversion through the C library's iconv.
#include "platform/text.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

#include "platform/text_fallback.h"

namespace {
bool IsAscii(std::string_view Text) {
  for (const char C : Text)
    if (static_cast<unsigned char>(C) >= 0x80) return false;
  return true;
}

bool IsAsciiSuperset(std::string_view CodeSet) { return CodeSet == "UTF-8" || CodeSet == AnsiCodePage; }

const iconv_t NoConverter = reinterpret_cast<iconv_t>(-1);  // what iconv_open gives on failure

// The converters this thread has opened, kept for its life: opening one loads the code page's
// tables, which costs time on every paint and beacon tick, and a descriptor, of which a loaded
// server may have none to spare. An iconv_t serves one thread at a time, hence one set per thread.
class TConverters {
 public:
  ~TConverters() {
    for (TEntry& E : Open) iconv_close(E.Cd);
  }
  // The converter from From to To, reset to its initial state; NoConverter if none can be opened.
  iconv_t Get(const char* From, const char* To) {
    for (TEntry& E : Open)
      if (E.From == From && E.To == To) {
        iconv(E.Cd, nullptr, nullptr, nullptr, nullptr);
        return E.Cd;
      }
    const iconv_t Cd = iconv_open(To, From);
    if (Cd != NoConverter) Open.push_back({From, To, Cd});
    return Cd;
  }

 private:
  struct TEntry {
    std::string From, To;
    iconv_t Cd;
  };
  std::vector<TEntry> Open;
};

thread_local TConverters Converters;
}  // namespace

std::string ConvertText(std::string_view Input, const char* From, const char* To, std::string_view Substitute) {
  // ASCII is the same bytes in both of the program's code sets: nothing to look up.
  if (IsAscii(Input) && IsAsciiSuperset(From) && IsAsciiSuperset(To)) return std::string(Input);
  iconv_t Cd = Converters.Get(From, To);
  if (Cd == NoConverter) return AsciiOnly(Input, Substitute);
  std::string Out;
  char Buffer[256];
  char* In = const_cast<char*>(Input.data());
  size_t InLeft = Input.size();
  while (InLeft > 0) {
    char* OutPtr = Buffer;
    size_t OutLeft = sizeof Buffer;
    const size_t R = iconv(Cd, &In, &InLeft, &OutPtr, &OutLeft);
    Out.append(Buffer, static_cast<size_t>(OutPtr - Buffer));
    if (R != static_cast<size_t>(-1) || errno == E2BIG) continue;
    // EILSEQ or EINVAL: skip one whole UTF-8 character where the source is UTF-8, else one byte.
    size_t Skip = 1;
    if (std::string_view(From) == "UTF-8") {
      const auto Lead = static_cast<unsigned char>(*In);
      Skip = Lead >= 0xF0 ? 4 : Lead >= 0xE0 ? 3 : Lead >= 0xC0 ? 2 : 1;
      size_t Valid = 1;
      while (Valid < Skip && Valid < InLeft && (static_cast<unsigned char>(In[Valid]) & 0xC0) == 0x80) ++Valid;
      Skip = Valid;
    }
    In += Skip;
    InLeft -= Skip;
    Out.append(Substitute);
  }
  return Out;
}

std::string AnsiFromUtf8(std::string_view Utf8) { return ConvertText(Utf8, "UTF-8", AnsiCodePage, "?"); }

std::string Utf8FromAnsi(std::string_view Ansi) { return ConvertText(Ansi, AnsiCodePage, "UTF-8", "\xEF\xBF\xBD"); }
