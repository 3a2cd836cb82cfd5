// The registry of live sessions. A session leaves it before it closes its socket, so a cut under
// the registry's lock always meets the session's own socket.
#include "server/live_sessions.h"

#include <cstdlib>
#include <cstring>

#include "platform/ticks.h"

TLiveSessions LiveSessions;

// Only a string made wholly of digits gets to strtoul, so signs, spaces and trailing text fall
// back to Default. A number too long for unsigned long comes back from strtoul as its largest
// value, which is above Longest and so also falls back. For example "90" gives 90000 ms, while
// "0", "" and "86401" give 120000.
uint32_t StalledRequestLimitFrom(const char* Text) {
  constexpr uint32_t Default = static_cast<uint32_t>(StalledRequestLimit.count()) * 1000u;
  constexpr unsigned long Longest = 24ul * 3600ul;  // a day: far inside the ticks' signed range
  if (Text == nullptr || *Text == '\0' || std::strspn(Text, "0123456789") != std::strlen(Text)) return Default;
  char* End = nullptr;
  const unsigned long Seconds = std::strtoul(Text, &End, 10);
  if (Seconds == 0 || Seconds > Longest) return Default;
  return static_cast<uint32_t>(Seconds) * 1000u;
}

uint32_t StalledRequestLimitMs() {
  // A function-local static, so the environment is read once, on the first call, and C++ makes
  // that first initialisation thread safe.
  static const uint32_t Limit = StalledRequestLimitFrom(std::getenv("BC_STALLED_REQUEST_SECONDS"));
  return Limit;
}

bool StalledAt(uint32_t LastRequest, uint32_t Now, uint32_t LimitMs) {
  // Strictly greater: a connection silent for exactly LimitMs is not yet stalled. The largest
  // LimitMs, 86400000, fits in int32_t, so the cast cannot go negative.
  return TickDiff(Now, LastRequest) > static_cast<int32_t>(LimitMs);
}

void TLiveSessions::Add(TSessionWatch* Watch) {
  TLockHold Hold(Lock);
  Entries.emplace(Watch, false);
}

bool TLiveSessions::Remove(TSessionWatch* Watch) {
  TLockHold Hold(Lock);
  const auto Found = Entries.find(Watch);
  if (Found == Entries.end()) return false;
  // The cut flag is handed back so that the caller knows it owes a CutClosed once the socket is
  // closed, which brings Closing back down.
  const bool WasCut = Found->second;
  Entries.erase(Found);
  return WasCut;
}

void TLiveSessions::CutClosed() {
  {
    TLockHold Hold(Lock);
    if (Closing > 0) --Closing;
  }
  Closed.NotifyAll();
}

std::size_t TLiveSessions::CutStalled(uint32_t Now, uint32_t LimitMs, TCut Cut) {
  TLockHold Hold(Lock);
  std::size_t Count = 0;
  for (auto& [Watch, WasCut] : Entries) {
    // A session already cut is skipped, so it is counted into Closing only once, however often the
    // listener calls.
    if (WasCut || !StalledAt(Watch->LastRequest.load(std::memory_order_relaxed), Now, LimitMs)) continue;
    Cut(Watch->Socket);
    WasCut = true;
    ++Count;
  }
  Closing += Count;
  return Count;
}

bool TLiveSessions::AwaitCutClosed(std::chrono::milliseconds Patience) {
  const auto Deadline = std::chrono::steady_clock::now() + Patience;
  TLockHold Hold(Lock);
  while (Closing != 0)
    if (!Closed.WaitUntil(Lock, Deadline)) return Closing == 0;
  return true;
}

std::size_t TLiveSessions::Count() {
  TLockHold Hold(Lock);
  return Entries.size();
}
