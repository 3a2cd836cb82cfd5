// Last error codes and their texts.
#include "platform/os_error.h"

#include <cstring>

namespace {
thread_local uint32_t LastError = 0;  // per thread, as the OS keeps it
}

uint32_t GetLastError() { return LastError; }

void SetLastError(uint32_t Code) { LastError = Code; }

std::string SysErrorMessage(uint32_t Code) {
  if (Code == ERROR_ALREADY_EXISTS) return "Cannot create a file when that file already exists";
  char Buffer[256];
  return strerror_r(static_cast<int>(Code), Buffer, sizeof Buffer);
}

std::string OSErrorText(uint32_t Code) {
  if (Code == 0) return "A call to an OS function failed";
  return "System Error.  Code: " + std::to_string(Code) + ".\r\n" + SysErrorMessage(Code);
}

void RaiseLastOSError() { throw EOSError(GetLastError()); }
