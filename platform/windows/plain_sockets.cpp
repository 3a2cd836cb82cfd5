// Plain sockets over Winsock, blocking as Winsock makes them, outside the program's registry.
#include "platform/plain_sockets.h"

#include "platform/windows/win32_api.h"

namespace {
TSocket NewStream() {
  // The socket made here is never entered into the program's socket registry; only PlainClose
  // releases it.
  WSAStartup();  // the first start is kept for the process; Winsock needs one before any socket
  const uint64_t S = win32::NewSocket(AF_INET, SOCK_STREAM, 0);
  return S == win32::InvalidSocket ? INVALID_SOCKET : static_cast<TSocket>(S);
}
}  // namespace

// The socket is bound to the local address From first, where port 0 lets the system pick any free
// port. Only then does it make a blocking connect. If either step fails, the socket is closed and
// INVALID_SOCKET is returned.
TSocket PlainConnect(uint32_t From, uint32_t To, uint16_t Port) {
  const TSocket S = NewStream();
  if (S == INVALID_SOCKET) return S;
  const sockaddr_in Local = IPv4Address(From, 0);
  const sockaddr_in Server = IPv4Address(To, Port);
  if (win32::Bind(S, &Local, sizeof Local) != 0 || win32::Connect(S, &Server, sizeof Server) != 0) {
    win32::CloseSocket(S, false);
    return INVALID_SOCKET;
  }
  return S;
}

TSocket PlainBind(uint16_t Port, bool Reuse, bool Listen) {
  const TSocket S = NewStream();
  if (S == INVALID_SOCKET) return S;
  // Failure to set reuse is ignored, and binding goes ahead.
  if (Reuse) win32::SetOption(S, win32::SolSocket, win32::SoReuseAddr, 1);
  const sockaddr_in Address = IPv4Address(AnyAddress, Port);
  // Listen, when asked for, uses a backlog of 5.
  if (win32::Bind(S, &Address, sizeof Address) != 0 || (Listen && win32::Listen(S, 5) != 0)) {
    win32::CloseSocket(S, false);
    return INVALID_SOCKET;
  }
  return S;
}

bool PlainWaitReadable(TSocket S, int TimeoutMs) { return win32::WaitReadable(S, TimeoutMs); }

TPlainReceive PlainRecv(TSocket S, void* Buffer, std::size_t Length, bool Peek) {
  const long N = win32::Recv(S, Buffer, Length, Peek);
  if (N > 0) return {TPlainReceived::Bytes, static_cast<std::size_t>(N)};
  if (N == 0) return {TPlainReceived::End, 0};
  // A negative result is sorted as Reset only for a connection reset; every other error is Error.
  return {win32::LastSocketError() == win32::ConnReset ? TPlainReceived::Reset : TPlainReceived::Error, 0};
}

bool PlainSend(TSocket S, const void* Data, std::size_t Length) {
  // A send that goes out only in part counts as a failure.
  return win32::Send(S, Data, Length) == static_cast<long>(Length);
}

// Under Wine this reports that a reset does not reach the peer.
bool ResetsReachPeers() { return !win32::UnderWine(); }

void PlainClose(TSocket S) {
  if (S != INVALID_SOCKET) win32::CloseSocket(S, false);
}
