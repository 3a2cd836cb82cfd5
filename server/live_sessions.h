// The sessions that run now, each with the time of its last whole request, so that at the
// descriptor or thread limit the listener can close the connections that have stalled (sent no
// whole request for minutes) to make room, before it turns a newcomer away.
#ifndef SERVER_LIVE_SESSIONS_H
#define SERVER_LIVE_SESSIONS_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "platform/lock.h"
#include "platform/sockets.h"

// How long a connection may go without a whole request before it counts as stalled, and may be
// closed when the server runs out of descriptors or threads. A game client sends 60 requests a
// second and no client pauses for more than a few seconds (a level load, a lost Wi-Fi link), so two
// minutes is far beyond any client that still plays; only a connection that opened and never sent,
// or sent part of a request and stopped, stays silent so long. The environment variable
// BC_STALLED_REQUEST_SECONDS (whole seconds, at least 1) replaces it, for tests that cannot wait
// two minutes; it is read once, when the first listener starts.
constexpr std::chrono::seconds StalledRequestLimit{120};

// StalledRequestLimit, or what BC_STALLED_REQUEST_SECONDS says, in ms. Thread safe.
uint32_t StalledRequestLimitMs();

// The limit BC_STALLED_REQUEST_SECONDS gives as Text (nullptr when unset), in ms: the default for
// an absent, empty, malformed, zero or out-of-range value.
uint32_t StalledRequestLimitFrom(const char* Text);

// Whether a connection whose last whole request came at the tick LastRequest has sent none for
// longer than LimitMs at the tick Now (32-bit ticks, with wrap-around).
bool StalledAt(uint32_t LastRequest, uint32_t Now, uint32_t LimitMs);

// What the registry knows of one session. The session stores LastRequest at every whole request,
// with a relaxed store: the exchange gains no lock.
struct TSessionWatch {
  TSocket Socket = INVALID_SOCKET;
  std::atomic<uint32_t> LastRequest{0};  // tick of the last whole request, or of the session's start
};

// The live sessions. Sessions add and remove themselves at their start and end; the listener looks
// for stalled ones. Its lock is never taken with the table's lock held. Thread safe.
class TLiveSessions {
 public:
  // How a stalled session's connection is cut: its socket shut down, so that its receive returns.
  using TCut = void (*)(TSocket S);

  void Add(TSessionWatch* Watch) EXCLUDES(Lock);
  // Takes Watch out; called before its socket is closed. Whether it had been cut (then
  // CutClosed must follow once the socket is closed).
  bool Remove(TSessionWatch* Watch) EXCLUDES(Lock);
  // A cut session has closed its socket: its descriptor is free.
  void CutClosed() EXCLUDES(Lock);
  // Cuts every session not cut yet that is stalled at Now, calling Cut on its socket under the
  // lock, so that the socket cannot have been closed (and its number handed out again) meanwhile;
  // a shutdown does not wait on the network. Returns how many were cut.
  std::size_t CutStalled(uint32_t Now, uint32_t LimitMs, TCut Cut) EXCLUDES(Lock);
  // Waits until every cut session has closed its socket, at most Patience; whether they all have.
  bool AwaitCutClosed(std::chrono::milliseconds Patience) EXCLUDES(Lock);
  // The sessions registered now.
  std::size_t Count() EXCLUDES(Lock);

 private:
  TLock Lock;
  TCondition Closed;                                                  // told whenever Closing goes down
  std::unordered_map<TSessionWatch*, bool> Entries GUARDED_BY(Lock);  // each live session: cut yet
  std::size_t Closing GUARDED_BY(Lock) = 0;                           // sessions cut whose sockets are not closed yet
};

// The program's registry: every session that runs.
extern TLiveSessions LiveSessions;

#endif
