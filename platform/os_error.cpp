// The last error code, kept per thread by this layer as the system keeps its own, and the error an
// OS call raises; each system's file gives the text for a code (SysErrorMessage).
#include "platform/os_error.h"

namespace {
thread_local uint32_t LastError = 0;  // per thread, set by this layer's calls
}

uint32_t GetLastError() { return LastError; }

void SetLastError(uint32_t Code) { LastError = Code; }

std::string OSErrorText(uint32_t Code) {
  if (Code == 0) return "A call to an OS function failed";
  return "System Error.  Code: " + std::to_string(Code) + ".\r\n" + SysErrorMessage(Code);
}

void RaiseLastOSError() { throw EOSError(GetLastError()); }
