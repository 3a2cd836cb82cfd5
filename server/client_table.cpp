// The client table and its three operations, each a linear pass in slot order.
#include "server/client_table.h"

#include <algorithm>
#include <cstring>

#include "platform/ticks.h"
#include "server/table_events.h"

TLock ClientsLock;
TClientTable Clients{};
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
}  // namespace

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
  if (TableEvents && Joining) [[unlikely]]
    TableEvents->Joined(Slot->ClientIP, Index, CountActive());
  return Index;
}

int32_t CountActive() {
  return static_cast<int32_t>(
      std::count_if(Clients.begin(), Clients.end(), [](const TClientRec& S) { return S.Active != 0; }));
}

std::size_t WriteReplyRecords(uint8_t* Reply) {
  std::size_t Records = 0;
  for (const TClientRec& Active : Clients)
    if (Active.Active) EncodeTankState(SlotState(Active), Reply + ReplySize(Records++));
  return Records;
}

void ExpireClients() {
  for (int Index = 0; Index < MaxClients; ++Index) {
    TClientRec& Slot = Clients[Index];
    if (!Slot.Active) continue;
    Slot.Latency = TickDiff(GetTickCount(), Slot.LastTimestamp);
    if (Slot.Latency <= ClientTimeout) continue;
    Slot.Active = 0;
    if (TableEvents) [[unlikely]]
      TableEvents->Left(Slot.ClientIP, Index, Slot.Latency);
  }
}
