// A game client's connection to the server: where to reach it, which source address to speak from,
// and one checked exchange at a time, blocking with time limits.
#ifndef TOOLS_GAME_CONNECTION_H
#define TOOLS_GAME_CONNECTION_H

#include <netinet/in.h>

#include <atomic>
#include <optional>
#include <string>

#include "server/wire_format.h"

// The IPv4 address of Host, dotted or a name; nullopt with Error set when there is none. Thread safe.
std::optional<in_addr> ResolveHost(const std::string& Host, std::string& Error);

// Whether Address lies in 127.0.0.0/8, where every address is this machine's own. Thread safe.
bool IsLoopback(in_addr Address);

// The loopback source address of client Index (0 first): 127.0.0.2, 127.0.0.3, ..., so that the
// server, which tells clients apart by address alone, sees each as a client of its own. Thread safe.
in_addr LoopbackSource(int Index);

// Dotted text of Address. Thread safe.
std::string AddressText(in_addr Address);

// Why a connection to the game port could not be made: the step that failed, and its errno.
struct TConnectFailure {
  enum class TStep { Socket, Bind, Connect };
  TStep Step = TStep::Connect;
  int Code = 0;
};

// Connects a new TCP socket to Server's game port, from Source when given, waiting at most
// TimeoutMs. The socket is non-blocking, and sends each request at once (no Nagle delay). Its
// descriptor, or -1 with Failure set. Thread safe.
int ConnectToGamePort(in_addr Server, std::optional<in_addr> Source, int TimeoutMs, TConnectFailure& Failure);

class TGameConnection {
 public:
  TGameConnection() = default;
  ~TGameConnection();
  TGameConnection(const TGameConnection&) = delete;
  TGameConnection& operator=(const TGameConnection&) = delete;

  // Connects to Server's game port, from Source when given, giving up after TimeoutMs.
  // False with Error set ("connection refused", ...). Owner thread.
  bool Connect(in_addr Server, std::optional<in_addr> Source, int TimeoutMs, std::string& Error);

  // Sends State and reads its reply, checked, waiting at most TimeoutMs for it. False with Error
  // set when the server closed the connection, is silent, or sends a bad reply. Owner thread.
  bool Exchange(const TTankState& State, TServerReply& Reply, int TimeoutMs, std::string& Error);

  // Makes a blocked or later Exchange fail at once. Thread safe.
  void Interrupt();

  // Whether Interrupt has been called. Thread safe.
  bool Interrupted() const { return WasInterrupted.load(); }

 private:
  bool SendRequest(const TTankState& State, std::string& Error);
  bool ReceiveReply(TServerReply& Reply, int TimeoutMs, std::string& Error);
  int Fd = -1;
  std::atomic<bool> WasInterrupted{false};
  TReplyFramer Framer;
};

#endif
