// Sockets in the manner of the socket library the server was designed on: blocking calls over
// POSIX sockets, plus a library start-up and clean-up, where clean-up cuts every socket off.
#ifndef PLATFORM_SOCKETS_H
#define PLATFORM_SOCKETS_H

#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>

using TSocket = int;
constexpr TSocket INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

// Starts the program's use of the socket library, with room for as many connections as the
// process's hard descriptor limit allows. Main thread.
void WSAStartup();

// Ends the program's use of the socket library: every socket still held is shut down, so that
// calls blocked on it return at once and its peer is cut off. Each socket's owner still closes it.
// Thread safe.
void WSACleanup();

// A new socket, held by the program until CloseSocket; INVALID_SOCKET on failure (last error set).
TSocket Socket(int Family, int Type, int Protocol);

// Waits for a connection on a listening socket; the accepted socket is held like Socket's.
// Fails (INVALID_SOCKET, last error set) once the listening socket has been shut down.
TSocket Accept(TSocket Listening);

// Shuts a socket down in both directions: blocked calls on it return at once. Thread safe; the
// socket stays held until its owner closes it, so its descriptor number cannot be reused meanwhile.
void ShutdownSocket(TSocket S);

// Closes a socket held by the program; closing INVALID_SOCKET does nothing. Exactly once per socket.
void CloseSocket(TSocket S);

// The number of sockets the program holds now. Thread safe.
std::size_t HeldSocketCount();

// Receives up to Length bytes: the count, 0 once the peer has closed, or SOCKET_ERROR (last error
// set). Retried when a signal interrupts it.
long Recv(TSocket S, void* Buffer, std::size_t Length);

// Sends Length bytes in one call; never raises SIGPIPE. The count sent, or SOCKET_ERROR.
long Send(TSocket S, const void* Buffer, std::size_t Length);

// The peer's IPv4 address; false if it cannot be read (Address is then left as it was).
bool GetPeerName(TSocket S, sockaddr_in& Address);

// Dotted-decimal text of an IPv4 address, at most 15 characters; thread safe.
std::array<char, 16> InetNtoa(in_addr Address);

#endif
