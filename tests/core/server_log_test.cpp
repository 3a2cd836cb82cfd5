// The dedicated server's log: the table's events as the ring takes them (join, leave, hit, each
// exchange counted), with no allocation inside the exchange; a full ring drops and counts; the texts
// of every kind of line; and one turn of the log thread.
#include "supervision/server_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <new>
#include <regex>
#include <string>
#include <vector>

#include "allocations.h"
#include "loopback.h"
#include "platform/ticks.h"
#include "server/exchange.h"

// Every allocation of the test program is counted per thread, so that a test can show that a stretch
// of code on its own thread made none, whatever other threads still do. A sanitizer's runtime brings
// its own operator new, so sanitizer builds (which look for races, not allocations) count nothing.
// The count is allocations.h's, for the other tests that show the same.
#if BC_COUNT_ALLOCATIONS
void* operator new(std::size_t Size) {
  ++Allocations;
  if (void* P = std::malloc(Size ? Size : 1)) return P;
  throw std::bad_alloc();
}
void* operator new[](std::size_t Size) {
  ++Allocations;
  if (void* P = std::malloc(Size ? Size : 1)) return P;
  throw std::bad_alloc();
}
// GCC 12 at -O3 inlines these into their callers and then calls the free() a mismatch for the new
// expression it pairs with, though operator new above got the memory from malloc
// (-Wmismatched-new-delete, a false alarm for replaced allocation functions).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* P) noexcept { std::free(P); }
void operator delete[](void* P) noexcept { std::free(P); }
void operator delete(void* P, std::size_t) noexcept { std::free(P); }
void operator delete[](void* P, std::size_t) noexcept { std::free(P); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

namespace {
using std::chrono::milliseconds;

TClientIP Ip(std::string_view Text) {
  TClientIP Address{};
  Address.Assign(Text);
  return Address;
}

TLogEvent Event(TLogEvent::TKind Kind, std::string_view Address, int Slot, int32_t Number,
                std::string_view Target = "") {
  TLogEvent E;
  E.Kind = Kind;
  E.Address = Ip(Address);
  E.Target = Ip(Target);
  E.Slot = static_cast<uint8_t>(Slot);
  E.Number = Number;
  return E;
}

std::vector<TLogEvent> TakeAll(TEventRing& Ring) {
  std::vector<TLogEvent> All(TEventRing::Capacity * 2);
  All.resize(Ring.Take(All.data(), All.size()));
  return All;
}

TEST(LogTexts, EveryKindOfEvent) {
  struct TCase {
    TLogEvent Event;
    const char* Text;
  };
  const TCase Cases[] = {
      {Event(TLogEvent::TKind::Joined, "127.0.0.2", 0, 1), "joined: 127.0.0.2, slot 0, 1 client now"},
      {Event(TLogEvent::TKind::Joined, "10.1.2.3", 200, 201), "joined: 10.1.2.3, slot 200, 201 clients now"},
      {Event(TLogEvent::TKind::Left, "127.0.0.9", 7, 1004), "left: 127.0.0.9, slot 7, silent 1004 ms"},
      {Event(TLogEvent::TKind::Hit, "127.0.0.2", 0, 0, "127.0.0.3"), "hit: 127.0.0.2 hit 127.0.0.3"},
  };
  for (const TCase& Case : Cases) EXPECT_EQ(EventText(Case.Event), Case.Text);
}

TEST(LogTexts, SummaryAndDropped) {
  using std::chrono::seconds;
  EXPECT_EQ(SummaryText(3, 5012.4, 7, seconds(60)),
            "summary: 3 clients, 5012 exchanges a second, 7 hits in the last minute");
  EXPECT_EQ(SummaryText(1, 0.6, 1, seconds(60)), "summary: 1 client, 1 exchanges a second, 1 hit in the last minute");
  EXPECT_EQ(SummaryText(0, 0, 0, seconds(5)), "summary: 0 clients, 0 exchanges a second, 0 hits in the last 5 s");
  EXPECT_EQ(DroppedText(1), "log fell behind: 1 event dropped");
  EXPECT_EQ(DroppedText(904), "log fell behind: 904 events dropped");
}

class LocalTime : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* Zone = std::getenv("TZ");
    SavedZone = Zone ? Zone : "";
    HadZone = Zone != nullptr;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (HadZone)
      setenv("TZ", SavedZone.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::string SavedZone;
  bool HadZone = false;
};

TEST_F(LocalTime, TimestampsCarryMillisecondsAndOnlyStampedLinesHaveThem) {
  struct TCase {
    int64_t Millis;  // since the epoch
    const char* Stamp;
  };
  const TCase Cases[] = {{0, "1970-01-01 00:00:00.000"},
                         {123, "1970-01-01 00:00:00.123"},
                         {1797433199999, "2026-12-16 14:59:59.999"},
                         {1797433200001, "2026-12-16 15:00:00.001"}};
  for (const TCase& Case : Cases) {
    const TLogClock::time_point When{std::chrono::duration_cast<TLogClock::duration>(milliseconds(Case.Millis))};
    EXPECT_EQ(LocalTimestamp(When), Case.Stamp);
    EXPECT_EQ(LogLine(true, When, "stopped"), std::string(Case.Stamp) + " stopped\n");
    EXPECT_EQ(LogLine(false, When, "stopped"), "stopped\n");
  }
}

TEST(EventRing, DropsWhatDoesNotFitAndCountsItOnce) {
  struct TCase {
    std::size_t Pushed, TakenBetween, PushedAfter;
    std::size_t Taken;  // in all
    uint64_t Dropped;
  };
  constexpr std::size_t N = TEventRing::Capacity;
  const TCase Cases[] = {
      {10, 0, 0, 10, 0},       {N, 0, 0, N, 0}, {N + 904, 0, 0, N, 904}, {N + 1, 100, 100, N + 100, 1},
      {N, N, N + 5, 2 * N, 5}, {0, 0, 3, 3, 0},
  };
  for (const TCase& Case : Cases) {
    TEventRing Ring;
    const TClientIP A = Ip("127.0.0.2"), B = Ip("127.0.0.3");
    uint64_t Dropped = 0;
    std::vector<TLogEvent> Into(2 * N + 10);
    for (std::size_t I = 0; I < Case.Pushed; ++I) Ring.Left(A, static_cast<int>(I % 201), static_cast<int32_t>(I));
    std::size_t Taken = Ring.Take(Into.data(), Case.TakenBetween);
    Dropped += Ring.TakeDropped();
    for (std::size_t I = 0; I < Case.PushedAfter; ++I) Ring.Hit(A, B);
    Taken += Ring.Take(Into.data() + Taken, Into.size() - Taken);
    Dropped += Ring.TakeDropped();
    EXPECT_EQ(Taken, Case.Taken) << Case.Pushed << " pushed";
    EXPECT_EQ(Dropped, Case.Dropped) << Case.Pushed << " pushed";
    EXPECT_EQ(Ring.TakeDropped(), 0u) << "a drop is said once";
    // What was kept is the oldest, in order.
    for (std::size_t I = 0; I < Taken && I < std::min(Case.Pushed, N); ++I) {
      ASSERT_EQ(Into[I].Kind, TLogEvent::TKind::Left);
      ASSERT_EQ(Into[I].Number, static_cast<int32_t>(I));
    }
  }
}

// The ring installed as the table's observer, as the dedicated server does.
class TableWithRing : public ::testing::Test {
 protected:
  void SetUp() override { PinTickCount(100000); }
  void TearDown() override { ReleaseTickCount(); }
  std::size_t Serve(std::string_view Address, const TTankState& State, uint8_t* Reply) {
    const TRequestBytes Request = EncodeRequest(State);
    return ServeRequest(Table, Address, Request.data(), Reply);
  }
  TEventRing Ring;
  TClientSlots Table{&Ring};  // an empty table for each case, its events told to the ring
};

TEST_F(TableWithRing, JoinsHitsAndLeavesAreTakenInOrderWithNoAllocation) {
  static uint8_t Reply[MaxReplySize];
  // 127.0.0.3's tank at (100, 100); 127.0.0.2's bullet inside its box.
  const uint64_t Before = Allocations;
  Serve("127.0.0.3", TTankState{100, 100, 0, 0, 'T', ' '}, Reply);
  Serve("127.0.0.2", TTankState{500, 500, 110, 110, 'T', 'U'}, Reply);
  Serve("127.0.0.3", TTankState{100, 100, 0, 0, 'T', ' '}, Reply);
  PinTickCount(100000 + ClientTimeout + 7);
  {
    TLockHold Hold(ClientsLock);
    Table.ExpireClients();
  }
  if (AllocationsCounted) {
    EXPECT_EQ(Allocations - Before, 0u) << "the exchange and the expiry pass allocated";
    // The count itself works: one allocation is one more.
    const uint64_t Counted = Allocations;
    delete new std::string(100, 'x');
    EXPECT_GT(Allocations, Counted);
  }
  const std::vector<TLogEvent> Taken = TakeAll(Ring);
  std::vector<std::string> Texts;
  for (const TLogEvent& E : Taken) Texts.push_back(EventText(E));
  const std::vector<std::string> Expected = {"joined: 127.0.0.3, slot 0, 1 client now",
                                             "joined: 127.0.0.2, slot 1, 2 clients now", "hit: 127.0.0.2 hit 127.0.0.3",
                                             "left: 127.0.0.3, slot 0, silent 1007 ms",
                                             "left: 127.0.0.2, slot 1, silent 1007 ms"};
  EXPECT_EQ(Texts, Expected);
  EXPECT_EQ(Ring.Exchanges(), 3u);
  EXPECT_EQ(Ring.Hits(), 1u);
  EXPECT_EQ(Ring.Clients(), 0);
}

TEST_F(TableWithRing, AStateFromAClientAlreadyInTheTableIsNoJoin) {
  static uint8_t Reply[MaxReplySize];
  for (int I = 0; I < 5; ++I) Serve("127.0.0.2", TTankState{1, 2, 3, 4, 'T', ' '}, Reply);
  const std::vector<TLogEvent> Taken = TakeAll(Ring);
  ASSERT_EQ(Taken.size(), 1u);
  EXPECT_EQ(Taken[0].Kind, TLogEvent::TKind::Joined);
  EXPECT_EQ(Ring.Exchanges(), 5u);
  EXPECT_EQ(Ring.Clients(), 1);
}

// A sink that keeps every line apart, and how many writes brought them.
struct TLineSink {
  std::vector<std::string> Lines;
  int Writes = 0;
  TLogSink Sink() {
    return [this](std::string_view Out) {
      ++Writes;
      for (std::size_t At; (At = Out.find('\n')) != std::string_view::npos; Out.remove_prefix(At + 1))
        Lines.emplace_back(Out.substr(0, At + 1));
      EXPECT_EQ(Out, "") << "a line cut in two";
    };
  }
};

TEST(ServerLogTurn, WritesSaidLinesEventsDropsAndTheSummaryWhenDueInOneWrite) {
  TLineSink Written;
  std::vector<std::string>& Lines = Written.Lines;
  TServerLog Log(Written.Sink(), false, std::chrono::seconds(60));
  const TLogClock::time_point T0 = TLogClock::now();
  Log.Say("started");
  const TClientIP A = Ip("127.0.0.2"), B = Ip("127.0.0.3");
  for (std::size_t I = 0; I < TEventRing::Capacity + 2; ++I) Log.Events().Hit(A, B);
  Log.WritePending(T0);
  ASSERT_EQ(Lines.size(), TEventRing::Capacity + 2);
  EXPECT_EQ(Lines.front(), "started\n");
  EXPECT_EQ(Lines[1], "hit: 127.0.0.2 hit 127.0.0.3\n");
  EXPECT_EQ(Lines.back(), "log fell behind: 2 events dropped\n");
  EXPECT_EQ(Written.Writes, 1);
  Lines.clear();
  // No summary before its minute; then one over the minute's counts alone.
  for (int I = 0; I < 600; ++I) Log.Events().Exchanged(2);
  Log.WritePending(T0 + std::chrono::seconds(59));
  EXPECT_EQ(Lines, std::vector<std::string>{});
  Log.Events().Hit(A, B);
  Log.WritePending(T0 + std::chrono::seconds(60));
  EXPECT_EQ(Lines, (std::vector<std::string>{"hit: 127.0.0.2 hit 127.0.0.3\n",
                                             "summary: 2 clients, 10 exchanges a second, 1 hit in the last minute\n"}));
}

TEST(ServerLogThread, StopWritesEverythingSaidBeforeItInOrder) {
  TLineSink Written;
  std::vector<std::string>& Lines = Written.Lines;
  TServerLog Log(Written.Sink(), false);
  Log.Start();
  Log.Say("started");
  Log.Events().Joined(Ip("127.0.0.2"), 0, 1);
  Log.Say("stopped");
  EXPECT_TRUE(Log.Stop(milliseconds(10000)));
  EXPECT_EQ(Lines, (std::vector<std::string>{"started\n", "joined: 127.0.0.2, slot 0, 1 client now\n", "stopped\n"}));
}
}  // namespace
