// The table's lock: it spins before it sleeps, and must exclude as a plain mutex does, also with
// more threads than cores and holders that are descheduled while they hold it.
#include "platform/lock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {
TEST(LockTest, ExcludesUnderContentionWithHoldersThatSleep) {
  TLock Lock;
  // A read, a pause and a write that interleave visibly if two holders ever overlap.
  long Total = 0;
  int Inside = 0, MostInside = 0;
  constexpr int Threads = 16, Rounds = 2000;
  std::vector<std::thread> Workers;
  for (int T = 0; T < Threads; ++T)
    Workers.emplace_back([&, T] {
      for (int R = 0; R < Rounds; ++R) {
        TLockHold Hold(Lock);
        const int Now = ++Inside;
        if (Now > MostInside) MostInside = Now;
        const long Seen = Total;
        // Now and then the holder gives up its core, as a preempted holder would.
        if ((R + T) % 97 == 0) std::this_thread::yield();
        Total = Seen + 1;
        --Inside;
      }
    });
  for (std::thread& W : Workers) W.join();
  EXPECT_EQ(Total, static_cast<long>(Threads) * Rounds);
  EXPECT_EQ(MostInside, 1);
}
}  // namespace
