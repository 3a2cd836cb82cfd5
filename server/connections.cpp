// The connections' records. One lock over the records and the ban list: the listener takes it once
// per accept, a session once at its end, the operator once per kick or ban; never an exchange.
#include "server/connections.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/ticks.h"
#include "server/connection_limits.h"

// Only a nonempty run of decimal digits is parsed; a sign, a space or any other character falls
// back to the default. For example, "30" gives 30000, while "0" and "90000" (past a day's 86400)
// give 120000. A number too long for unsigned long comes back from strtoul as ULONG_MAX, which is
// past Longest and so also gives the default.
uint32_t StalledRequestLimitFrom(const char* Text) {
  constexpr uint32_t Default = static_cast<uint32_t>(StalledRequestLimit.count()) * 1000u;
  constexpr unsigned long Longest = 24ul * 3600ul;  // a day: far inside the ticks' signed range
  if (Text == nullptr || *Text == '\0' || std::strspn(Text, "0123456789") != std::strlen(Text)) return Default;
  char* End = nullptr;
  const unsigned long Seconds = std::strtoul(Text, &End, 10);
  if (Seconds == 0 || Seconds > Longest) return Default;
  return static_cast<uint32_t>(Seconds) * 1000u;
}

// The signed TickDiff keeps the test right across tick wrap. The cast is exact for any limit
// StalledRequestLimitFrom gives, which is at most 86,400,000.
bool StalledAt(uint32_t LastRequest, uint32_t Now, uint32_t LimitMs) {
  return TickDiff(Now, LastRequest) > static_cast<int32_t>(LimitMs);
}

// LastRequest starts at the accept tick, so a connection that never sends counts as stalled from
// there.
TConnection::TConnection(TSocket Accepted, uint32_t PeerAddress, uint32_t Now)
    : Socket(Accepted),
      Address(PeerAddress),
      AddressText(InetNtoa(IPv4Address(PeerAddress, 0).sin_addr)),
      LastRequest(Now) {}

TConnections::TConnections(uint32_t PerAddressCap, uint32_t StalledLimit)
    : StalledLimitMs(StalledLimit), Cap(PerAddressCap) {}

bool TConnections::Banned(uint32_t Address) const {
  return std::find(BanList.begin(), BanList.end(), Address) != BanList.end();
}

TConnection* TConnections::Admit(TSocket Accepted, uint32_t Address, TRefusal& Refused) {
  TLockHold Hold(Lock);
  // The ban is checked before the cap, so a banned address at its cap reports Banned. The count
  // covers every record of the address, cut or not.
  Refused = Banned(Address) ? TRefusal::Banned : Entries.count(Address) >= Cap ? TRefusal::OverCap : TRefusal::None;
  if (Refused != TRefusal::None) return nullptr;
  const auto Made = Entries.emplace(std::piecewise_construct, std::forward_as_tuple(Address),
                                    std::forward_as_tuple(Accepted, Address, GetTickCount()));
  return &Made->second.Record;
}

void TConnections::Close(TConnection* Record, bool Reset) {
  TLockHold Hold(Lock);
  const auto [First, Last] = Entries.equal_range(Record->Address);
  const auto Found = std::find_if(First, Last, [Record](const auto& E) { return &E.second.Record == Record; });
  // A record that is no longer listed is left alone, so its socket is never closed twice.
  if (Found == Last) return;
  if (Reset)
    CloseWithReset(Record->Socket);
  else
    CloseSocket(Record->Socket);
  // Closing drops only for a cut record, matching what CutStalled added; AwaitCutClosed waits for
  // it to reach zero.
  if (Found->second.Cut && Closing > 0) --Closing;
  Entries.erase(Found);
  // Told with the lock held: the last session's close lets Stop return and the core go at once,
  // so the notification must be over before a waiter can leave its wait.
  Changed.NotifyAll();
}

// Only shuts sockets down, which makes the sessions' receives return. The descriptor is released,
// and Closing lowered, when each session calls Close. Records already cut are skipped, so each one
// is counted in Closing once.
std::size_t TConnections::CutStalled(uint32_t Now) {
  TLockHold Hold(Lock);
  std::size_t Count = 0;
  for (auto& [Address, Entry] : Entries) {
    if (Entry.Cut || !StalledAt(Entry.Record.LastRequest.load(std::memory_order_relaxed), Now, StalledLimitMs))
      continue;
    ShutdownSocket(Entry.Record.Socket);
    Entry.Cut = true;
    ++Count;
  }
  Closing += Count;
  return Count;
}

bool TConnections::AwaitCutClosed(std::chrono::milliseconds Patience) {
  const auto Deadline = std::chrono::steady_clock::now() + Patience;
  TLockHold Hold(Lock);
  while (Closing != 0)
    if (!Changed.WaitUntil(Lock, Deadline)) return Closing == 0;
  return true;
}

// Resets without closing or forgetting the records: each descriptor stays recorded until its
// session calls Close.
std::size_t TConnections::ResetHeld(uint32_t Address) {
  const auto [First, Last] = Entries.equal_range(Address);
  std::size_t Reset = 0;
  for (auto It = First; It != Last; ++It, ++Reset) ResetConnection(It->second.Record.Socket);
  return Reset;
}

std::size_t TConnections::ResetFrom(uint32_t Address) {
  TLockHold Hold(Lock);
  return ResetHeld(Address);
}

TBanOutcome TConnections::Ban(uint32_t Address) {
  TLockHold Hold(Lock);
  TBanOutcome::TKind Kind = TBanOutcome::TKind::Already;
  if (!Banned(Address)) {
    // A full list returns before any reset. An address that was already banned still has its
    // connections reset.
    if (BanList.size() >= MaxBans) return {TBanOutcome::TKind::ListFull, 0};
    BanList.push_back(Address);
    Kind = TBanOutcome::TKind::Added;
  }
  return {Kind, ResetHeld(Address)};
}

bool TConnections::Unban(uint32_t Address) {
  TLockHold Hold(Lock);
  const auto Found = std::find(BanList.begin(), BanList.end(), Address);
  if (Found == BanList.end()) return false;
  BanList.erase(Found);
  return true;
}

std::vector<uint32_t> TConnections::Bans() {
  TLockHold Hold(Lock);
  return BanList;
}

std::size_t TConnections::Count() {
  TLockHold Hold(Lock);
  return Entries.size();
}

uint32_t TConnections::HeldBy(uint32_t Address) {
  TLockHold Hold(Lock);
  return static_cast<uint32_t>(Entries.count(Address));
}

void TConnections::AwaitNone() {
  TLockHold Hold(Lock);
  while (!Entries.empty()) Changed.Wait(Lock);
}
