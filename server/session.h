// Client sessions: one thread per connection, feeding its stream to the exchange (server/exchange.h)
// and sending the replies back.
#ifndef SERVER_SESSION_H
#define SERVER_SESSION_H

#include <cstddef>
#include <cstdint>

#include "platform/sockets.h"
#include "platform/thread.h"
#include "server/exchange.h"

class TServerCore;
struct TConnection;

// A session: serves its connection until the peer closes, the connection fails or the socket
// library is cleaned up, then closes it through the core's records. Frees itself when it ends.
class SocketThread : public TThread {
 public:
  // Connection is the record the listener made at accept; it is the session's from here on.
  SocketThread(TServerCore& Core, TConnection& Connection);

 protected:
  void Execute() override;

 private:
  void ExchangeState();
  // A reply went out short or not at all: the session ends; a send that waited out SendTimeout is
  // counted as such.
  void SendFailed(long Sent);

  TServerCore& Core;
  TConnection& Connection;
  int SlotHint = -1;  // the slot the last request's state went to
  TRequestFramer Request;
  alignas(64) uint8_t Reply[MaxReplySize];  // on lines of its own, shared with no other session
};

// Starts a session for Connection, a record of Core's; the record and its socket are the session's
// from here on. If no session can be had (no memory, no thread): false, and the record is still
// the caller's. Listener thread.
bool StartSession(TServerCore& Core, TConnection& Connection);

// Sorts the failure of a socket call of a session or the listener; Call names the call, Code is the
// last error it left. One that no legitimate path causes stops the Linux test builds
// (BC_CHECKED_BUILD): Call, the code and the system's text for it go to standard error and the
// program aborts, so that a fault cannot pass for a lost peer. Other builds get it back as
// Unexpected and go on as for a lost peer. Thread safe.
TSocketFailure SortSocketFailure(const char* Call, uint32_t Code);

#endif
