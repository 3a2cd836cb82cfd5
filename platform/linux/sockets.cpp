// Blocking sockets with a registry of every socket the program holds, so that the clean-up of the
// library can cut them all off. Closing happens under the registry's lock, so a shutdown from the
// clean-up never meets a descriptor number that has been closed and handed out again.
#include "platform/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <unordered_set>

#include "platform/lock.h"
#include "platform/os_error.h"

namespace {
TLock RegistryLock;  // over the held sockets: each change of the set, and every close, shutdown and clean-up
// Every socket the program holds, in a function's own static so that it is made before its first use.
std::unordered_set<TSocket>& Held() REQUIRES(RegistryLock) {
  static std::unordered_set<TSocket> Sockets;
  return Sockets;
}

void Hold(TSocket S) {
  TLockHold Guard(RegistryLock);
  Held().insert(S);
}

void FailWithErrno() { SetLastError(static_cast<uint32_t>(errno)); }

// Every connection is a descriptor, and the soft limit a desktop session hands out (often 1024) is
// far below the hard one. Nothing here waits with select, so the hard limit is safe to use.
void AllowEveryDescriptor() {
  rlimit Limit{};
  if (getrlimit(RLIMIT_NOFILE, &Limit) != 0 || Limit.rlim_cur >= Limit.rlim_max) return;
  Limit.rlim_cur = Limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &Limit);
}

bool IsListening(TSocket S) {
  int Listening = 0;
  socklen_t Length = sizeof Listening;
  return ::getsockopt(S, SOL_SOCKET, SO_ACCEPTCONN, &Listening, &Length) == 0 && Listening != 0;
}

// Resets a connection at once: a zero linger, then a disconnect (connect to AF_UNSPEC), which sends
// the peer a reset without the orderly end a shutdown would send first, and wakes every call
// blocked on the socket with an error. The descriptor stays open for its owner to close.
void ResetConnectionHeld(TSocket S) {
  const linger Abort{1, 0};
  ::setsockopt(S, SOL_SOCKET, SO_LINGER, &Abort, sizeof Abort);
  sockaddr Unspecified{};
  Unspecified.sa_family = AF_UNSPEC;
  ::connect(S, &Unspecified, sizeof Unspecified);
}

// The descriptor kept in reserve for AcceptWithSpare; -1 while none is kept.
std::atomic<int> Spare{-1};

bool SetOption(TSocket S, int Level, int Name, int32_t Value) {
  if (::setsockopt(S, Level, Name, &Value, sizeof Value) == 0) return true;
  FailWithErrno();
  return false;
}
}  // namespace

void WSAStartup() {
  // A peer that goes away while we send must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  AllowEveryDescriptor();
}

sockaddr_in IPv4Address(uint32_t Address, uint16_t Port) {
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_port = htons(Port);
  A.sin_addr.s_addr = htonl(Address);
  return A;
}

void WSACleanup() {
  TLockHold Guard(RegistryLock);
  for (TSocket S : Held()) {
    if (IsListening(S))
      ::shutdown(S, SHUT_RDWR);
    else
      ResetConnectionHeld(S);
  }
}

bool AllowAddressReuse(TSocket S) { return SetOption(S, SOL_SOCKET, SO_REUSEADDR, 1); }

bool SendAtOnce(TSocket S) { return SetOption(S, IPPROTO_TCP, TCP_NODELAY, 1); }

bool AllowBroadcast(TSocket S, int32_t Option) { return SetOption(S, SOL_SOCKET, SO_BROADCAST, Option); }

bool Bind(TSocket S, const sockaddr_in& Address) {
  if (::bind(S, reinterpret_cast<const sockaddr*>(&Address), sizeof Address) == 0) return true;
  FailWithErrno();
  return false;
}

bool Listen(TSocket S, int Backlog) {
  if (::listen(S, Backlog) == 0) return true;
  FailWithErrno();
  return false;
}

int LargestBacklog() { return SOMAXCONN; }

TSocket Socket(int Family, int Type, int Protocol) {
  const TSocket S = ::socket(Family, Type | SOCK_CLOEXEC, Protocol);
  if (S < 0) {
    FailWithErrno();
    return INVALID_SOCKET;
  }
  Hold(S);
  return S;
}

TSocket Accept(TSocket Listening) {
  for (;;) {
    const TSocket S = ::accept4(Listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (S >= 0) {
      Hold(S);
      return S;
    }
    if (errno != EINTR) {
      FailWithErrno();
      return INVALID_SOCKET;
    }
  }
}

bool KeepSpareDescriptor() {
  if (Spare.load() >= 0) return true;
  const int Fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return false;
  int None = -1;
  if (!Spare.compare_exchange_strong(None, Fd)) ::close(Fd);
  return true;
}

bool ConnectionWaits(TSocket Listening, uint32_t Milliseconds) {
  pollfd Wait{Listening, POLLIN, 0};
  return ::poll(&Wait, 1, static_cast<int>(Milliseconds)) > 0;
}

TSocket AcceptWithSpare(TSocket Listening, bool& TurnedAway) {
  TurnedAway = false;
  const int Kept = Spare.exchange(-1);
  if (Kept < 0) {
    KeepSpareDescriptor();
    return INVALID_SOCKET;
  }
  ::close(Kept);
  // For this one accept the listening socket does not block: the connection seen waiting may be
  // gone, and then the listener must not wait here with its spare given up. (The accepted socket
  // does not inherit the flag.)
  const int Flags = ::fcntl(Listening, F_GETFL);
  ::fcntl(Listening, F_SETFL, Flags | O_NONBLOCK);
  const int Taken = ::accept4(Listening, nullptr, nullptr, SOCK_CLOEXEC);
  ::fcntl(Listening, F_SETFL, Flags);
  if (Taken < 0) {
    KeepSpareDescriptor();
    return INVALID_SOCKET;
  }
  if (KeepSpareDescriptor()) {
    Hold(Taken);
    return Taken;
  }
  const linger Abort{1, 0};
  ::setsockopt(Taken, SOL_SOCKET, SO_LINGER, &Abort, sizeof Abort);
  ::close(Taken);
  KeepSpareDescriptor();
  TurnedAway = true;
  return INVALID_SOCKET;
}

void ShutdownSocket(TSocket S) {
  TLockHold Guard(RegistryLock);
  if (Held().count(S)) ::shutdown(S, SHUT_RDWR);
}

void CloseSocket(TSocket S) {
  if (S == INVALID_SOCKET) return;
  TLockHold Guard(RegistryLock);
  if (Held().erase(S)) ::close(S);
}

void CloseWithReset(TSocket S) {
  if (S == INVALID_SOCKET) return;
  TLockHold Guard(RegistryLock);
  if (!Held().erase(S)) return;
  const linger Abort{1, 0};
  ::setsockopt(S, SOL_SOCKET, SO_LINGER, &Abort, sizeof Abort);
  ::close(S);
}

std::size_t HeldSocketCount() {
  TLockHold Guard(RegistryLock);
  return Held().size();
}

bool HoldsListeningSocket() {
  TLockHold Guard(RegistryLock);
  for (TSocket S : Held())
    if (IsListening(S)) return true;
  return false;
}

void ResetConnection(TSocket S) {
  TLockHold Guard(RegistryLock);
  if (Held().count(S)) ResetConnectionHeld(S);
}

long Recv(TSocket S, void* Buffer, std::size_t Length) {
  for (;;) {
    const ssize_t N = ::recv(S, Buffer, Length, 0);
    if (N >= 0) return static_cast<long>(N);
    if (errno != EINTR) {
      FailWithErrno();
      return SOCKET_ERROR;
    }
  }
}

long Send(TSocket S, const void* Buffer, std::size_t Length) {
  for (;;) {
    const ssize_t N = ::send(S, Buffer, Length, MSG_NOSIGNAL);
    if (N >= 0) return static_cast<long>(N);
    if (errno != EINTR) {
      FailWithErrno();
      return SOCKET_ERROR;
    }
  }
}

bool LimitSendWait(TSocket S, uint32_t Milliseconds) {
  const timeval Limit{static_cast<time_t>(Milliseconds / 1000), static_cast<suseconds_t>(Milliseconds % 1000) * 1000};
  if (::setsockopt(S, SOL_SOCKET, SO_SNDTIMEO, &Limit, sizeof Limit) == 0) return true;
  FailWithErrno();
  return false;
}

long SendTo(TSocket S, const void* Buffer, std::size_t Length, const sockaddr_in& To) {
  const ssize_t N = ::sendto(S, Buffer, Length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&To), sizeof To);
  if (N >= 0) return static_cast<long>(N);
  FailWithErrno();
  return SOCKET_ERROR;
}

bool GetPeerName(TSocket S, sockaddr_in& Address) {
  sockaddr_in Peer{};
  socklen_t Length = sizeof Peer;
  if (::getpeername(S, reinterpret_cast<sockaddr*>(&Peer), &Length) != 0 || Peer.sin_family != AF_INET) {
    FailWithErrno();
    return false;
  }
  Address = Peer;
  return true;
}

uint32_t HostOrderAddress(const sockaddr_in& A) { return ntohl(A.sin_addr.s_addr); }

std::array<char, 16> InetNtoa(in_addr Address) {
  std::array<char, 16> Text{};
  inet_ntop(AF_INET, &Address, Text.data(), Text.size());
  return Text;
}
