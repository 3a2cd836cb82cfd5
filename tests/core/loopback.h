// Test helpers: the server brought up and down as Start and Stop do, and game clients over
// loopback, each from its own 127.0.0.x address.
#ifndef TESTS_CORE_LOOPBACK_H
#define TESTS_CORE_LOOPBACK_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sockets.h"
#include "server/wire_format.h"
#include "supervision/game_server.h"

// A fresh server (its core new: an empty table, no connections, no bans) with its game port up
// through the server's owner, as Start does (without the watchdog); the listener may still be
// setting up. Errors receives the listener's set-up failure, if any. The test's thread.
void StartTestServer(TServeErrorSink Errors = nullptr);
// Down, as Stop does: listener ended, every session cut off and ended. The server's core stays for
// the test to look at until the next StartTestServer. The test's thread.
void StopTestServer();
// The core of the latest StartTestServer's server.
TServerCore& TestCore();

struct TReply {
  uint16_t Count = 0;
  std::vector<TTankState> Records;
};

// A game client connected from 127.0.0.Host to the server's port on 127.0.0.1.
class TTestClient {
 public:
  // Connects, retrying for up to two seconds while the listener sets up.
  explicit TTestClient(int Host);
  ~TTestClient();
  TTestClient(const TTestClient&) = delete;
  TTestClient& operator=(const TTestClient&) = delete;

  bool Connected() const { return Fd != INVALID_SOCKET; }
  void SendBytes(const void* Data, std::size_t Length);
  void Send(const TTankState& State);
  // Reads one whole reply, or nothing if none comes within TimeoutMs or it is malformed.
  std::optional<TReply> ReadReply(int TimeoutMs = 2000);
  // One request and its reply.
  std::optional<TReply> Exchange(const TTankState& State) {
    Send(State);
    return ReadReply();
  }
  // Whether any byte arrives within TimeoutMs.
  bool AnythingArrives(int TimeoutMs);
  // Whether the server ends the connection within TimeoutMs (end of stream or reset).
  bool CutOff(int TimeoutMs);
  // Whether the server resets the connection within TimeoutMs (a reset, not an orderly end).
  bool Reset(int TimeoutMs);
  void Close();

 private:
  bool ReadExactly(uint8_t* Into, std::size_t Length, int TimeoutMs);
  TSocket Fd = INVALID_SOCKET;
};

// Whether a connection to the server's port on 127.0.0.1 is refused right now.
bool PortRefusesConnections();

#endif
