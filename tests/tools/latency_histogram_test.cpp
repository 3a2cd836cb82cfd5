// The load report's percentiles: exact where buckets are single values, at most one bucket's width
// (1/32) high elsewhere, never above the largest value, and the same after merging as when counted
// in one histogram.
#include "tools/latency_histogram.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>

namespace {
// OneToN records Scale, 2 x Scale, ..., N x Scale once each. The k-th smallest value is therefore
// k x Scale, and percentile P has the true value P/100 x N x Scale. For example, N = 20, Scale = 1
// and P = 90 give 18.
TLatencyHistogram OneToN(uint64_t N, uint64_t Scale) {
  TLatencyHistogram H;
  for (uint64_t V = 1; V <= N; ++V) H.Record(V * Scale);
  return H;
}

TEST(LatencyHistogram, EmptyReportsZero) {
  const TLatencyHistogram H;
  EXPECT_EQ(H.Count(), 0u);
  EXPECT_EQ(H.Percentile(50), 0u);
  EXPECT_EQ(H.Max(), 0u);
}

TEST(LatencyHistogram, SmallValuesAreExact) {
  const TLatencyHistogram H = OneToN(20, 1);
  EXPECT_EQ(H.Percentile(50), 10u);
  EXPECT_EQ(H.Percentile(90), 18u);
  EXPECT_EQ(H.Percentile(100), 20u);
  // 0.1% of 20 values is a rank of 0.02, and the expected answer is the smallest value, 1. So a
  // rank below one still lands on the first recorded value rather than on zero.
  EXPECT_EQ(H.Percentile(0.1), 1u);
}

// Percent, then the true value among 1..100000 (times 1000, microseconds in nanoseconds).
class KnownPercentiles : public ::testing::TestWithParam<std::tuple<double, uint64_t>> {};

TEST_P(KnownPercentiles, WithinOneBucketAbove) {
  // The histogram is static, so its 100000 values are recorded once and every parameter case reads
  // the same one.
  static const TLatencyHistogram H = OneToN(100000, 1000);
  const auto [Percent, True] = GetParam();
  const uint64_t Got = H.Percentile(Percent);
  EXPECT_GE(Got, True * 1000);
  // The allowed excess is one bucket's width. For a true value of 50000000 the answer may be
  // anything from 50000000 up to 51562500.
  EXPECT_LE(static_cast<double>(Got), static_cast<double>(True * 1000) * (1.0 + 1.0 / 32));
}

INSTANTIATE_TEST_SUITE_P(UniformData, KnownPercentiles,
                         ::testing::Values(std::make_tuple(50.0, 50000u), std::make_tuple(90.0, 90000u),
                                           std::make_tuple(99.0, 99000u), std::make_tuple(99.9, 99900u),
                                           std::make_tuple(1.0, 1000u)));

TEST(LatencyHistogram, MaxIsExactAndCapsTheTopPercentile) {
  const TLatencyHistogram H = OneToN(1000, 777);
  EXPECT_EQ(H.Max(), 777000u);
  EXPECT_EQ(H.Percentile(100), 777000u);
  EXPECT_LE(H.Percentile(99.99), 777000u);
}

TEST(LatencyHistogram, OneStallShowsOnlyAtTheTail) {
  TLatencyHistogram H;
  for (int I = 0; I < 999; ++I) H.Record(100000);
  H.Record(50000000);
  // Rank 990 of 1000 falls among the 999 equal values, so only one bucket's excess is allowed: at
  // most 103125. 99.95% of 1000 is rank 999.5, which reaches the single stall. The stall is also
  // the maximum, so it must come back exact.
  EXPECT_LE(H.Percentile(99), 100000u * 33 / 32);
  EXPECT_EQ(H.Percentile(99.95), 50000000u);
  EXPECT_EQ(H.Count(), 1000u);
}

TEST(LatencyHistogram, HugeValuesStayInRange) {
  TLatencyHistogram H;
  H.Record(UINT64_MAX);
  H.Record(uint64_t{1} << 63);
  // Values at the top of the 64-bit range must land in a bucket without wrapping, and the 100th
  // percentile is still capped at the exact maximum.
  EXPECT_EQ(H.Percentile(100), UINT64_MAX);
  EXPECT_GE(H.Percentile(50), uint64_t{1} << 63);
}

TEST(LatencyHistogram, MergeEqualsCountingTogether) {
  TLatencyHistogram Odd, Even, All;
  for (uint64_t V = 1; V <= 5000; ++V) {
    (V % 2 ? Odd : Even).Record(V * 37);
    All.Record(V * 37);
  }
  Odd.Merge(Even);
  EXPECT_EQ(Odd.Count(), All.Count());
  EXPECT_EQ(Odd.Max(), All.Max());
  for (const double P : {10.0, 50.0, 90.0, 99.0, 99.9}) EXPECT_EQ(Odd.Percentile(P), All.Percentile(P)) << P;
  // Clear must bring the histogram back to the empty state, which reports zero.
  Odd.Clear();
  EXPECT_EQ(Odd.Count(), 0u);
  EXPECT_EQ(Odd.Percentile(50), 0u);
}
}  // namespace
