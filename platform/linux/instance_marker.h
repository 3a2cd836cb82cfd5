// Where the Linux guard's markers go: each is a lock file in a folder of this user's alone, one
// file per logon session (platform/instance_guard.h is the guard itself).
#ifndef PLATFORM_LINUX_INSTANCE_MARKER_H
#define PLATFORM_LINUX_INSTANCE_MARKER_H

#include <string>

// Where markers live: a folder of this user's alone (see MarkerFolderFor); empty if there is none.
const char* MarkerFolder();

// The parts the guard is made of, apart so that they can be tried one by one.
namespace MarkerParts {
// How a folder stands as a home for this user's markers. Only Private will do: another local user
// who can create, replace or write into the folder could take the marker or hold it for ever.
enum class TFolderCheck { Private, Missing, NotAFolder, Link, WrongOwner, WrongMode };

// Checks Path as per-user socket folders are checked: not a symbolic link (lstat), then opened
// with O_DIRECTORY | O_NOFOLLOW and the open folder itself (fstat) owned by Owner with mode 0700.
TFolderCheck CheckFolder(const std::string& Path, unsigned Owner);

// Path as a private folder: made with mode 0700 if missing, then checked. True if it is Private.
bool MakePrivateFolder(const std::string& Path, unsigned Owner);

// Where the markers of user Owner go, given the places the system names (null or empty when it
// names none): $XDG_RUNTIME_DIR if it is private; else TempRoot/brindlecart-UID if it is, or can be
// made, private; else HomeFolder/.brindlecart likewise; else "" (no marker can be made).
std::string MarkerFolderFor(const char* RuntimeFolder, const std::string& TempRoot, const char* HomeFolder,
                            unsigned Owner);

// The logon session as a file-name part: XdgSessionId (from $XDG_SESSION_ID) when it is a plain
// name, else the kernel's audit session (the text of /proc/self/sessionid) when one is set; ""
// when the system gives neither. Each graphical login has a session of its own, and every process
// of one login shares it.
std::string SessionPart(const char* XdgSessionId, const std::string& AuditSession);

// The marker file of Name for Session in Folder.
std::string MarkerPath(const std::string& Folder, const char* Name, const std::string& Session);
}  // namespace MarkerParts

#endif
