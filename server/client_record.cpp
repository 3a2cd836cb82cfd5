// The records' own operations: a slot's address text and its packed wire record.
#include "server/client_record.h"

#include <algorithm>
#include <bit>
#include <cstring>

void TClientIP::Assign(std::string_view NewText) {
  Length = static_cast<uint8_t>(std::min<std::size_t>(NewText.size(), sizeof Chars));
  std::memcpy(Chars, NewText.data(), Length);
}

namespace {
// The slot's 16-bit coordinate (the wire's, which the slot holds sign-extended) as a wire word.
inline uint64_t Word(int32_t Coordinate) { return static_cast<uint16_t>(Coordinate); }

// Writes Slot's record at Bytes, the same 10 bytes as EncodeTankState(SlotState(Slot)). Every store
// writes one under the table's lock, so on a little-endian host, as the wire is, it goes as one
// 8-byte and one 2-byte store in place of ten single bytes.
inline void WriteRecord(const TClientRec& Slot, uint8_t* Bytes) {
  if constexpr (std::endian::native == std::endian::little && TankXAt == 0 && TankDAt == 8) {
    const uint64_t Place =
        Word(Slot.TankX) | Word(Slot.TankY) << 16 | Word(Slot.BulletX) << 32 | Word(Slot.BulletY) << 48;
    const auto Marks =
        static_cast<uint16_t>(static_cast<uint8_t>(Slot.TankD) | static_cast<uint8_t>(Slot.BulletD) << 8);
    std::memcpy(Bytes, &Place, sizeof Place);
    std::memcpy(Bytes + sizeof Place, &Marks, sizeof Marks);
  } else {
    EncodeTankState(SlotState(Slot), Bytes);
  }
}
}  // namespace

void MirrorSlot(const TClientTable& Table, TClientMirror& Mirror, int S) {
  const TClientRec& Slot = Table[static_cast<std::size_t>(S)];
  WriteRecord(Slot, Mirror.Records[S]);
  Mirror.Active[S] = Slot.Active ? 1 : 0;
}

void MirrorTable(const TClientTable& Table, TClientMirror& Mirror) {
  for (int S = 0; S < MaxClients; ++S) MirrorSlot(Table, Mirror, S);
}
