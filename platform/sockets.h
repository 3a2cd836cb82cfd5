// Blocking sockets with a start-up and a clean-up of the program's use of them, where the clean-up
// resets every connection the program still holds. Every socket call of the server goes through here.
#ifndef PLATFORM_SOCKETS_H
#define PLATFORM_SOCKETS_H

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
// Winsock's socket and address types with Winsock's layout, declared here so that winsock2.h, and
// the windows.h it brings (whose names clash with this layer's), stay out of every file that uses
// sockets. platform/windows/win32_api.cpp passes them to Winsock as they are.
using TSocket = uintptr_t;  // a SOCKET
constexpr TSocket INVALID_SOCKET = ~TSocket{0};
constexpr int AF_INET = 2;
constexpr int SOCK_STREAM = 1;
constexpr int SOCK_DGRAM = 2;
constexpr int IPPROTO_TCP = 6;
constexpr int IPPROTO_UDP = 17;
struct in_addr {
  uint32_t s_addr;  // network order
};
struct sockaddr_in {
  uint16_t sin_family;
  uint16_t sin_port;  // network order
  in_addr sin_addr;
  char sin_zero[8];
};
#else
#include <netinet/in.h>
using TSocket = int;
constexpr TSocket INVALID_SOCKET = -1;
#endif
constexpr int SOCKET_ERROR = -1;

constexpr uint32_t AnyAddress = 0x00000000u;        // every local interface
constexpr uint32_t BroadcastAddress = 0xFFFFFFFFu;  // the limited broadcast address of the LAN

// An IPv4 socket address (16 bytes, the trailing ones zero) of Address and Port, both in host order.
sockaddr_in IPv4Address(uint32_t Address, uint16_t Port);

// Starts the program's use of the socket library, with room for as many connections as the
// process's hard descriptor limit allows. Main thread.
void WSAStartup();

// Ends the program's use of the socket library: every connection still held is reset (its peer
// sees a reset, not an orderly end) and every listening socket shut down, so that calls blocked on
// them return at once. Each socket's owner still closes it. Thread safe.
void WSACleanup();

// A new socket, held by the program until CloseSocket; INVALID_SOCKET on failure (last error set).
TSocket Socket(int Family, int Type, int Protocol);

// Lets a listening socket bind its port while connections of an earlier one linger. False on failure.
bool AllowAddressReuse(TSocket S);
// Sends every write at once instead of gathering small ones (TCP_NODELAY). False on failure.
bool SendAtOnce(TSocket S);
// Lets a datagram socket send to a broadcast address; Option is the option's value, any nonzero
// switching it on. False on failure.
bool AllowBroadcast(TSocket S, int32_t Option);

// Binds S to Address; false (last error set) on failure.
bool Bind(TSocket S, const sockaddr_in& Address);
// Makes S a listening socket with room for Backlog pending connections; false (last error set) on
// failure.
bool Listen(TSocket S, int Backlog);
// The largest backlog the system takes (SOMAXCONN); Linux cuts it further to net.core.somaxconn.
int LargestBacklog();

// Waits for a connection on a listening socket; the accepted socket is held like Socket's.
// Fails (INVALID_SOCKET, last error set) once the listening socket has been shut down.
TSocket Accept(TSocket Listening);

// Keeps one descriptor in reserve for AcceptWithSpare, unless it is kept already; false if none can
// be had now. Thread safe.
bool KeepSpareDescriptor();
// Waits up to Milliseconds for a connection to wait in Listening's accept queue, or for Listening to
// be shut down; whether either happened.
bool ConnectionWaits(TSocket Listening, uint32_t Milliseconds);
// At the descriptor limit, for a connection that waits on Listening: gives the spare descriptor up
// and accepts the connection with it. If the spare can then be taken back, descriptors were freed
// meanwhile, and the connection is returned to be served (held like Accept's). Otherwise it is
// closed at once (reset) and the spare taken back, so that the accept queue moves and the SYNs
// behind it are answered instead of dropped; TurnedAway then says so. INVALID_SOCKET unless one was
// returned. Listener thread. On Windows, whose sockets are handles bounded by memory alone, there is
// no descriptor to keep in reserve: it takes nothing and turns nothing away.
TSocket AcceptWithSpare(TSocket Listening, bool& TurnedAway);

// Shuts a socket down in both directions: blocked calls on it return at once. Thread safe; the
// socket stays held until its owner closes it, so its descriptor number cannot be reused meanwhile.
void ShutdownSocket(TSocket S);

// Closes a socket held by the program; closing INVALID_SOCKET does nothing. Exactly once per socket.
void CloseSocket(TSocket S);

// Closes a connection held by the program with a reset, at once: its peer learns it is turned away,
// and the port keeps no TIME_WAIT for it (one per connection of a flood otherwise).
void CloseWithReset(TSocket S);

// The number of sockets the program holds now. Thread safe.
std::size_t HeldSocketCount();

// Whether the program holds a socket that listens (the game port, once its listener has set it up).
// Thread safe.
bool HoldsListeningSocket();

// Resets a connection the program holds, as WSACleanup resets them all: its peer sees a reset, and
// calls blocked on it return at once; its owner still closes it. Nothing for a socket not held.
// Thread safe.
void ResetConnection(TSocket S);

// Receives up to Length bytes: the count, 0 once the peer has closed, or SOCKET_ERROR (last error
// set). Retried when a signal interrupts it.
long Recv(TSocket S, void* Buffer, std::size_t Length);

// Sends Length bytes in one call; never raises SIGPIPE. The count sent, or SOCKET_ERROR.
long Send(TSocket S, const void* Buffer, std::size_t Length);
// Limits how long a Send on S waits for the peer to take its bytes: past Milliseconds it returns
// the count sent so far, or fails (SendTimedOut) if none went out. False on failure.
bool LimitSendWait(TSocket S, uint32_t Milliseconds);

// Sends one datagram of Length bytes (0 is an empty datagram) to To; never raises SIGPIPE. The count
// sent, or SOCKET_ERROR (last error set).
long SendTo(TSocket S, const void* Buffer, std::size_t Length, const sockaddr_in& To);

// The peer's IPv4 address; false if it cannot be read (Address is then left as it was).
bool GetPeerName(TSocket S, sockaddr_in& Address);

// The IPv4 address of A in host order.
uint32_t HostOrderAddress(const sockaddr_in& A);

// Dotted-decimal text of an IPv4 address, at most 15 characters; thread safe.
std::array<char, 16> InetNtoa(in_addr Address);

// What a failed call of this layer means to its caller, so that no caller compares a system's codes.
enum class TSocketFailure {
  PeerGone,     // this connection is over: the peer closed or reset it, the way to it failed, or the
                // program cut it off (ShutdownSocket, WSACleanup); at accept, the connection that
                // was coming is lost and the next one may be taken at once
  Interrupted,  // cut short with nothing wrong: worth calling again at once
  Passing,      // the system lacks descriptors, memory or buffers, or its network is down: a call
                // again at once would fail again, so again only after a pause
  Unexpected,   // no legitimate path fails so (a closed or foreign socket, a bad argument): a fault
};

// Sorts a failed call's error code, as the call left it in the last error. Thread safe.
TSocketFailure ClassifySocketFailure(uint32_t Code);
// Whether Code, as a failed Send left it, says the wait LimitSendWait set has passed (its sort is
// PeerGone). Thread safe.
bool SendTimedOut(uint32_t Code);
// Whether Code, as a failed Accept left it, says the process or the system has no descriptor left
// (its sort is Passing). Thread safe.
bool OutOfDescriptors(uint32_t Code);

#endif
