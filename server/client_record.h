// The records of the client table: one slot per client, the table of 201 of them, and the packed
// copy of their wire records that the exchange reads. Plain types; the table itself and who may
// write it are in server/client_table.h.
#ifndef SERVER_CLIENT_RECORD_H
#define SERVER_CLIENT_RECORD_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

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

// The records a reply carries, kept encoded beside the slots: an exchange reads these few packed
// lines in place of the 201 slots' own, each of which another core most often wrote last. For each
// slot, its wire record (EncodeTankState of SlotState) and whether it is active, inactive slots'
// records too.
struct TClientMirror {
  alignas(64) uint8_t Records[MaxClients][TankStateSize];
  alignas(64) uint8_t Active[MaxClients];  // 1 where the slot is active, else 0
};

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

#endif
