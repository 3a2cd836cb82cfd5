// Last error codes (Windows and Winsock codes) and the system's texts for them.
#include "platform/os_error.h"

#include "platform/windows/win32_api.h"

namespace {
thread_local uint32_t LastError = 0;  // per thread, set by this layer's calls
}

uint32_t GetLastError() { return LastError; }

void SetLastError(uint32_t Code) { LastError = Code; }

// In the program's 8-bit code page, like every text the window shows.
std::string SysErrorMessage(uint32_t Code) { return win32::ErrorText(Code, win32::CodePage1251); }

std::string OSErrorText(uint32_t Code) {
  if (Code == 0) return "A call to an OS function failed";
  return "System Error.  Code: " + std::to_string(Code) + ".\r\n" + SysErrorMessage(Code);
}

void RaiseLastOSError() { throw EOSError(GetLastError()); }
