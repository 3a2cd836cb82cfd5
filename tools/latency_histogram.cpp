// Log-linear buckets: values below 32 each have their own; above, the five bits under the highest
// set bit pick one of 32 buckets in that power of two.
#include "tools/latency_histogram.h"

#include <algorithm>
#include <bit>
#include <cmath>

// Value 100: High 6, Top 100 >> 1 = 50, bucket (2 << 5) + 18 = 82. Value 32 lands in bucket 32,
// right after 31, and the largest uint64_t lands in 1919, the last of 1920.
int TLatencyHistogram::BucketOf(uint64_t Value) {
  constexpr uint64_t Sub = uint64_t{1} << SubBits;
  if (Value < Sub) return static_cast<int>(Value);
  const int High = static_cast<int>(std::bit_width(Value)) - 1;
  const uint64_t Top = Value >> (High - SubBits);  // 32 to 63
  return ((High - SubBits + 1) << SubBits) + static_cast<int>(Top - Sub);
}

// Inverse of BucketOf, giving the largest value the bucket holds: bucket 82 has Shift 1 and Top
// 50, so it spans 100 and 101 and returns 101.
uint64_t TLatencyHistogram::UpperEdge(int Bucket) {
  constexpr int Sub = 1 << SubBits;
  if (Bucket < Sub) return static_cast<uint64_t>(Bucket);
  const int Shift = (Bucket >> SubBits) - 1;
  const uint64_t Top = static_cast<uint64_t>(Sub + (Bucket & (Sub - 1)));
  const uint64_t Width = uint64_t{1} << Shift;
  return (Top << Shift) + (Width - 1);
}

void TLatencyHistogram::Record(uint64_t Value) {
  ++Buckets[static_cast<std::size_t>(BucketOf(Value))];
  ++Total;
  Largest = std::max(Largest, Value);
}

void TLatencyHistogram::Merge(const TLatencyHistogram& Other) {
  for (std::size_t I = 0; I < Buckets.size(); ++I) Buckets[I] += Other.Buckets[I];
  Total += Other.Total;
  Largest = std::max(Largest, Other.Largest);
}

// Assigning a default-built histogram zeroes every bucket, Total and Largest.
void TLatencyHistogram::Clear() { *this = TLatencyHistogram(); }

uint64_t TLatencyHistogram::Percentile(double Percent) const {
  if (Total == 0) return 0;
  // Rank is the 1-based position in sorted order: 50 % of 10 values is rank 5, and the clamp lifts
  // a tiny Percent to rank 1.
  const double Wanted = std::ceil(Percent / 100.0 * static_cast<double>(Total));
  const uint64_t Rank = std::clamp<uint64_t>(static_cast<uint64_t>(Wanted), 1, Total);
  uint64_t Seen = 0;
  for (std::size_t I = 0; I < Buckets.size(); ++I) {
    Seen += Buckets[I];
    if (Seen >= Rank) return std::min(UpperEdge(static_cast<int>(I)), Largest);
  }
  return Largest;
}
