// The exchange. The table's lock is taken once per request, for the store, the hit pass, the records
// and the count together: a reply is one moment of the table, and its count is its records' number.
#include "server/exchange.h"

namespace {
constexpr std::size_t CacheLine = 64;

// Brings the reply's lines into this core's cache, writable, before the lock is taken: a store into
// each. A session's thread moves between cores, so its reply buffer was most often last written
// on another; the records written under the lock then find their lines at hand instead of fetching
// up to 32 of them there while every other session waits for the lock. The lock's own locked
// instruction waits for these stores, so their fetching is over before the lock is held.
void ClaimForWriting(uint8_t* Reply) {
  for (std::size_t At = 0; At < MaxReplySize; At += CacheLine) Reply[At] = 0;
}
}  // namespace

bool TRequestFramer::Commit(std::size_t Received) {
  Have += Received;
  if (Have < TankStateSize) return false;
  Have = 0;
  return true;
}

std::size_t ServeRequest(TClientSlots& Table, std::string_view ClientIP, const uint8_t* Request, uint8_t* Reply,
                         int* SlotHint) {
  const TTankState State = DecodeTankState(Request);
  ClaimForWriting(Reply);
  // The lines the exchanges on other cores wrote since this core last read them then arrive while
  // no one waits on this one.
  Table.Prefetch();
  TLockHold Hold(ClientsLock);
  const int Slot = Table.StoreState(ClientIP, State, SlotHint ? *SlotHint : -1);
  if (SlotHint) *SlotHint = Slot;
  // Between two exchanges the table loses slots to expiry and nothing else, so the pass looks at
  // what this store changed; its trail of the last pass catches a table changed any other way.
  Table.ResolveHitsAfterStore(Slot);
  // The hit pass frees no slot, so the records are the active slots' and their number is the count.
  const std::size_t Records = Table.WriteReplyRecords(Reply);
  const auto ClientsNow = static_cast<int32_t>(Records);
  Table.Exchanged(ClientsNow);
  EncodeReplyCount(static_cast<uint16_t>(ClientsNow), Reply);
  return ReplySize(Records);
}
