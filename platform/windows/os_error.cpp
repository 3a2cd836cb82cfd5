// The system's texts for Windows and Winsock error codes.
#include "platform/os_error.h"

#include "platform/windows/win32_api.h"

// In the program's 8-bit code page, like every text the window shows.
std::string SysErrorMessage(uint32_t Code) { return win32::ErrorText(Code, win32::CodePage1251); }
