// The protections' lines: the rate at which one kind is said, at exact ticks, and their texts.
#include "server/protections.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "server/connection_limits.h"

namespace {
// One call to Event: the tick it happens at, how many events it brings, and what it must return.
struct TRateStep {
  uint32_t Now;
  uint64_t By;
  std::optional<uint64_t> Said;  // the count of the line said at this event, if any
};

struct TRateCase {
  const char* Name;
  std::vector<TRateStep> Steps;
};

// Every case adds this period to a start tick to reach the exact tick where a line is due again.
const uint32_t Minute = TLineRate::Period;
const TRateCase RateCases[] = {
    {"the first event is said at once", {{1000, 1, 1}}},
    {"events within the minute are held back",
     {{1000, 1, 1}, {1001, 1, std::nullopt}, {1000 + Minute - 1, 1, std::nullopt}}},
    {"the first event a minute on says every one since the last line",
     {{1000, 1, 1}, {2000, 1, std::nullopt}, {3000, 1, std::nullopt}, {1000 + Minute, 1, 3}}},
    {"a long quiet says the next event at once", {{1000, 1, 1}, {1000 + 10 * Minute, 1, 1}}},
    {"several at a time are counted as several", {{5, 12, 12}, {6, 3, std::nullopt}, {5 + Minute, 2, 5}}},
    {"across the wrap of the ticks", {{0xFFFFFFF0u, 1, 1}, {0x10u, 1, std::nullopt}, {0xFFFFFFF0u + Minute, 1, 2}}},
};

// A fresh TLineRate for each case, so held-back counts never carry from one case to the next.
TEST(ProtectionsTest, EachKindIsSaidAtMostOnceAMinuteWithEveryEventCounted) {
  for (const TRateCase& Case : RateCases) {
    TLineRate Rate;
    // Held-back events add up and come out in one count at the first event a full period after the
    // last said line, that event included: 1 + 1 + 1 held, then 3; 12, then 3 + 2 = 5; the wrap
    // case shows the same across the 32-bit turn of the ticks.
    for (const TRateStep& Step : Case.Steps) EXPECT_EQ(Rate.Event(Step.Now, Step.By), Step.Said) << Case.Name;
  }
}

// Each text takes singular or plural from its count (1 connection, 340 connections); the stall
// time is given in ms and printed in whole seconds, so 120000 prints as 120 s.
TEST(ProtectionsTest, TheLinesSayWhatWasDoneAndWhy) {
  EXPECT_EQ(OverCapText("10.0.0.7", MaxConnectionsPerAddress, 1),
            "over the connection cap: 10.0.0.7 holds 32 connections, 1 more closed at once");
  EXPECT_EQ(OverCapText("10.0.0.7", MaxConnectionsPerAddress, 57),
            "over the connection cap: 10.0.0.7 holds 32 connections, 57 more closed at once");
  EXPECT_EQ(DescriptorLimitText(1),
            "at the descriptor limit: 1 waiting connection closed unserved to keep the accept queue moving");
  EXPECT_EQ(DescriptorLimitText(340),
            "at the descriptor limit: 340 waiting connections closed unserved to keep the accept queue moving");
  EXPECT_EQ(ThreadLimitText(2), "at the thread limit: 2 connections closed unserved");
  EXPECT_EQ(StalledClosedText(1, 120000), "stalled: 1 connection closed to make room, no whole request for 120 s");
  EXPECT_EQ(StalledClosedText(12, 2000), "stalled: 12 connections closed to make room, no whole request for 2 s");
  EXPECT_EQ(SendTimeoutText(1, SendTimeout), "send timed out: 1 session ended, its client read nothing for 10 s");
  EXPECT_EQ(SendTimeoutText(3, SendTimeout), "send timed out: 3 sessions ended, their clients read nothing for 10 s");
}
}  // namespace
