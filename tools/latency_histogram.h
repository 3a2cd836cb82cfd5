// Round-trip times counted in buckets that grow with the value (32 to every power of two), so a
// percentile is never more than about 3 % too high, over any range, in a few kilobytes and without
// allocating while a run records.
#ifndef TOOLS_LATENCY_HISTOGRAM_H
#define TOOLS_LATENCY_HISTOGRAM_H

#include <array>
#include <cstdint>

class TLatencyHistogram {
 public:
  // Counts one value (nanoseconds, say). One owner thread.
  void Record(uint64_t Value);
  // Adds every value counted in Other. One owner thread; Other is not written.
  void Merge(const TLatencyHistogram& Other);
  // Forgets every value. One owner thread.
  void Clear();

  // Values counted.
  uint64_t Count() const { return Total; }
  // The largest value counted, exactly; 0 when none.
  uint64_t Max() const { return Largest; }
  // The value below or at which Percent of the values lie (0 < Percent <= 100): the upper edge of its
  // bucket, never above Max. 0 when nothing is counted.
  uint64_t Percentile(double Percent) const;

 private:
  static constexpr int SubBits = 5;
  static constexpr int BucketCount = (64 - SubBits + 1) << SubBits;
  static int BucketOf(uint64_t Value);
  static uint64_t UpperEdge(int Bucket);
  std::array<uint64_t, BucketCount> Buckets{};
  uint64_t Total = 0;
  uint64_t Largest = 0;
};

#endif
