// The control channel as an AF_UNIX stream socket. Its folder is the private one the instance marker
// lives in (mode 0700), so no other local user can even reach the name; the socket's own mode 0600
// says the same to anyone who looks. The peer's credentials come from SO_PEERCRED, which the kernel
// fills in at connect time and the client cannot forge.
#include "platform/control_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/instance_marker.h"
#include "platform/os_error.h"

namespace {
constexpr const char* SocketName = "bc_Server.control";
// The service's runtime folder (RuntimeDirectory= of the unit): where an operator's command, run
// from a shell with a runtime folder of its own, finds the server that systemd runs.
constexpr const char* ServiceFolder = "/run/brindlecart-dedicated";
constexpr int Backlog = 4;
constexpr timeval Patience{2, 0};  // for each read and write of a connection

void FailWithErrno() { SetLastError(static_cast<uint32_t>(errno)); }

bool AddressOf(const std::string& Path, sockaddr_un& Address) {
  Address = sockaddr_un{};
  Address.sun_family = AF_UNIX;
  if (Path.empty() || Path.size() >= sizeof Address.sun_path) {
    SetLastError(static_cast<uint32_t>(ENAMETOOLONG));
    return false;
  }
  std::memcpy(Address.sun_path, Path.data(), Path.size());
  return true;
}

void LimitWaits(int S) {
  ::setsockopt(S, SOL_SOCKET, SO_RCVTIMEO, &Patience, sizeof Patience);
  ::setsockopt(S, SOL_SOCKET, SO_SNDTIMEO, &Patience, sizeof Patience);
}

// Removes a socket that an ended server left at Path; anything else there is left alone (and the
// bind then fails).
void RemoveStaleSocket(const std::string& Path) {
  struct stat Seen {};
  if (::lstat(Path.c_str(), &Seen) == 0 && S_ISSOCK(Seen.st_mode)) ::unlink(Path.c_str());
}
}  // namespace

bool ControlSocketsExist() { return true; }

std::string OwnControlSocket() {
  const std::string Folder = MarkerFolder();
  return Folder.empty() ? std::string() : Folder + "/" + SocketName;
}

std::vector<std::string> ControlSocketPlaces() {
  std::vector<std::string> Places;
  const std::string Own = OwnControlSocket();
  if (!Own.empty()) Places.push_back(Own);
  const std::string Service = std::string(ServiceFolder) + "/" + SocketName;
  if (Places.empty() || Places.front() != Service) Places.push_back(Service);
  return Places;
}

namespace {
// A new stream socket for Path, whose address goes to Address; NoControlSocket on failure, last
// error set.
int NewControlSocket(const std::string& Path, sockaddr_un& Address) {
  if (!AddressOf(Path, Address)) return NoControlSocket;
  const int S = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (S < 0) FailWithErrno();
  return S < 0 ? NoControlSocket : S;
}
}  // namespace

TControlSocket ListenControl(const std::string& Path) {
  sockaddr_un Address;
  const int S = NewControlSocket(Path, Address);
  if (S == NoControlSocket) return NoControlSocket;
  RemoveStaleSocket(Path);
  if (::bind(S, reinterpret_cast<const sockaddr*>(&Address), sizeof Address) != 0 || ::chmod(Path.c_str(), 0600) != 0 ||
      ::listen(S, Backlog) != 0) {
    FailWithErrno();
    ::close(S);
    return NoControlSocket;
  }
  return S;
}

TControlSocket AcceptControl(TControlSocket Listening, TControlPeer& Peer) {
  for (;;) {
    const int S = ::accept4(Listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (S < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      FailWithErrno();
      return NoControlSocket;
    }
    ucred Credentials{};
    socklen_t Length = sizeof Credentials;
    if (::getsockopt(S, SOL_SOCKET, SO_PEERCRED, &Credentials, &Length) != 0) {
      ::close(S);
      continue;  // a peer the kernel cannot name is no one to take orders from
    }
    Peer = TControlPeer{Credentials.uid, Credentials.pid};
    LimitWaits(S);
    return S;
  }
}

void WakeControl(TControlSocket Listening) {
  if (Listening != NoControlSocket) ::shutdown(Listening, SHUT_RDWR);
}

void CloseControl(TControlSocket S) {
  if (S != NoControlSocket) ::close(S);
}

void RemoveControl(const std::string& Path) { RemoveStaleSocket(Path); }

TControlSocket ConnectControl(const std::string& Path) {
  sockaddr_un Address;
  const int S = NewControlSocket(Path, Address);
  if (S == NoControlSocket) return NoControlSocket;
  if (::connect(S, reinterpret_cast<const sockaddr*>(&Address), sizeof Address) != 0) {
    FailWithErrno();
    ::close(S);
    return NoControlSocket;
  }
  LimitWaits(S);
  return S;
}

bool ReadControlLine(TControlSocket S, std::string& Line, std::size_t MaxLength) {
  Line.clear();
  char C = 0;
  for (;;) {
    const ssize_t N = ::recv(S, &C, 1, 0);
    if (N < 0 && errno == EINTR) continue;
    if (N != 1) return false;
    if (C == '\n') return true;
    if (Line.size() == MaxLength) return false;
    Line.push_back(C);
  }
}

bool ReadControlToEnd(TControlSocket S, std::string& Text) {
  char Buffer[4096];
  for (;;) {
    const ssize_t N = ::recv(S, Buffer, sizeof Buffer, 0);
    if (N < 0 && errno == EINTR) continue;
    if (N < 0) return false;
    if (N == 0) return true;
    Text.append(Buffer, static_cast<std::size_t>(N));
  }
}

bool WriteControl(TControlSocket S, const std::string& Text) {
  std::size_t Sent = 0;
  while (Sent < Text.size()) {
    const ssize_t N = ::send(S, Text.data() + Sent, Text.size() - Sent, MSG_NOSIGNAL);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return false;
    Sent += static_cast<std::size_t>(N);
  }
  return true;
}
