// Blocking sockets with a registry of every socket the program holds, so that the clean-up of the
// library can cut them all off. Closing happens under the registry's lock, so a shutdown from the
// clean-up never meets a descriptor number that has been closed and handed out again.
#include "platform/sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_set>

#include "platform/os_error.h"

namespace {
std::mutex RegistryLock;
std::unordered_set<TSocket>& Held() {
  static std::unordered_set<TSocket> Sockets;  // guarded by RegistryLock
  return Sockets;
}

void Hold(TSocket S) {
  std::lock_guard<std::mutex> Guard(RegistryLock);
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
}  // namespace

void WSAStartup() {
  // A peer that goes away while we send must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  AllowEveryDescriptor();
}

void WSACleanup() {
  std::lock_guard<std::mutex> Guard(RegistryLock);
  for (TSocket S : Held()) ::shutdown(S, SHUT_RDWR);
}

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

void ShutdownSocket(TSocket S) {
  std::lock_guard<std::mutex> Guard(RegistryLock);
  if (Held().count(S)) ::shutdown(S, SHUT_RDWR);
}

void CloseSocket(TSocket S) {
  if (S == INVALID_SOCKET) return;
  std::lock_guard<std::mutex> Guard(RegistryLock);
  if (Held().erase(S)) ::close(S);
}

std::size_t HeldSocketCount() {
  std::lock_guard<std::mutex> Guard(RegistryLock);
  return Held().size();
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

std::array<char, 16> InetNtoa(in_addr Address) {
  std::array<char, 16> Text{};
  inet_ntop(AF_INET, &Address, Text.data(), Text.size());
  return Text;
}
