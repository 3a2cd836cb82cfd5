// The operator's control channel: a local stream socket in the program's private runtime folder,
// reachable through the file system alone (mode 0600: this user and root), never from the network.
// One short request line in, one reply out, then the connection ends.
#ifndef PLATFORM_CONTROL_SOCKET_H
#define PLATFORM_CONTROL_SOCKET_H

#include <cstdint>
#include <string>
#include <vector>

using TControlSocket = int;
constexpr TControlSocket NoControlSocket = -1;

// Who is at the other end of an accepted connection, as the kernel vouches for it.
struct TControlPeer {
  uint32_t Uid = 0;
  int32_t Pid = 0;
};

// Whether the system has these sockets (Linux); where it has none, the server opens none and says
// nothing of it, and an operator's command is told so. Thread safe.
bool ControlSocketsExist();

// Where a server run by this user puts its control socket: in this user's runtime folder, beside the
// single-instance marker; empty where there is no such folder (or no such socket). Thread safe.
std::string OwnControlSocket();

// Where an operator's command looks for a server's control socket: the own place, then the service's
// runtime folder. Empty where the system has no such sockets. Thread safe.
std::vector<std::string> ControlSocketPlaces();

// A listening control socket at Path, mode 0600; a socket left there by a server that has ended is
// replaced (the caller holds the game's port, so none other is live). NoControlSocket on failure,
// last error set. Main thread.
TControlSocket ListenControl(const std::string& Path);

// Waits for the next connection and tells who made it; NoControlSocket once WakeControl has been
// called (or on failure). Reads and writes on the connection give up after a couple of seconds, so
// that a client that says nothing cannot hold the channel. The control thread.
TControlSocket AcceptControl(TControlSocket Listening, TControlPeer& Peer);

// Makes a pending AcceptControl return at once, and every later one. Thread safe.
void WakeControl(TControlSocket Listening);

// Closes a control socket; NoControlSocket does nothing. Once per socket.
void CloseControl(TControlSocket S);

// Removes the control socket's name from the file system. Main thread, after the last accept.
void RemoveControl(const std::string& Path);

// A connection to the control socket at Path; NoControlSocket if nothing listens there.
TControlSocket ConnectControl(const std::string& Path);

// Reads one line of at most MaxLength characters, without its newline; false if the line does not
// come whole (the peer ended, or was too slow, or sent a longer one).
bool ReadControlLine(TControlSocket S, std::string& Line, std::size_t MaxLength);

// Reads everything until the peer ends the connection; false on a failure or a time-out.
bool ReadControlToEnd(TControlSocket S, std::string& Text);

// Sends all of Text; never raises SIGPIPE. Whether all was sent.
bool WriteControl(TControlSocket S, const std::string& Text);

#endif
