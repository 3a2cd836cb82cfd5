// The parts of text handling that need no OS call: signed decimal, and the ASCII fallback.
#include <charconv>

#include "platform/text.h"
#include "platform/text_fallback.h"

std::string IntToStr(int32_t Value) {
  char Digits[12];
  const auto End = std::to_chars(Digits, Digits + sizeof Digits, Value).ptr;
  return std::string(Digits, End);
}

std::string AsciiOnly(std::string_view Input, std::string_view Substitute) {
  std::string Out;
  for (const char C : Input) {
    if (static_cast<unsigned char>(C) < 0x80)
      Out.push_back(C);
    else
      Out.append(Substitute);
  }
  return Out;
}
