// The periodic ticker that drives the beacon: its first tick a period after Start, then one every
// period on schedule from Start, and none after Stop.
#include "supervision/ticker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {
using std::chrono::milliseconds;

TEST(Ticker, FirstTickAfterOnePeriodThenEveryPeriodAndNoneAfterStop) {
  using Clock = std::chrono::steady_clock;
  constexpr milliseconds Period{100};
  std::mutex Lock;
  std::vector<Clock::time_point> Ticks;
  TTicker Ticker(
      Period,
      [&] {
        std::lock_guard<std::mutex> Guard(Lock);
        Ticks.push_back(Clock::now());
      },
      "test-ticker");
  const Clock::time_point Began = Clock::now();
  Ticker.Start();
  for (int Wait = 0; Wait < 200; ++Wait) {
    {
      std::lock_guard<std::mutex> Guard(Lock);
      if (Ticks.size() >= 5) break;
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  Ticker.Stop();
  std::vector<Clock::time_point> Seen;
  {
    std::lock_guard<std::mutex> Guard(Lock);
    Seen = Ticks;
  }
  ASSERT_GE(Seen.size(), 5u);
  EXPECT_GE(Seen[0] - Began, Period);
  // On schedule from the start: the n-th tick never before n periods.
  for (std::size_t I = 0; I < Seen.size(); ++I) EXPECT_GE(Seen[I] - Began, Period * static_cast<int>(I + 1));
  std::this_thread::sleep_for(Period * 3);
  std::lock_guard<std::mutex> Guard(Lock);
  EXPECT_EQ(Ticks.size(), Seen.size()) << "a tick after Stop";
}
}  // namespace
