// Client sessions: one thread per connection, serving 10-byte requests with the table's states.
#ifndef SERVER_SESSION_H
#define SERVER_SESSION_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/sockets.h"
#include "platform/thread.h"
#include "server/client_table.h"
#include "server/wire_format.h"

// Gathers a TCP stream into whole 10-byte requests, however the bytes are split in arrival.
class TRequestFramer {
 public:
  // Where the next bytes of the stream go, and how many the current request still lacks.
  uint8_t* Space() { return Bytes + Have; }
  std::size_t Missing() const { return TankStateSize - Have; }
  // Counts Received bytes written into Space; true when they complete a request, which is then in
  // Request() until the next Commit.
  bool Commit(std::size_t Received);
  const uint8_t* Request() const { return Bytes; }

 private:
  uint8_t Bytes[TankStateSize] = {};
  std::size_t Have = 0;
};

// One exchange against the table, as one unit under its lock: store the request under ClientIP,
// run the hit pass, write the reply into Reply (room for MaxReplySize). Returns the reply's length.
// SlotHint, when given, is StoreState's hint on the way in and the slot the state went to (or -1)
// on the way out: a session keeps it from one exchange to the next. Thread safe.
std::size_t ServeRequest(std::string_view ClientIP, const uint8_t* Request, uint8_t* Reply, int* SlotHint = nullptr)
    EXCLUDES(ClientsLock);

// A session: serves its connection until the peer closes, the connection fails or the socket
// library is cleaned up, then closes its socket. Frees itself when it ends.
class SocketThread : public TThread {
 public:
  explicit SocketThread(TSocket Accepted);
  ~SocketThread() override;

 protected:
  void Execute() override;

 private:
  void ExchangeState();

  TSocket PeerSocket;
  sockaddr_in PeerAddr{};
  std::array<char, 16> PeerText{};
  std::string_view PeerName;  // PeerText's characters
  int SlotHint = -1;          // the slot the last request's state went to
  TRequestFramer Request;
  uint8_t Reply[MaxReplySize];
};

// Starts a session for an accepted socket; the socket is the session's from here on, and is closed
// if no session can be had (no memory, no thread: then false). Listener thread.
bool StartSession(TSocket Accepted);

// The number of sessions whose threads have not yet ended. Thread safe.
std::size_t LiveSessionCount();

// Waits until every session has ended. Thread safe; sessions must have been cut off first.
void WaitForSessions();

#endif
