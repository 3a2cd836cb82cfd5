// The protections' counts and lines. The counts are atomics, read without a lock; the lines' rates
// and the sink are under a lock of their own, which is released before the sink is called, so no
// lock of the server is held across a log write.
#include "server/protections.h"

#include <atomic>
#include <unordered_map>
#include <utility>

#include "platform/lock.h"
#include "platform/sockets.h"
#include "platform/ticks.h"
#include "server/admission.h"
#include "server/live_sessions.h"
#include "server/session.h"

namespace {
std::atomic<uint64_t> OverCapCount{0}, SpareDrainCount{0}, StalledClosedCount{0}, SendTimeoutCount{0};

// Addresses kept in OverCapRates before the old ones are forgotten.
constexpr std::size_t RatesKept = 4096;

// The lines' state: where they go, and each kind's rate.
struct TLines {
  TProtectionSink Sink;
  std::unordered_map<uint32_t, TLineRate> OverCap;  // by address
  TLineRate DescriptorLimit, ThreadLimit, Stalled, SendTimeout;
};
TLock LinesLock;
TLines Lines GUARDED_BY(LinesLock);

std::string Quantity(uint64_t Count, const char* One, const char* Many) {
  return std::to_string(Count) + " " + (Count == 1 ? One : Many);
}

std::string Seconds(uint32_t Ms) { return std::to_string(Ms / 1000) + " s"; }

// Counts By events against the rate RateOf picks and, if a line is due, hands the sink the text
// MakeText gives for the events since the last line, outside the lock.
template <class TRateOf, class TMakeText>
void Tell(TProtection Kind, uint64_t By, TRateOf RateOf, TMakeText MakeText) EXCLUDES(LinesLock) {
  TProtectionSink Out;
  std::optional<uint64_t> Count;
  {
    TLockHold Hold(LinesLock);
    Count = RateOf(Lines).Event(GetTickCount(), By);
    if (Count && Lines.Sink) Out = Lines.Sink;
  }
  if (Out) Out(Kind, MakeText(*Count));
}

void Bump(std::atomic<uint64_t>& Counter, uint64_t By = 1) { Counter.fetch_add(By, std::memory_order_relaxed); }
}  // namespace

std::optional<uint64_t> TLineRate::Event(uint32_t Now, uint64_t By) {
  Pending += By;
  if (Said && TickDiff(Now, LastLine) < static_cast<int32_t>(Period)) return std::nullopt;
  Said = true;
  LastLine = Now;
  return std::exchange(Pending, 0);
}

TProtectionCounts ProtectionCounts() {
  return {OverCapCount.load(std::memory_order_relaxed), SpareDrainCount.load(std::memory_order_relaxed),
          StalledClosedCount.load(std::memory_order_relaxed), SendTimeoutCount.load(std::memory_order_relaxed)};
}

void SetProtectionSink(TProtectionSink NewSink) {
  TLockHold Hold(LinesLock);
  Lines.Sink = std::move(NewSink);
}

void CountOverCap(uint32_t Address) {
  Bump(OverCapCount);
  auto RateOf = [Address](TLines& L) -> TLineRate& {
    // A hog from ever new addresses must not grow the map without end; forgetting them costs at
    // most one early line each.
    if (L.OverCap.size() >= RatesKept && !L.OverCap.count(Address)) L.OverCap.clear();
    return L.OverCap[Address];
  };
  Tell(TProtection::OverCap, 1, RateOf, [Address](uint64_t Count) {
    in_addr A{};
    A.s_addr = Address;
    return OverCapText(InetNtoa(A).data(), MaxConnectionsPerAddress, Count);
  });
}

void CountSpareDrain() {
  Bump(SpareDrainCount);
  Tell(
      TProtection::DescriptorLimit, 1, [](TLines& L) -> TLineRate& { return L.DescriptorLimit; }, DescriptorLimitText);
}

void CountThreadLimit() {
  Tell(
      TProtection::ThreadLimit, 1, [](TLines& L) -> TLineRate& { return L.ThreadLimit; }, ThreadLimitText);
}

void CountStalledClosed(uint64_t Count) {
  Bump(StalledClosedCount, Count);
  const uint32_t Limit = StalledRequestLimitMs();
  Tell(
      TProtection::StalledClosed, Count, [](TLines& L) -> TLineRate& { return L.Stalled; },
      [Limit](uint64_t Closed) { return StalledClosedText(Closed, Limit); });
}

void CountSendTimeout() {
  Bump(SendTimeoutCount);
  Tell(
      TProtection::SessionTimedOut, 1, [](TLines& L) -> TLineRate& { return L.SendTimeout; },
      [](uint64_t Count) { return SendTimeoutText(Count, SendTimeout); });
}

std::string OverCapText(const std::string& Address, uint32_t Cap, uint64_t Count) {
  return "over the connection cap: " + Address + " holds " + Quantity(Cap, "connection", "connections") + ", " +
         std::to_string(Count) + " more closed at once";
}

std::string DescriptorLimitText(uint64_t Count) {
  return "at the descriptor limit: " + Quantity(Count, "waiting connection", "waiting connections") +
         " closed unserved to keep the accept queue moving";
}

std::string ThreadLimitText(uint64_t Count) {
  return "at the thread limit: " + Quantity(Count, "connection", "connections") + " closed unserved";
}

std::string StalledClosedText(uint64_t Count, uint32_t LimitMs) {
  return "stalled: " + Quantity(Count, "connection", "connections") + " closed to make room, no whole request for " +
         Seconds(LimitMs);
}

std::string SendTimeoutText(uint64_t Count, uint32_t TimeoutMs) {
  return "send timed out: " + Quantity(Count, "session", "sessions") + " ended, " +
         (Count == 1 ? "its client" : "their clients") + " read nothing for " + Seconds(TimeoutMs);
}
