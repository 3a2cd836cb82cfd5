// Every game connection the server holds, recorded once at accept with its socket and its peer's
// address, and the addresses whose connections it refuses. The per-address cap, the stalled
// connections' cut at the descriptor or thread limit, the operator's kick and ban, and the count
// of sessions that run all come from these records.
#ifndef SERVER_CONNECTIONS_H
#define SERVER_CONNECTIONS_H

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/lock.h"
#include "platform/sockets.h"

// One accepted connection. Its session reads it, and writes LastRequest alone, with a relaxed
// store, so that an exchange takes no lock for it.
struct TConnection {
  TConnection(TSocket Accepted, uint32_t PeerAddress, uint32_t Now);

  const TSocket Socket;
  const uint32_t Address;                  // the peer's IPv4 address, host order
  const std::array<char, 16> AddressText;  // the same, dotted, NUL-terminated: the client's key in the table
  std::atomic<uint32_t> LastRequest;       // tick of the last whole request, or of the accept

  std::string_view AddressName() const { return AddressText.data(); }
};

// Why Admit turned a connection away.
enum class TRefusal { None, Banned, OverCap };

// What a ban did.
struct TBanOutcome {
  enum class TKind { Added, Already, ListFull } Kind;
  std::size_t Reset;  // the connections of the address reset (none when the list was full)
};

// The records and the ban list under one lock, so that a ban and the admission of a connection
// from the same address can never pass each other. The lock is never taken with the table's lock
// held; calls on sockets under it are shutdowns, resets and closes, which do not wait on the
// network. Thread safe.
class TConnections {
 public:
  TConnections(uint32_t PerAddressCap, uint32_t StalledLimitMs);
  TConnections(const TConnections&) = delete;
  TConnections& operator=(const TConnections&) = delete;

  // Records Accepted, whose peer is Address (host order), unless Address is banned or holds the cap
  // already; then nullptr, with the reason in Refused, and the socket is still the caller's. The
  // record is the caller's until a session takes it; it ends with Close. Listener thread.
  TConnection* Admit(TSocket Accepted, uint32_t Address, TRefusal& Refused) EXCLUDES(Lock);
  // Closes the record's socket (with a reset if Reset) and forgets the record, in one hold of the
  // lock, so that no cut or kick can meet its descriptor once closed and handed out again. Once
  // for each record Admit gave.
  void Close(TConnection* Record, bool Reset = false) EXCLUDES(Lock);

  // Shuts down every connection not cut yet that has sent no whole request for the stalled limit at
  // the tick Now, so that its session's receive returns. How many were cut.
  std::size_t CutStalled(uint32_t Now) EXCLUDES(Lock);
  // Waits until every cut connection has been closed, at most Patience; whether they all have.
  bool AwaitCutClosed(std::chrono::milliseconds Patience) EXCLUDES(Lock);

  // Resets every connection of Address (host order): their sessions end, and their client's slot
  // expires as any silent client's does. How many were reset.
  std::size_t ResetFrom(uint32_t Address) EXCLUDES(Lock);
  // Bans Address, then resets its connections (also when it was banned already).
  TBanOutcome Ban(uint32_t Address) EXCLUDES(Lock);
  // Takes Address off the ban list; false if it was not on it.
  bool Unban(uint32_t Address) EXCLUDES(Lock);
  // The banned addresses, host order, in the order they were banned.
  std::vector<uint32_t> Bans() EXCLUDES(Lock);

  // The connections recorded now: one for each session that runs, and any the listener holds.
  std::size_t Count() EXCLUDES(Lock);
  // The connections Address holds now.
  uint32_t HeldBy(uint32_t Address) EXCLUDES(Lock);
  // Waits until no connection is recorded: every session has ended.
  void AwaitNone() EXCLUDES(Lock);

 private:
  struct TEntry {
    template <class... TArgs>
    explicit TEntry(TArgs&&... Args) : Record(std::forward<TArgs>(Args)...) {}
    TConnection Record;
    bool Cut = false;  // shut down by CutStalled
  };
  bool Banned(uint32_t Address) const REQUIRES(Lock);
  std::size_t ResetHeld(uint32_t Address) REQUIRES(Lock);

  const uint32_t StalledLimitMs;
  const uint32_t Cap;
  TLock Lock;
  TCondition Changed;                                                  // told whenever a record is closed
  std::unordered_multimap<uint32_t, TEntry> Entries GUARDED_BY(Lock);  // by address
  std::size_t Closing GUARDED_BY(Lock) = 0;                            // records cut whose sockets are not closed yet
  std::vector<uint32_t> BanList GUARDED_BY(Lock);                      // oldest ban first
};

#endif
