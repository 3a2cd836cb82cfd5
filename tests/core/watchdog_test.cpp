// The watchdog: one pass at exact ticks (expiry at the time-out, slot order, the texts of each
// column), and the thread's loop of pass and pause up to a request to terminate.
#include "supervision/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "allocations.h"
#include "platform/ticks.h"
#include "server/exchange.h"

namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int LatencyColumn = 6;  // in SubItems
constexpr int TankDColumn = 2;
constexpr int BulletDColumn = 5;

// The nine texts of a row, caption first.
std::vector<std::string> Texts(const TListRow& Row) {
  std::vector<std::string> All{Row.Caption};
  All.insert(All.end(), Row.SubItems.begin(), Row.SubItems.end());
  return All;
}

std::vector<std::string> Captions(const TListRows& Rows) {
  std::vector<std::string> All;
  for (const TListRow& Row : Rows) All.push_back(Row.Caption);
  return All;
}

// A watchdog that is never started: the test runs its passes itself, at pinned ticks, and keeps
// the rows that each pass hands over.
class WatchDogPassTest : public ::testing::Test {
 protected:
  void TearDown() override { ReleaseTickCount(); }

  void Store(const std::string& Address, const TTankState& State, uint32_t Tick) {
    PinTickCount(Tick);
    TLockHold Hold(ClientsLock);
    Table.StoreState(Address, State);
  }
  // One exchange as a session runs it, hit pass included.
  void Exchange(const std::string& Address, const TTankState& State, uint32_t Tick) {
    PinTickCount(Tick);
    uint8_t Request[TankStateSize];
    uint8_t Reply[MaxReplySize];
    EncodeTankState(State, Request);
    ServeRequest(Table, Address, Request, Reply);
  }
  // The rows of one pass run at Tick.
  TListRows Pass(uint32_t Tick) {
    PinTickCount(Tick);
    const std::size_t Before = Handed.size();
    Dog.UpdateClients();
    EXPECT_EQ(Handed.size(), Before + 1) << "a pass hands its rows exactly once";
    return Handed.empty() ? TListRows{} : Handed.back();
  }

  TClientSlots Table;  // a fresh, empty table for each case
  std::vector<TListRows> Handed;
  WatchDogThread Dog{Table, [this](TListRows Rows) { Handed.push_back(std::move(Rows)); }};
};

const TTankState AnyState{1, 2, 3, 4, 'T', ' '};

// A slot stored at one tick and passed over at another: listed with this Latency, or freed.
struct TAgeCase {
  const char* Name;
  uint32_t Stored;
  uint32_t PassedAt;
  std::optional<std::string> Latency;  // nothing: freed by the pass and not listed
};
void PrintTo(const TAgeCase& Case, std::ostream* Out) { *Out << Case.Name; }

class WatchDogAgeTest : public WatchDogPassTest, public ::testing::WithParamInterface<TAgeCase> {};

TEST_P(WatchDogAgeTest, SlotIsListedWithItsAgeUpToTheTimeOutAndFreedBeyondIt) {
  const TAgeCase& Case = GetParam();
  Store("10.0.0.1", AnyState, Case.Stored);
  const TListRows Rows = Pass(Case.PassedAt);
  if (!Case.Latency) {
    EXPECT_TRUE(Rows.empty());
    TLockHold Hold(ClientsLock);
    EXPECT_EQ(CountActive(), 0) << "a slot that is not listed must be free";
    return;
  }
  ASSERT_EQ(Rows.size(), 1u);
  EXPECT_EQ(Rows[0].Caption, "10.0.0.1");
  EXPECT_EQ(Rows[0].SubItems[LatencyColumn], *Case.Latency);
}

INSTANTIATE_TEST_SUITE_P(Ages, WatchDogAgeTest,
                         ::testing::Values(TAgeCase{"Fresh", 70000, 70000, "0"}, TAgeCase{"OneMs", 70000, 70001, "1"},
                                           TAgeCase{"JustBelowTimeOut", 70000, 70999, "999"},
                                           TAgeCase{"AtTimeOut", 70000, 71000, "1000"},
                                           TAgeCase{"JustPastTimeOut", 70000, 71001, std::nullopt},
                                           TAgeCase{"LongSilent", 70000, 200000, std::nullopt},
                                           TAgeCase{"AcrossTheTickWrap", 0xFFFFFF9Cu, 200, "300"},
                                           TAgeCase{"PastTimeOutAcrossTheWrap", 0xFFFFFF9Cu, 901, std::nullopt}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(WatchDogPassTest, NoRowEverShowsALatencyAboveTheTimeOutOrBelowZero) {
  // Slot I stored at StoredAt(I), passes every 50 ms: the slots' ages sweep across the time-out.
  const auto StoredAt = [](int I) { return 80000u + 7u * static_cast<uint32_t>(I); };
  for (int I = 0; I < MaxClients; ++I) Store("10.1.0." + std::to_string(I), AnyState, StoredAt(I));
  for (uint32_t Now = StoredAt(MaxClients - 1); Now <= 82600; Now += 50) {
    std::vector<std::string> Expected;
    for (int I = 0; I < MaxClients; ++I)
      if (Now - StoredAt(I) <= 1000) Expected.push_back(std::to_string(Now - StoredAt(I)));
    std::vector<std::string> Shown;
    for (const TListRow& Row : Pass(Now)) {
      Shown.push_back(Row.SubItems[LatencyColumn]);
      const int Latency = std::stoi(Row.SubItems[LatencyColumn]);
      EXPECT_GE(Latency, 0) << Row.Caption << " at tick " << Now;
      EXPECT_LE(Latency, 1000) << Row.Caption << " at tick " << Now;
    }
    EXPECT_EQ(Shown, Expected) << "at tick " << Now;
  }
  EXPECT_TRUE(Pass(83000).empty());
}

TEST_F(WatchDogPassTest, EmptyTableGivesAnEmptyListOnEveryPass) {
  EXPECT_TRUE(Pass(1000).empty());
  EXPECT_TRUE(Pass(1200).empty());
  EXPECT_EQ(Handed.size(), 2u) << "every pass hands its rows, changed or not";
}

TEST_F(WatchDogPassTest, RowsComeInSlotOrderAndAClaimedFreedSlotKeepsItsPlace) {
  Store("10.0.0.9", AnyState, 90000);
  Store("10.0.0.1", AnyState, 90000);
  Store("10.0.0.5", AnyState, 90000);
  EXPECT_EQ(Captions(Pass(90100)), (std::vector<std::string>{"10.0.0.9", "10.0.0.1", "10.0.0.5"}));
  Store("10.0.0.9", AnyState, 90900);
  Store("10.0.0.5", AnyState, 90900);
  EXPECT_EQ(Captions(Pass(91001)), (std::vector<std::string>{"10.0.0.9", "10.0.0.5"}));
  Store("10.0.0.7", TTankState{-3, 4, 5, -6, 'N', 'b'}, 91100);
  const TListRows Rows = Pass(91200);
  ASSERT_EQ(Captions(Rows), (std::vector<std::string>{"10.0.0.9", "10.0.0.7", "10.0.0.5"}));
  EXPECT_EQ(Texts(Rows[1]), (std::vector<std::string>{"10.0.0.7", "-3", "4", "N", "5", "-6", "b", "100", "91100"}))
      << "the claimed slot shows its new client and this pass's Latency, not the former client's";
}

TEST_F(WatchDogPassTest, HitMarksShowUntilTheNextStates) {
  const TTankState Target{100, 100, -500, -500, 'T', ' '};
  const TTankState Shooter{300, 300, 110, 120, 'S', '*'};  // the bullet is in the target's box
  Exchange("10.0.0.1", Target, 95000);
  Exchange("10.0.0.2", Shooter, 95010);
  const TListRows Hit = Pass(95100);
  ASSERT_EQ(Hit.size(), 2u);
  EXPECT_EQ(Hit[0].SubItems[TankDColumn], "E");
  EXPECT_EQ(Hit[0].SubItems[BulletDColumn], " ");
  EXPECT_EQ(Hit[1].SubItems[TankDColumn], "S");
  EXPECT_EQ(Hit[1].SubItems[BulletDColumn], " ") << "the bullet that hit is used up";
  EXPECT_EQ(Pass(95300)[0].SubItems[TankDColumn], "E") << "the mark stays until the next state";

  Exchange("10.0.0.1", Target, 95400);
  Exchange("10.0.0.2", TTankState{300, 300, 2000, 2000, 'S', '*'}, 95410);
  const TListRows After = Pass(95500);
  ASSERT_EQ(After.size(), 2u);
  EXPECT_EQ(After[0].SubItems[TankDColumn], "T");
  EXPECT_EQ(After[1].SubItems[BulletDColumn], "*");
}

// The dedicated server's watchdog has no one to take the rows: its passes free the silent slots as
// ever, but copy and format nothing, so they make no allocation; a pass with a sink makes them.
TEST_F(WatchDogPassTest, WithoutASinkAPassExpiresButBuildsNoRows) {
  // Even slots stored at 60000, odd ones at 60600: at 61100 the even ones are past the time-out.
  for (int I = 0; I < MaxClients; ++I) Store("10.2.0." + std::to_string(I), AnyState, 60000u + 600u * (I % 2));
  WatchDogThread Headless{Table, TClientRowsSink{}};
  PinTickCount(61100);
  const uint64_t Before = Allocations;
  Headless.UpdateClients();
  const uint64_t Made = Allocations - Before;
  {
    TLockHold Hold(ClientsLock);
    EXPECT_EQ(CountActive(), MaxClients / 2) << "the odd slots stay, the even ones are freed";
    EXPECT_EQ(Clients[0].Active, 0u);
    EXPECT_EQ(Clients[1].Latency, 500);
  }
  if (AllocationsCounted) {
    EXPECT_EQ(Made, 0u) << "a pass with no sink built rows";
    WatchDogThread Listing{Table, [](TListRows) {}};
    const uint64_t Counted = Allocations;
    Listing.UpdateClients();
    EXPECT_GT(Allocations, Counted) << "the count misses the rows a pass with a sink builds";
  }
}

// A state stored at a tick, as its row shows it right away: all nine texts.
struct TTextCase {
  const char* Name;
  TTankState State;
  uint32_t Stored;
  std::vector<std::string> Row;
};
void PrintTo(const TTextCase& Case, std::ostream* Out) { *Out << Case.Name; }

class WatchDogTextTest : public WatchDogPassTest, public ::testing::WithParamInterface<TTextCase> {};

TEST_P(WatchDogTextTest, RowShowsSignedDecimalsAndOneCharacterTexts) {
  const TTextCase& Case = GetParam();
  Store("192.168.100.200", Case.State, Case.Stored);
  const TListRows Rows = Pass(Case.Stored + 25);
  ASSERT_EQ(Rows.size(), 1u);
  EXPECT_EQ(Texts(Rows[0]), Case.Row);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, WatchDogTextTest,
    ::testing::Values(TTextCase{"Plain",
                                {12, 345, 6789, 0, 'A', 'z'},
                                1000,
                                {"192.168.100.200", "12", "345", "A", "6789", "0", "z", "25", "1000"}},
                      TTextCase{"NegativeCoordinates",
                                {-1, -32768, -200, -9, 'E', ' '},
                                1000,
                                {"192.168.100.200", "-1", "-32768", "E", "-200", "-9", " ", "25", "1000"}},
                      TTextCase{"LargestCoordinates",
                                {32767, 32767, 32767, 32767, '0', '9'},
                                2147483000u,
                                {"192.168.100.200", "32767", "32767", "0", "32767", "32767", "9", "25", "2147483000"}},
                      TTextCase{"TimestampPast2To31",
                                {0, 0, 0, 0, 'T', ' '},
                                2147483648u,
                                {"192.168.100.200", "0", "0", "T", "0", "0", " ", "25", "-2147483648"}},
                      TTextCase{"TimestampJustBeforeTheWrap",
                                {0, 0, 0, 0, 'T', ' '},
                                0xFFFFFFF0u,
                                {"192.168.100.200", "0", "0", "T", "0", "0", " ", "25", "-16"}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(WatchDogPassTest, SessionsAreNotHeldUpWhileTheRowsAreHandedOver) {
  Store("10.0.0.1", AnyState, 99000);
  std::atomic<bool> Served{false};
  bool ServedDuringHandOver = false;
  WatchDogThread Blocking(Table, [&](TListRows) {
    std::thread([this, &Served] {
      uint8_t Request[TankStateSize];
      uint8_t Reply[MaxReplySize];
      EncodeTankState(AnyState, Request);
      ServeRequest(Table, "10.0.0.2", Request, Reply);
      Served = true;
    }).detach();
    const auto Deadline = Clock::now() + std::chrono::seconds(2);
    while (!Served && Clock::now() < Deadline) std::this_thread::sleep_for(milliseconds(1));
    ServedDuringHandOver = Served;
  });
  Blocking.UpdateClients();
  EXPECT_TRUE(ServedDuringHandOver) << "the table's lock is held while the rows are handed over";
  const auto Deadline = Clock::now() + std::chrono::seconds(5);
  while (!Served && Clock::now() < Deadline) std::this_thread::sleep_for(milliseconds(1));
  ASSERT_TRUE(Served);
}

// The thread's loop. Its sink records each pass and holds one of them until the test lets go.
class WatchDogLoopTest : public ::testing::Test {
 protected:
  TClientSlots Table;

  void Sink(TListRows) {
    std::unique_lock<std::mutex> Guard(Mutex);
    PassStarts.push_back(Clock::now());
    if (PassStarts.size() == HeldPass) {
      Changed.notify_all();
      Changed.wait(Guard, [this] { return LetGo; });
    }
    PassEnds.push_back(Clock::now());
  }
  // Waits, bounded, until the held pass is in the sink.
  bool HeldPassReached() {
    std::unique_lock<std::mutex> Guard(Mutex);
    return Changed.wait_for(Guard, std::chrono::seconds(5), [this] { return PassStarts.size() >= HeldPass; });
  }
  void Release() {
    std::lock_guard<std::mutex> Guard(Mutex);
    LetGo = true;
    Changed.notify_all();
  }

  const std::size_t HeldPass = 2;
  std::mutex Mutex;
  std::condition_variable Changed;
  bool LetGo = false;
  std::vector<Clock::time_point> PassStarts;  // when each pass reached the sink; guarded by Mutex
  std::vector<Clock::time_point> PassEnds;    // when each pass left it; guarded by Mutex
};

TEST_F(WatchDogLoopTest, TerminateDuringAPassEndsTheThreadAfterThatPassAndItsPause) {
  auto Dog = StartOwnedThread<WatchDogThread>(Table, [this](TListRows Rows) { Sink(std::move(Rows)); });
  ASSERT_TRUE(HeldPassReached());
  Dog->Terminate();
  Release();
  auto Ended = std::async(std::launch::async, [&Dog] {
    Dog->WaitFor();
    return Clock::now();
  });
  ASSERT_EQ(Ended.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the thread did not end";
  const Clock::time_point EndedAt = Ended.get();

  std::lock_guard<std::mutex> Guard(Mutex);
  ASSERT_EQ(PassStarts.size(), HeldPass) << "a pass ran after the request to terminate";
  ASSERT_EQ(PassEnds.size(), HeldPass) << "the held pass did not finish";
  EXPECT_GE(EndedAt - PassEnds[1], milliseconds(WatchDogPause)) << "the thread ended before the pause";
  EXPECT_GE(PassStarts[1] - PassEnds[0], milliseconds(WatchDogPause)) << "no pause between passes";
}
}  // namespace

namespace {
// A pass's slots as they are, for the dedicated server's status: each active slot with its values,
// in slot order.
TEST(WatchDogPassSlots, EachActiveSlotComesWithItsNumberAndValues) {
  TClientSlots Table;
  std::vector<TPassedClient> Passed;
  WatchDogThread Dog{Table, TClientPassSink{[&](std::vector<TPassedClient> P) { Passed = std::move(P); }}};
  PinTickCount(90000);
  {
    TLockHold Hold(ClientsLock);
    for (const char* Address : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}) Table.StoreState(Address, AnyState);
  }
  PinTickCount(90500);
  {
    TLockHold Hold(ClientsLock);
    Table.StoreState("10.0.0.2", AnyState);
    Table.StoreState("10.0.0.4", TTankState{-7, 8, 9, 10, 'Q', '*'});
  }
  PinTickCount(91200);  // slots 0 and 2 silent for 1200 ms: freed by this pass
  Dog.UpdateClients();
  ReleaseTickCount();
  ASSERT_EQ(Passed.size(), 2u);
  EXPECT_EQ(Passed[0].Slot, 1);
  EXPECT_EQ(Passed[0].Record.ClientIP.Text(), "10.0.0.2");
  EXPECT_EQ(Passed[1].Slot, 3);
  EXPECT_EQ(Passed[1].Record.ClientIP.Text(), "10.0.0.4");
  EXPECT_EQ(SlotState(Passed[1].Record), (TTankState{-7, 8, 9, 10, 'Q', '*'}));
  EXPECT_EQ(Passed[1].Record.Latency, 700);
  EXPECT_EQ(Passed[1].Record.LastTimestamp, 90500u);
}
}  // namespace
