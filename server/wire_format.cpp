// Little-endian coding of the wire records, byte by byte, whatever the host's own order.
#include "server/wire_format.h"

namespace {
int16_t GetInt16(const uint8_t* B) { return static_cast<int16_t>(static_cast<uint16_t>(B[0] | (B[1] << 8))); }

void PutUInt16(uint16_t V, uint8_t* B) {
  B[0] = static_cast<uint8_t>(V);
  B[1] = static_cast<uint8_t>(V >> 8);
}
}  // namespace

TTankState DecodeTankState(const uint8_t* Bytes) {
  return TTankState{GetInt16(Bytes), GetInt16(Bytes + 2), GetInt16(Bytes + 4), GetInt16(Bytes + 6),
                    static_cast<char>(Bytes[8]), static_cast<char>(Bytes[9])};
}

void EncodeTankState(const TTankState& State, uint8_t* Bytes) {
  PutUInt16(static_cast<uint16_t>(State.TankX), Bytes);
  PutUInt16(static_cast<uint16_t>(State.TankY), Bytes + 2);
  PutUInt16(static_cast<uint16_t>(State.BulletX), Bytes + 4);
  PutUInt16(static_cast<uint16_t>(State.BulletY), Bytes + 6);
  Bytes[8] = static_cast<uint8_t>(State.TankD);
  Bytes[9] = static_cast<uint8_t>(State.BulletD);
}

void EncodeReplyCount(uint16_t Count, uint8_t* Bytes) { PutUInt16(Count, Bytes); }
