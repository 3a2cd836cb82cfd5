// The protections' counts and lines.
#include "server/protections.h"

#include <utility>

#include "platform/sockets.h"
#include "platform/ticks.h"
#include "server/connection_limits.h"

namespace {
// Addresses kept in the over-cap rates before the old ones are forgotten.
constexpr std::size_t RatesKept = 4096;

// For example, Quantity(1, "connection", "connections") gives "1 connection", and a Count of 32
// gives "32 connections".
std::string Quantity(uint64_t Count, const char* One, const char* Many) {
  return std::to_string(Count) + " " + (Count == 1 ? One : Many);
}

// Whole seconds, truncated: 120000 gives "120 s", and 1500 gives "1 s".
std::string Seconds(uint32_t Ms) { return std::to_string(Ms / 1000) + " s"; }

// The counts are relaxed: none orders any other memory, and Counts reads each one on its own.
void Bump(std::atomic<uint64_t>& Counter, uint64_t By = 1) { Counter.fetch_add(By, std::memory_order_relaxed); }
uint64_t Read(const std::atomic<uint64_t>& Counter) { return Counter.load(std::memory_order_relaxed); }
}  // namespace

std::optional<uint64_t> TLineRate::Event(uint32_t Now, uint64_t By) {
  // By is added before the test, so a line that is due also counts the event that made it due.
  Pending += By;
  // With Period 60000 and a line at tick 1000, events at ticks 30000 and 50000 only add to
  // Pending. An event at tick 61000 has a difference of 60000, which is not below Period, so it
  // says a line with 3.
  if (Said && TickDiff(Now, LastLine) < static_cast<int32_t>(Period)) return std::nullopt;
  Said = true;
  LastLine = Now;
  return std::exchange(Pending, 0);
}

TProtections::TProtections(TProtectionSink LineSink, uint32_t PerAddressCap, uint32_t StalledLimit)
    : Sink(std::move(LineSink)), Cap(PerAddressCap), StalledLimitMs(StalledLimit) {}

TProtectionCounts TProtections::Counts() const {
  return {Read(OverCap), Read(SpareDrains), Read(ThreadLimit), Read(StalledClosed), Read(SendTimeouts)};
}

template <class TRateOf, class TMakeText>
void TProtections::Tell(TProtection Kind, uint64_t By, TRateOf RateOf, TMakeText MakeText) {
  std::optional<uint64_t> Count;
  {
    TLockHold Hold(LinesLock);
    // The tick is read and Event runs under LinesLock, since TLineRate has no lock of its own.
    Count = RateOf(Lines).Event(GetTickCount(), By);
  }
  // With an empty Sink the rate still moves on and resets Pending, so the events of a dropped line
  // are not carried into a later one.
  if (Count && Sink) Sink(Kind, MakeText(*Count));
}

void TProtections::CountOverCap(uint32_t Address) {
  Bump(OverCap);
  auto RateOf = [Address](TLines& L) -> TLineRate& {
    // A hog from ever new addresses must not grow the map without end; forgetting them costs at
    // most one early line each.
    if (L.OverCap.size() >= RatesKept && !L.OverCap.count(Address)) L.OverCap.clear();
    return L.OverCap[Address];
  };
  Tell(TProtection::OverCap, 1, RateOf, [this, Address](uint64_t Count) {
    // The port 0 plays no part here; the sockaddr is built only so that InetNtoa can turn the
    // host-order address into text.
    return OverCapText(InetNtoa(IPv4Address(Address, 0).sin_addr).data(), Cap, Count);
  });
}

void TProtections::CountSpareDrain() {
  Bump(SpareDrains);
  Tell(
      TProtection::DescriptorLimit, 1, [](TLines& L) -> TLineRate& { return L.DescriptorLimit; }, DescriptorLimitText);
}

void TProtections::CountThreadLimit() {
  Bump(ThreadLimit);
  Tell(
      TProtection::ThreadLimit, 1, [](TLines& L) -> TLineRate& { return L.ThreadLimit; }, ThreadLimitText);
}

void TProtections::CountStalledClosed(uint64_t Count) {
  Bump(StalledClosed, Count);
  // By is the whole Count, so one line can report several connections cut in a single round.
  Tell(
      TProtection::StalledClosed, Count, [](TLines& L) -> TLineRate& { return L.Stalled; },
      [this](uint64_t Closed) { return StalledClosedText(Closed, StalledLimitMs); });
}

void TProtections::CountSendTimeout() {
  Bump(SendTimeouts);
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
  // The wording follows Count, so 1 gives "its client" and more give "their clients".
  return "send timed out: " + Quantity(Count, "session", "sessions") + " ended, " +
         (Count == 1 ? "its client" : "their clients") + " read nothing for " + Seconds(TimeoutMs);
}
