// The client table: one slot per client address that has sent a state within about a second, and
// the one type that writes it, keeping the packed copy and the hit pass's trail beside the slots.
#ifndef SERVER_CLIENT_TABLE_H
#define SERVER_CLIENT_TABLE_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/lock.h"
#include "server/client_record.h"
#include "server/hit_resolution.h"

class TTableEvents;  // server/table_events.h

// The one lock over the table, held for a whole exchange or watchdog pass, never across network
// I/O or a window update.
extern TLock ClientsLock;
// The game state, read-only here: only TClientSlots below writes it, so that its packed copy and
// the hit pass's trail never fall behind a slot. All zero at program start, never cleared while
// the program serves. Guarded by ClientsLock.
extern const TClientTable& Clients GUARDED_BY(ClientsLock);

// The number of active slots, 0 to 201.
int32_t CountActive() REQUIRES(ClientsLock);

// The writer of Clients: the exchange's store, hit pass and reply records, and the watchdog's expiry.
// One lives at a time, in the server's core; it owns the packed mirror of the slots and the trail
// of the last hit pass, which only its operations write, so that they are true to the slots
// whenever the lock is free. Events, when given, is told of joins, leaves, hits and exchanges as
// they happen, with the lock held.
class TClientSlots {
 public:
  // Starts the game empty: every slot free and zero, as at program start. Takes ClientsLock.
  explicit TClientSlots(TTableEvents* Events = nullptr) EXCLUDES(ClientsLock);
  TClientSlots(const TClientSlots&) = delete;
  TClientSlots& operator=(const TClientSlots&) = delete;

  // Stores a received state under its client's address: the active slot of that address, else the
  // first free slot; dropped without a trace if all slots are active under other addresses. A state
  // that takes a free slot is told to Events as a join. Returns the slot it went to, or -1.
  // Hint, when it is a slot, is looked at first: a session passes the slot its last state went to,
  // which spares it the search of up to 201 slots on nearly every exchange. The state still lands
  // where the search would put it, as an address is the key of at most one active slot.
  int StoreState(std::string_view ClientIP, const TTankState& State, int Hint = -1) REQUIRES(ClientsLock);

  // The exchange's hit pass after it stored in Stored (or -1): ResolveHitsAfterStore over the
  // slots, their mirror and the trail, its hits told to Events.
  void ResolveHitsAfterStore(int Stored) REQUIRES(ClientsLock);
  // The full pass over every slot, its hits told to Events; the trail stays true, as a pass only
  // takes bullets away.
  void ResolveHits() REQUIRES(ClientsLock);

  // Writes the record of every active slot into Reply, a reply with room for MaxReplySize, in slot
  // order after the reply's count, and returns their number, 0 to 201. The count is the caller's.
  // The records come from the mirror, a run of active slots at a time.
  std::size_t WriteReplyRecords(uint8_t* Reply) const REQUIRES(ClientsLock);

  // Tells Events that an exchange was served with ClientsNow records.
  void Exchanged(int32_t ClientsNow) REQUIRES(ClientsLock);

  // Recomputes every active slot's Latency and frees the slots silent for more than ClientTimeout;
  // each slot freed is told to Events as a leave.
  void ExpireClients() REQUIRES(ClientsLock);

  // Writes slot S as given, its mirror with it, for a test or a benchmark that sets a table up by
  // hand. The trail is left as it was, as for any write the exchange did not make: the next hit
  // pass finds the slot changed and runs in full.
  void Put(int S, const TClientRec& Slot) REQUIRES(ClientsLock);

  // The packed copy, for the checks of the tests and the fuzzer.
  const TClientMirror& Mirror() const REQUIRES(ClientsLock) { return Packed; }

  // Asks for the mirror's and the trail's cache lines ahead of the lock. A prefetch loads no value
  // the program sees, so it reads nothing under the lock's guard. Thread safe.
  void Prefetch() const;

 private:
  TTableEvents* const Events;
  TClientMirror Packed GUARDED_BY(ClientsLock){};
  THitPassTrail Trail GUARDED_BY(ClientsLock){};
};

#endif
