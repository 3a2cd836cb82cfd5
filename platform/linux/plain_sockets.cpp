// Plain sockets over the POSIX socket calls.
#include "platform/plain_sockets.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

// Unlike Socket in sockets.cpp, these descriptors never enter the registry, so WSACleanup does not
// reach them. Port 0 lets the system pick the local port, while the bind fixes the address the
// connection leaves from.
TSocket PlainConnect(uint32_t From, uint32_t To, uint16_t Port) {
  const int Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Fd < 0) return INVALID_SOCKET;
  const sockaddr_in Local = IPv4Address(From, 0);
  const sockaddr_in Server = IPv4Address(To, Port);
  if (::bind(Fd, reinterpret_cast<const sockaddr*>(&Local), sizeof Local) != 0 ||
      ::connect(Fd, reinterpret_cast<const sockaddr*>(&Server), sizeof Server) != 0) {
    ::close(Fd);
    return INVALID_SOCKET;
  }
  return Fd;
}

TSocket PlainBind(uint16_t Port, bool Reuse, bool Listen) {
  const int Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Fd < 0) return INVALID_SOCKET;
  const int On = 1;
  if (Reuse) ::setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
  const sockaddr_in Address = IPv4Address(AnyAddress, Port);
  // Any failure of bind or listen closes the descriptor, so the caller gets a socket or
  // INVALID_SOCKET.
  if (::bind(Fd, reinterpret_cast<const sockaddr*>(&Address), sizeof Address) != 0 ||
      (Listen && ::listen(Fd, 5) != 0)) {
    ::close(Fd);
    return INVALID_SOCKET;
  }
  return Fd;
}

bool PlainWaitReadable(TSocket S, int TimeoutMs) {
  pollfd P{S, POLLIN, 0};
  // poll gives 0 on time-out and -1 on error, and both read as false.
  return ::poll(&P, 1, TimeoutMs) > 0;
}

TPlainReceive PlainRecv(TSocket S, void* Buffer, std::size_t Length, bool Peek) {
  // With Peek the bytes stay queued for the next receive; a result of 0 is the peer's orderly end.
  const ssize_t N = ::recv(S, Buffer, Length, Peek ? MSG_PEEK : 0);
  if (N > 0) return {TPlainReceived::Bytes, static_cast<std::size_t>(N)};
  if (N == 0) return {TPlainReceived::End, 0};
  return {errno == ECONNRESET ? TPlainReceived::Reset : TPlainReceived::Error, 0};
}

bool PlainSend(TSocket S, const void* Data, std::size_t Length) {
  // A partial send counts as a failure.
  return ::send(S, Data, Length, MSG_NOSIGNAL) == static_cast<ssize_t>(Length);
}

bool ResetsReachPeers() { return true; }

void PlainClose(TSocket S) {
  if (S != INVALID_SOCKET) ::close(S);
}
