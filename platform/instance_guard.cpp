// The marker is a lock file in the user's runtime folder. The first holder takes an exclusive lock
// and turns it into a shared one at once (an atomic change for open-file-description locks); later
// holders fail the exclusive probe, so they know the name exists, and hold it shared too. The lock
// goes with the process, so once every holder has ended the name is free again.
#include "platform/instance_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/os_error.h"

namespace {
bool SetLock(int Fd, short Type) {
  struct flock Lock {};
  Lock.l_type = Type;
  Lock.l_whence = SEEK_SET;
  return fcntl(Fd, F_OFD_SETLK, &Lock) == 0;
}

bool WaitLock(int Fd, short Type) {
  struct flock Lock {};
  Lock.l_type = Type;
  Lock.l_whence = SEEK_SET;
  return fcntl(Fd, F_OFD_SETLKW, &Lock) == 0;
}
}  // namespace

const char* MarkerFolder() {
  static const std::string Folder = [] {
    if (const char* Runtime = std::getenv("XDG_RUNTIME_DIR"); Runtime && *Runtime == '/') return std::string(Runtime);
    std::string Private = "/tmp/brindlecart-" + std::to_string(getuid());
    mkdir(Private.c_str(), 0700);
    return Private;
  }();
  return Folder.c_str();
}

THandle CreateMutexA(const char* Name) {
  const std::string Path = std::string(MarkerFolder()) + "/" + Name + ".lock";
  const int Fd = open(Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (Fd < 0) {
    SetLastError(static_cast<uint32_t>(errno));
    return -1;
  }
  if (SetLock(Fd, F_WRLCK)) {
    SetLock(Fd, F_RDLCK);
    SetLastError(0);
    return Fd;
  }
  // Someone holds it: hold it shared as well (wait out a first holder that is still converting).
  WaitLock(Fd, F_RDLCK);
  SetLastError(ERROR_ALREADY_EXISTS);
  return Fd;
}
