// Client sessions: one thread per connection, feeding its stream to the exchange (server/exchange.h)
// and sending the replies back.
#ifndef SERVER_SESSION_H
#define SERVER_SESSION_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/sockets.h"
#include "platform/thread.h"
#include "server/exchange.h"
#include "server/live_sessions.h"

// How long a reply's send may wait for its peer to take it, in ms; past it the session ends as if
// the peer had gone. The kernel buffers hundreds of replies before a send waits at all, so a client
// that reads at its 60 Hz never meets it; one that has not read for ten seconds has stopped (a
// hung program, a pipelining tool that never reads), and its session would otherwise hold a thread
// and a descriptor for as long as the connection stays open.
constexpr uint32_t SendTimeout = 10000;

// A session: serves its connection until the peer closes, the connection fails or the socket
// library is cleaned up, then closes its socket. Frees itself when it ends.
class SocketThread : public TThread {
 public:
  // Admitted: the address the listener admitted the connection for (server/admission.h), released
  // when the session ends.
  explicit SocketThread(TSocket Accepted, std::optional<uint32_t> Admitted = std::nullopt);
  ~SocketThread() override;

 protected:
  void Execute() override;

 private:
  void ExchangeState();
  // A reply went out short or not at all: the session ends; a send that waited out SendTimeout is
  // counted as such.
  void SendFailed(long Sent);
  // Leaves the registry, closes the socket, gives the admission back.
  void End();

  TSocket PeerSocket;
  std::optional<uint32_t> AdmittedAddress;
  TSessionWatch Watch;  // in LiveSessions while the session serves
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

// Starts a session for a socket the listener admitted for Admitted; the socket and the admission
// are the session's from here on. If no session can be had (no memory, no thread): false, the
// admission released, and the socket still the caller's. Listener thread.
bool StartAdmittedSession(TSocket Accepted, std::optional<uint32_t> Admitted);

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
