// The client table and its three operations, each a linear pass in slot order.
#include "server/client_table.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/ticks.h"
#include "server/table_events.h"

TLock ClientsLock;
TClientTable Clients{};
TClientMirror ClientsMirror{};
TTableEvents* TableEvents = nullptr;

void TClientIP::Assign(std::string_view NewText) {
  Length = static_cast<uint8_t>(std::min<std::size_t>(NewText.size(), sizeof Chars));
  std::memcpy(Chars, NewText.data(), Length);
}

namespace {
TClientRec* FindSlot(std::string_view ClientIP, int Hint) REQUIRES(ClientsLock) {
  if (Hint >= 0 && Hint < MaxClients) {
    TClientRec& Slot = Clients[static_cast<std::size_t>(Hint)];
    if (Slot.Active && Slot.ClientIP.Text() == ClientIP) return &Slot;
  }
  for (TClientRec& Slot : Clients)
    if (Slot.Active && Slot.ClientIP.Text() == ClientIP) return &Slot;
  for (TClientRec& Slot : Clients)
    if (!Slot.Active) return &Slot;
  return nullptr;
}

// The slot's 16-bit coordinate (the wire's, which the slot holds sign-extended) as a wire word.
inline uint64_t Word(int32_t Coordinate) { return static_cast<uint16_t>(Coordinate); }

// Writes Slot's record at Bytes, the same 10 bytes as EncodeTankState(SlotState(Slot)). Every store
// writes one under the lock, so on a little-endian host, as the wire is, it goes as one 8-byte and
// one 2-byte store in place of ten single bytes.
inline void WriteRecord(const TClientRec& Slot, uint8_t* Bytes) {
  if constexpr (std::endian::native == std::endian::little) {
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

int StoreState(std::string_view ClientIP, const TTankState& State, int Hint) {
  TClientRec* Slot = FindSlot(ClientIP, Hint);
  if (!Slot) return -1;
  const int Index = static_cast<int>(Slot - Clients.data());
  const bool Joining = !Slot->Active;
  Slot->TankX = State.TankX;
  Slot->TankY = State.TankY;
  Slot->TankD = State.TankD;
  Slot->BulletX = State.BulletX;
  Slot->BulletY = State.BulletY;
  Slot->BulletD = State.BulletD;
  Slot->ClientIP.Assign(ClientIP);
  Slot->LastTimestamp = GetTickCount();
  Slot->Active = SlotInUse;
  MirrorSlot(Clients, ClientsMirror, Index);
  if (TableEvents && Joining) [[unlikely]]
    TableEvents->Joined(Slot->ClientIP, Index, CountActive());
  return Index;
}

int32_t CountActive() {
  return static_cast<int32_t>(
      std::count_if(Clients.begin(), Clients.end(), [](const TClientRec& S) { return S.Active != 0; }));
}

std::size_t WriteReplyRecords(uint8_t* Reply) {
  const uint8_t* Active = ClientsMirror.Active;
  std::size_t Records = 0;
  int S = 0;
  while (S < MaxClients) {
    while (S < MaxClients && !Active[S]) ++S;
    const int First = S;
    while (S < MaxClients && Active[S]) ++S;
    if (S == First) break;
    const auto Run = static_cast<std::size_t>(S - First);
    std::memcpy(Reply + ReplySize(Records), ClientsMirror.Records[First], Run * TankStateSize);
    Records += Run;
  }
  return Records;
}

void ExpireClients() {
  for (int Index = 0; Index < MaxClients; ++Index) {
    TClientRec& Slot = Clients[Index];
    if (!Slot.Active) continue;
    Slot.Latency = TickDiff(GetTickCount(), Slot.LastTimestamp);
    if (Slot.Latency <= ClientTimeout) continue;
    Slot.Active = 0;
    ClientsMirror.Active[Index] = 0;
    if (TableEvents) [[unlikely]]
      TableEvents->Left(Slot.ClientIP, Index, Slot.Latency);
  }
}
