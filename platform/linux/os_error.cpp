// The system's texts for error codes: errno values, and ERROR_ALREADY_EXISTS of the instance guard.
#include "platform/os_error.h"

#include <cstring>

std::string SysErrorMessage(uint32_t Code) {
  if (Code == ERROR_ALREADY_EXISTS) return "Cannot create a file when that file already exists";
  char Buffer[256];
  return strerror_r(static_cast<int>(Code), Buffer, sizeof Buffer);
}
