// The marker is a named mutex in the logon session's namespace (Local\), so each user signed in to
// the machine may run one copy. Its handle stays open until the process ends, and the system frees
// the name once every holder has ended.
#include "platform/instance_guard.h"

#include "platform/os_error.h"
#include "platform/windows/win32_api.h"

THandle CreateMutexA(const char* Name) {
  bool AlreadyExisted = false;
  if (!win32::OpenSessionMutex(Name, AlreadyExisted)) {
    SetLastError(win32::LastError());
    return -1;
  }
  SetLastError(AlreadyExisted ? ERROR_ALREADY_EXISTS : 0);
  return 0;
}
