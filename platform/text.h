// Texts as the platform gives them: signed decimal, and the 8-bit code page of the program.
#ifndef PLATFORM_TEXT_H
#define PLATFORM_TEXT_H

#include <cstdint>
#include <string>
#include <string_view>

// Signed decimal: a minus sign for negative values, then the digits, nothing else.
std::string IntToStr(int32_t Value);

// The program's 8-bit code page, Windows-1251 (the code page of its own Russian texts).
inline constexpr const char* AnsiCodePage = "WINDOWS-1251";

// UTF-8 text in the 8-bit code page; a character the code page cannot hold becomes "?", and so
// does every byte that is not valid UTF-8. Thread safe.
std::string AnsiFromUtf8(std::string_view Utf8);

// Text in the 8-bit code page as UTF-8. Thread safe.
std::string Utf8FromAnsi(std::string_view Ansi);

// Input in the code set From, in the code set To (iconv's names). A character that has no place in
// To, or input that is not valid in From, becomes Substitute. Raises nothing: with no converter
// between the two, ASCII passes and every other byte becomes Substitute. Thread safe.
std::string ConvertText(std::string_view Input, const char* From, const char* To, std::string_view Substitute);

#endif
