// The client table: one slot per client address that has sent a state within about a second.
#ifndef SERVER_CLIENT_TABLE_H
#define SERVER_CLIENT_TABLE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/lock.h"
#include "server/wire_format.h"

constexpr int MaxClients = static_cast<int>(MaxReplyRecords);  // slots 0 to 200
constexpr int32_t ClientTimeout = 1000;                        // ms; a slot whose Latency exceeds it is freed
constexpr uint32_t SlotInUse = 0xFFFFFFFFu;  // how Active is written when true; any nonzero reads as true

// A short text of at most 25 single-byte characters, held as a length and the characters.
struct TClientIP {
  uint8_t Length;
  char Chars[25];

  std::string_view Text() const { return {Chars, Length}; }
  void Assign(std::string_view NewText);  // cut to its first 25 characters
};

// One slot of the table.
struct TClientRec {
  TClientIP ClientIP;  // dotted IPv4 text of the client; the key of the slot
  int32_t TankX;       // sign-extended from the wire
  int32_t TankY;
  int32_t BulletX;
  int32_t BulletY;
  int32_t Latency;         // ms from LastTimestamp to the last expiry pass that found the slot active
  uint32_t LastTimestamp;  // tick of the last stored state
  char TankD;              // as received, or "E" once hit
  char BulletD;            // as received; a space is no bullet in flight, and a bullet that hit
  uint32_t Active;         // nonzero: the slot is in use
};

using TClientTable = std::array<TClientRec, MaxClients>;

class TTableEvents;  // server/table_events.h

// The one lock over the table, held for a whole exchange or watchdog pass, never across network
// I/O or a window update.
extern TLock ClientsLock;
// The game state; all zero at program start and never cleared. Guarded by ClientsLock.
extern TClientTable Clients GUARDED_BY(ClientsLock);
// The records a reply carries, kept encoded beside the slots: an exchange reads these few packed
// lines in place of the 201 slots' own, each of which another core most often wrote last. For each
// slot, its wire record (EncodeTankState of SlotState) and whether it is active, inactive slots'
// records too. True to the slots whenever the lock is free: every writer of a slot writes its
// mirror as well.
struct TClientMirror {
  alignas(64) uint8_t Records[MaxClients][TankStateSize];
  alignas(64) uint8_t Active[MaxClients];  // 1 where the slot is active, else 0
};
// The mirror of Clients; all zero at program start, as the slots are. Guarded by ClientsLock.
extern TClientMirror ClientsMirror GUARDED_BY(ClientsLock);
// Who is told of joins, leaves, hits and exchanges as they happen (see server/table_events.h); null,
// the start value, tells no one. Guarded by ClientsLock.
extern TTableEvents* TableEvents GUARDED_BY(ClientsLock);

// The state a slot holds as it travels: the coordinates cut to their low 16 bits, which gives
// them back exactly as they came in.
inline TTankState SlotState(const TClientRec& Slot) {
  return TTankState{static_cast<int16_t>(Slot.TankX),
                    static_cast<int16_t>(Slot.TankY),
                    static_cast<int16_t>(Slot.BulletX),
                    static_cast<int16_t>(Slot.BulletY),
                    Slot.TankD,
                    Slot.BulletD};
}

// Writes slot S of Table into Mirror as the slot is now. Any thread, on a table and mirror it owns.
void MirrorSlot(const TClientTable& Table, TClientMirror& Mirror, int S);
// Writes every slot of Table into Mirror. Any thread, on a table and mirror it owns.
void MirrorTable(const TClientTable& Table, TClientMirror& Mirror);
// Makes ClientsMirror true to Clients again, for code that writes Clients itself (the tests, the
// benchmarks) rather than through the operations below.
inline void MirrorClients() REQUIRES(ClientsLock) { MirrorTable(Clients, ClientsMirror); }

// Stores a received state under its client's address: the active slot of that address, else the
// first free slot; dropped without a trace if all slots are active under other addresses. A state
// that takes a free slot is told to TableEvents as a join. Returns the slot it went to, or -1.
// Hint, when it is a slot, is looked at first: a session passes the slot its last state went to,
// which spares it the search of up to 201 slots on nearly every exchange. The state still lands
// where the search would put it, as an address is the key of at most one active slot.
int StoreState(std::string_view ClientIP, const TTankState& State, int Hint = -1) REQUIRES(ClientsLock);

// The number of active slots, 0 to 201.
int32_t CountActive() REQUIRES(ClientsLock);

// Writes the record of every active slot into Reply, a reply with room for MaxReplySize, in slot
// order after the reply's count, and returns their number, 0 to 201. The count is the caller's.
// The records come from ClientsMirror, a run of active slots at a time.
std::size_t WriteReplyRecords(uint8_t* Reply) REQUIRES(ClientsLock);

// Recomputes every active slot's Latency and frees the slots silent for more than ClientTimeout;
// each slot freed is told to TableEvents as a leave.
void ExpireClients() REQUIRES(ClientsLock);

#endif
