// Plain blocking sockets for the test helpers: a game client's connection and a bare bound port.
// They are not held by the program (sockets.h), so its clean-up leaves them alone and they do not
// count among its sockets, just as a client in another process would not.
#ifndef PLATFORM_PLAIN_SOCKETS_H
#define PLATFORM_PLAIN_SOCKETS_H

#include <cstddef>
#include <cstdint>

#include "platform/sockets.h"

// A TCP connection from local address From (any port) to To:Port, addresses in host order;
// INVALID_SOCKET if it cannot be made.
TSocket PlainConnect(uint32_t From, uint32_t To, uint16_t Port);

// A TCP socket bound to Port on every interface, listening if Listen, with address reuse when
// Reuse; INVALID_SOCKET if the port cannot be bound.
TSocket PlainBind(uint16_t Port, bool Reuse, bool Listen);

// Whether S has something to read (data, an end or an error) within TimeoutMs.
bool PlainWaitReadable(TSocket S, int TimeoutMs);

// What a receive saw: bytes, the orderly end, a reset, or another error.
enum class TPlainReceived { Bytes, End, Reset, Error };
struct TPlainReceive {
  TPlainReceived What;
  std::size_t Count;  // the bytes, when What is Bytes
};
// One receive of up to Length bytes; Peek leaves them to be read again.
TPlainReceive PlainRecv(TSocket S, void* Buffer, std::size_t Length, bool Peek = false);

// Sends Length bytes; never raises SIGPIPE. Whether all were sent.
bool PlainSend(TSocket S, const void* Data, std::size_t Length);

void PlainClose(TSocket S);

// Whether the program's reset of a connection (WSACleanup) reaches the peer as a reset. True on
// Linux and Windows; Wine closes a socket with an orderly end whatever its linger, so a peer there
// sees the connection end, not reset.
bool ResetsReachPeers();

#endif
