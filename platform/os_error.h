// The thread's last error code and the platform's OS error, as the listener raises it.
#ifndef PLATFORM_OS_ERROR_H
#define PLATFORM_OS_ERROR_H

#include <cstdint>
#include <stdexcept>
#include <string>

constexpr uint32_t ERROR_ALREADY_EXISTS = 183;

// The calling thread's last error code, as the platform's calls leave it.
uint32_t GetLastError();
void SetLastError(uint32_t Code);

// The system's text for an error code (an errno value, or one of the codes above).
std::string SysErrorMessage(uint32_t Code);

// "System Error.  Code: %d.\r\n%s", or "A call to an OS function failed" when Code is 0.
std::string OSErrorText(uint32_t Code);

// The error an OS call raises when it fails.
class EOSError : public std::runtime_error {
 public:
  explicit EOSError(uint32_t Code) : std::runtime_error(OSErrorText(Code)), ErrorCode(Code) {}
  uint32_t ErrorCode;
};

// Raises EOSError with the calling thread's last error code.
[[noreturn]] void RaiseLastOSError();

#endif
