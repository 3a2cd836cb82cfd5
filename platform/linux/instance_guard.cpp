// The marker is a lock file in a folder of this user's alone, one file per logon session. The first
// holder takes an exclusive lock and turns it into a shared one at once (an atomic change for
// open-file-description locks); later holders fail the exclusive probe, so they know the name
// exists, and hold it shared too. The lock goes with the process, so once every holder has ended
// the name is free again.
#include "platform/instance_guard.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/instance_marker.h"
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

// A name made only of letters, digits, "-" and "_", at most 64 of them: safe in a file name.
bool PlainName(const std::string& Text) {
  if (Text.empty() || Text.size() > 64) return false;
  for (const char C : Text) {
    const bool Plain =
        (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '-' || C == '_';
    if (!Plain) return false;
  }
  return true;
}

std::string HomeOf(unsigned Owner) {
  if (const char* Home = std::getenv("HOME"); Home && *Home == '/') return Home;
  std::vector<char> Buffer(16384);
  passwd Entry{};
  passwd* Found = nullptr;
  if (getpwuid_r(Owner, &Entry, Buffer.data(), Buffer.size(), &Found) == 0 && Found && Found->pw_dir &&
      *Found->pw_dir == '/')
    return Found->pw_dir;
  return {};
}

std::string AuditSessionText() {
  std::ifstream In("/proc/self/sessionid");
  std::string Text;
  In >> Text;
  return Text;
}
}  // namespace

namespace MarkerParts {
TFolderCheck CheckFolder(const std::string& Path, unsigned Owner) {
  struct stat Seen {};
  if (lstat(Path.c_str(), &Seen) != 0) return errno == ENOENT ? TFolderCheck::Missing : TFolderCheck::NotAFolder;
  if (S_ISLNK(Seen.st_mode)) return TFolderCheck::Link;
  if (!S_ISDIR(Seen.st_mode)) return TFolderCheck::NotAFolder;
  // The folder as opened is what counts: the path may have been swapped since the lstat.
  const int Fd = open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (Fd < 0) return errno == ELOOP ? TFolderCheck::Link : TFolderCheck::NotAFolder;
  struct stat Opened {};
  const bool Read = fstat(Fd, &Opened) == 0;
  close(Fd);
  if (!Read || !S_ISDIR(Opened.st_mode)) return TFolderCheck::NotAFolder;
  if (Opened.st_uid != Owner) return TFolderCheck::WrongOwner;
  if ((Opened.st_mode & 07777) != 0700) return TFolderCheck::WrongMode;
  return TFolderCheck::Private;
}

bool MakePrivateFolder(const std::string& Path, unsigned Owner) {
  if (mkdir(Path.c_str(), 0700) == 0) {
    // Made here, so its mode is ours to set: the umask may have taken bits from 0700.
    const int Fd = open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (Fd >= 0) {
      fchmod(Fd, 0700);  // should it fail, the check below refuses the folder
      close(Fd);
    }
  }
  return CheckFolder(Path, Owner) == TFolderCheck::Private;
}

std::string MarkerFolderFor(const char* RuntimeFolder, const std::string& TempRoot, const char* HomeFolder,
                            unsigned Owner) {
  if (RuntimeFolder && *RuntimeFolder == '/' && CheckFolder(RuntimeFolder, Owner) == TFolderCheck::Private)
    return RuntimeFolder;
  if (!TempRoot.empty()) {
    const std::string Temp = TempRoot + "/brindlecart-" + std::to_string(Owner);
    if (MakePrivateFolder(Temp, Owner)) return Temp;
  }
  if (HomeFolder && *HomeFolder == '/') {
    const std::string Home = std::string(HomeFolder) + "/.brindlecart";
    if (MakePrivateFolder(Home, Owner)) return Home;
  }
  return {};
}

std::string SessionPart(const char* XdgSessionId, const std::string& AuditSession) {
  if (XdgSessionId && PlainName(XdgSessionId)) return XdgSessionId;
  // The kernel writes 4294967295 (-1) for a process outside any audited login.
  bool Digits = !AuditSession.empty() && AuditSession.size() <= 10;
  for (const char C : AuditSession) Digits = Digits && C >= '0' && C <= '9';
  if (Digits && AuditSession != "4294967295") return "audit" + AuditSession;
  return {};
}

std::string MarkerPath(const std::string& Folder, const char* Name, const std::string& Session) {
  return Folder + "/" + Name + (Session.empty() ? "" : "-session-" + Session) + ".lock";
}
}  // namespace MarkerParts

const char* MarkerFolder() {
  static const std::string Folder = [] {
    const unsigned Owner = getuid();
    const std::string Home = HomeOf(Owner);
    return MarkerParts::MarkerFolderFor(std::getenv("XDG_RUNTIME_DIR"), "/tmp", Home.empty() ? nullptr : Home.c_str(),
                                        Owner);
  }();
  return Folder.c_str();
}

THandle CreateMutexA(const char* Name) {
  const std::string Folder = MarkerFolder();
  if (Folder.empty()) {
    SetLastError(static_cast<uint32_t>(EACCES));
    return -1;
  }
  const std::string Path = MarkerParts::MarkerPath(
      Folder, Name, MarkerParts::SessionPart(std::getenv("XDG_SESSION_ID"), AuditSessionText()));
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
