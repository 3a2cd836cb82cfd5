// What both sides' code page conversion falls back to when it has no converter.
#ifndef PLATFORM_TEXT_FALLBACK_H
#define PLATFORM_TEXT_FALLBACK_H

#include <string>
#include <string_view>

// Input with ASCII, which every 8-bit code page and UTF-8 share, passed as it is, and every other
// byte as Substitute: the text is still shown without a converter for its code page.
std::string AsciiOnly(std::string_view Input, std::string_view Substitute);

#endif
