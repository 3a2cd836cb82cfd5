// The service manager's notification protocol spoken directly: one datagram per state, sent to the
// AF_UNIX socket named by $NOTIFY_SOCKET ("@" at its start is Linux's abstract namespace), which
// the kernel stamps with our credentials so that the manager can tell the main process's messages
// (NotifyAccess=main) from others'. sd_notify(3) documents this socket as a stable interface, and
// speaking it takes a dozen lines; libsystemd's sd_notify would add a library to the program's
// dependencies, and to its package's, for those lines alone.
#include "platform/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
// The manager's socket, read once: the address and its length, or Length 0 when none listens.
struct TNotifyTarget {
  sockaddr_un Address{};
  socklen_t Length = 0;
  int Socket = -1;
};

TNotifyTarget ReadTarget() {
  TNotifyTarget Target;
  const char* Name = std::getenv("NOTIFY_SOCKET");
  if (Name == nullptr) return Target;
  const std::size_t Size = std::strlen(Name);
  if (Size < 2 || Size >= sizeof Target.Address.sun_path || (Name[0] != '/' && Name[0] != '@')) return Target;
  Target.Address.sun_family = AF_UNIX;
  std::memcpy(Target.Address.sun_path, Name, Size);
  if (Name[0] == '@') Target.Address.sun_path[0] = '\0';  // an abstract name has no terminating zero
  Target.Length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + Size + (Name[0] == '@' ? 0 : 1));
  Target.Socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (Target.Socket < 0) Target.Length = 0;
  return Target;
}

const TNotifyTarget& Target() {
  static const TNotifyTarget Read = ReadTarget();
  return Read;
}
}  // namespace

bool ServiceManagerListens() { return Target().Length != 0; }

bool NotifyServiceManager(std::string_view State) {
  const TNotifyTarget& To = Target();
  if (To.Length == 0) return false;
  // A manager that does not read its socket must not hold up the caller (the watchdog's pass).
  const ssize_t Sent = ::sendto(To.Socket, State.data(), State.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                                reinterpret_cast<const sockaddr*>(&To.Address), To.Length);
  return Sent == static_cast<ssize_t>(State.size());
}
