// The registry of live sessions at exact ticks: which connections count as stalled, the limit
// from the environment's text, and the cut of the stalled ones with the wait for their close.
#include "server/live_sessions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace {
constexpr uint32_t Limit = 120000;

struct TStalledCase {
  const char* Name;
  uint32_t LastRequest;
  uint32_t Now;
  bool Stalled;
};
const TStalledCase StalledCases[] = {
    {"just now", 5000, 5000, false},
    {"a game client's pause", 5000, 5016, false},
    {"a long pause, under the limit", 5000, 5000 + Limit - 1, false},
    {"at the limit", 5000, 5000 + Limit, false},
    {"just past the limit", 5000, 5000 + Limit + 1, true},
    {"long past the limit", 5000, 5000 + 10 * Limit, true},
    {"past the limit across the wrap", 0xFFFFF000u, 0xFFFFF000u + Limit + 1, true},
    {"under the limit across the wrap", 0xFFFFFF00u, 0x100u, false},
    {"a request stored after Now was read", 5001, 5000, false},
};

TEST(LiveSessionsTest, AConnectionIsStalledOnlyPastTheLimit) {
  for (const TStalledCase& Case : StalledCases)
    EXPECT_EQ(StalledAt(Case.LastRequest, Case.Now, Limit), Case.Stalled) << Case.Name;
}

struct TLimitCase {
  const char* Text;
  uint32_t Ms;
};
const TLimitCase LimitCases[] = {
    {nullptr, 120000},
    {"", 120000},
    {"abc", 120000},
    {"12x", 120000},
    {"-5", 120000},
    {" 5", 120000},
    {"0", 120000},
    {"1", 1000},
    {"2", 2000},
    {"300", 300000},
    {"86400", 86400000},
    {"86401", 120000},
    {"99999999999999999999", 120000},
};

TEST(LiveSessionsTest, TheEnvironmentsLimitIsTakenOnlyWhenItIsAWholeNumberOfSeconds) {
  EXPECT_EQ(StalledRequestLimit, std::chrono::seconds(120));
  for (const TLimitCase& Case : LimitCases)
    EXPECT_EQ(StalledRequestLimitFrom(Case.Text), Case.Ms) << (Case.Text ? Case.Text : "unset");
}

// Sockets cut by the registry, in the order it cut them.
std::vector<TSocket> Cut;
void RecordCut(TSocket S) { Cut.push_back(S); }

class LiveSessionsCutTest : public ::testing::Test {
 protected:
  // A session with socket S whose last whole request came at LastRequest.
  TSessionWatch* Session(TSocket S, uint32_t LastRequest) {
    auto Watch = std::make_unique<TSessionWatch>();
    Watch->Socket = S;
    Watch->LastRequest.store(LastRequest);
    Registry.Add(Watch.get());
    Watches.push_back(std::move(Watch));
    return Watches.back().get();
  }
  std::vector<TSocket> CutAt(uint32_t Now) {
    Cut.clear();
    const std::size_t Count = Registry.CutStalled(Now, Limit, RecordCut);
    EXPECT_EQ(Count, Cut.size());
    std::sort(Cut.begin(), Cut.end());
    return Cut;
  }
  TLiveSessions Registry;
  std::vector<std::unique_ptr<TSessionWatch>> Watches;
};

TEST_F(LiveSessionsCutTest, OnlyTheStalledAreCutAndEachOnce) {
  const uint32_t Now = 1000000;
  Session(10, Now - Limit - 1);                    // stalled
  Session(11, Now - 16);                           // exchanges at 60 Hz
  Session(12, Now - 2 * Limit);                    // stalled long since
  TSessionWatch* Late = Session(13, Now - Limit);  // at the limit: not yet
  Session(14, Now);                                // just started
  EXPECT_EQ(CutAt(Now), (std::vector<TSocket>{10, 12}));
  EXPECT_EQ(CutAt(Now), (std::vector<TSocket>{})) << "a session cut already was cut again";
  EXPECT_EQ(CutAt(Now + 1), (std::vector<TSocket>{13}));
  // A request that comes in time keeps a connection from being cut, however long it stalled before.
  Late->LastRequest.store(Now + 1);
  Watches[1]->LastRequest.store(Now + Limit);
  EXPECT_EQ(CutAt(Now + Limit + 1), (std::vector<TSocket>{14}));
  EXPECT_EQ(Registry.Count(), 5u) << "a cut session left the registry before its end";
}

TEST_F(LiveSessionsCutTest, TheListenerWaitsUntilEveryCutSessionHasClosedItsSocket) {
  const uint32_t Now = 1000000;
  TSessionWatch* A = Session(20, 0);
  TSessionWatch* B = Session(21, 0);
  TSessionWatch* Live = Session(22, Now);
  EXPECT_TRUE(Registry.AwaitCutClosed(std::chrono::milliseconds(0))) << "nothing cut, yet something to wait for";
  ASSERT_EQ(CutAt(Now).size(), 2u);
  EXPECT_FALSE(Registry.AwaitCutClosed(std::chrono::milliseconds(0)));
  EXPECT_FALSE(Registry.Remove(Live)) << "a live session was reported cut";
  EXPECT_TRUE(Registry.Remove(A));
  Registry.CutClosed();
  EXPECT_FALSE(Registry.AwaitCutClosed(std::chrono::milliseconds(0))) << "one cut session is still open";
  EXPECT_TRUE(Registry.Remove(B));
  Registry.CutClosed();
  EXPECT_TRUE(Registry.AwaitCutClosed(std::chrono::milliseconds(0)));
  EXPECT_EQ(Registry.Count(), 0u);
  EXPECT_FALSE(Registry.Remove(A)) << "a session removed twice";
}
}  // namespace
