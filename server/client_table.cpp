// The client table and its operations, each a linear pass in slot order.
#include "server/client_table.h"

#include <algorithm>
#include <cstring>

#include "platform/ticks.h"
#include "server/table_events.h"

TLock ClientsLock;
namespace {
// The table's storage, which only TClientSlots writes; the rest of the program sees Clients.
TClientTable Slots GUARDED_BY(ClientsLock){};

// Returns the active slot keyed by ClientIP, else the first free slot, else nullptr when all 201
// are active under other addresses. Hint is taken only when it is active under the same address,
// never as a free slot, so a state lands exactly where the full search would have put it.
TClientRec* FindSlot(std::string_view ClientIP, int Hint) REQUIRES(ClientsLock) {
  if (Hint >= 0 && Hint < MaxClients) {
    TClientRec& Slot = Slots[static_cast<std::size_t>(Hint)];
    if (Slot.Active && Slot.ClientIP.Text() == ClientIP) return &Slot;
  }
  for (TClientRec& Slot : Slots)
    if (Slot.Active && Slot.ClientIP.Text() == ClientIP) return &Slot;
  // Reached only when no active slot has the address, so one address never gets a second active
  // slot.
  for (TClientRec& Slot : Slots)
    if (!Slot.Active) return &Slot;
  return nullptr;
}

constexpr std::size_t CacheLine = 64;

// One prefetch per 64-byte step from Start; Packed's members are aligned to 64, so each step lands
// on a new line of it.
void PrefetchLines(const void* Start, std::size_t Size) {
  const auto* Bytes = static_cast<const char*>(Start);
  for (std::size_t At = 0; At < Size; At += CacheLine) __builtin_prefetch(Bytes + At);
}
}  // namespace
// A const view of Slots: the rest of the program can read the table but cannot compile a write to
// it.
const TClientTable& Clients = Slots;

int32_t CountActive() {
  return static_cast<int32_t>(
      std::count_if(Slots.begin(), Slots.end(), [](const TClientRec& S) { return S.Active != 0; }));
}

TClientSlots::TClientSlots(TTableEvents* TableEvents) : Events(TableEvents) {
  TLockHold Hold(ClientsLock);
  // Clears the slots and rebuilds the whole mirror, so Packed matches an empty table before the
  // first exchange.
  Slots = TClientTable{};
  MirrorTable(Slots, Packed);
}

int TClientSlots::StoreState(std::string_view ClientIP, const TTankState& State, int Hint) {
  TClientRec* Slot = FindSlot(ClientIP, Hint);
  if (!Slot) return -1;
  const int Index = static_cast<int>(Slot - Slots.data());
  // Taken before Active is set: a slot that was free and now gets a state is a join.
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
  // Mirrored only after every field is set, so Packed agrees with the slot whenever the lock is
  // free.
  MirrorSlot(Slots, Packed, Index);
  if (Events && Joining) [[unlikely]]
    Events->Joined(Slot->ClientIP, Index, CountActive());
  return Index;
}

void TClientSlots::ResolveHitsAfterStore(int Stored) { ::ResolveHitsAfterStore(Slots, Packed, Trail, Stored, Events); }

void TClientSlots::ResolveHits() {
  ::ResolveHits(Slots, Events);
  MirrorTable(Slots, Packed);
}

// Reads only the mirror. Each outer pass skips a run of inactive slots, then copies the next run
// of active ones with one memcpy. For example, with slots 0 to 2 and 5 active, it copies 30 bytes,
// then 10, and returns 4.
std::size_t TClientSlots::WriteReplyRecords(uint8_t* Reply) const {
  const uint8_t* Active = Packed.Active;
  std::size_t Records = 0;
  int S = 0;
  while (S < MaxClients) {
    while (S < MaxClients && !Active[S]) ++S;
    const int First = S;
    while (S < MaxClients && Active[S]) ++S;
    // No active slot remains past S, so the scan is done.
    if (S == First) break;
    const auto Run = static_cast<std::size_t>(S - First);
    std::memcpy(Reply + ReplySize(Records), Packed.Records[First], Run * TankStateSize);
    Records += Run;
  }
  return Records;
}

void TClientSlots::Exchanged(int32_t ClientsNow) {
  if (Events) [[unlikely]]
    Events->Exchanged(ClientsNow);
}

void TClientSlots::ExpireClients() {
  for (int Index = 0; Index < MaxClients; ++Index) {
    TClientRec& Slot = Slots[Index];
    if (!Slot.Active) continue;
    // Latency is refreshed on every active slot, including those that stay; TickDiff allows for
    // the tick counter wrapping.
    Slot.Latency = TickDiff(GetTickCount(), Slot.LastTimestamp);
    if (Slot.Latency <= ClientTimeout) continue;
    // Only the Active flags change, in slot and mirror alike. The stale fields and record stay
    // until a join overwrites them all.
    Slot.Active = 0;
    Packed.Active[Index] = 0;
    if (Events) [[unlikely]]
      Events->Left(Slot.ClientIP, Index, Slot.Latency);
  }
}

void TClientSlots::Put(int S, const TClientRec& Slot) {
  Slots[static_cast<std::size_t>(S)] = Slot;
  MirrorSlot(Slots, Packed, S);
}

void TClientSlots::Prefetch() const NO_THREAD_SAFETY_ANALYSIS {
  PrefetchLines(&Packed, sizeof Packed);
  PrefetchLines(&Trail, sizeof Trail);
}
