// Client sessions: one thread per connection, feeding its stream to the exchange (server/exchange.h)
// and sending the replies back.
#ifndef SERVER_SESSION_H
#define SERVER_SESSION_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/sockets.h"
#include "platform/thread.h"
#include "server/exchange.h"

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
  alignas(64) uint8_t Reply[MaxReplySize];  // on lines of its own, shared with no other session
};

// Starts a session for an accepted socket; the socket is the session's from here on, and is closed
// if no session can be had (no memory, no thread: then false). Listener thread.
bool StartSession(TSocket Accepted);

// The number of sessions whose threads have not yet ended. Thread safe.
std::size_t LiveSessionCount();

// Waits until every session has ended. Thread safe; sessions must have been cut off first.
void WaitForSessions();

// Sorts the failure of a socket call of a session or the listener; Call names the call, Code is the
// last error it left. One that no legitimate path causes stops the Linux test builds
// (BC_CHECKED_BUILD): Call, the code and the system's text for it go to standard error and the
// program aborts, so that a fault cannot pass for a lost peer. Other builds get it back as
// Unexpected and go on as for a lost peer. Thread safe.
TSocketFailure SortSocketFailure(const char* Call, uint32_t Code);

#endif
