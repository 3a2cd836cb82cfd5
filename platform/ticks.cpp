// Ticks over the monotonic clock, with a pin for tests that need exact or wrapped tick values.
#include "platform/ticks.h"

#include <sched.h>

#include <atomic>
#include <ctime>

namespace {
// Bit 32 set means pinned; the low 32 bits are the pinned tick. Written by tests only.
std::atomic<uint64_t> PinnedTick{0};
constexpr uint64_t PinnedFlag = uint64_t{1} << 32;
}  // namespace

uint32_t GetTickCount() {
  const uint64_t Pin = PinnedTick.load(std::memory_order_relaxed);
  if (Pin & PinnedFlag) return static_cast<uint32_t>(Pin);
  timespec Now{};
  clock_gettime(CLOCK_BOOTTIME, &Now);
  const uint64_t Ms = static_cast<uint64_t>(Now.tv_sec) * 1000u + static_cast<uint64_t>(Now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(Ms);
}

void Sleep(uint32_t Milliseconds) {
  if (Milliseconds == 0) {
    sched_yield();
    return;
  }
  timespec Pause{static_cast<time_t>(Milliseconds / 1000), static_cast<long>(Milliseconds % 1000) * 1000000L};
  while (nanosleep(&Pause, &Pause) != 0) {
  }
}

void PinTickCount(uint32_t Tick) { PinnedTick.store(PinnedFlag | Tick, std::memory_order_relaxed); }

void ReleaseTickCount() { PinnedTick.store(0, std::memory_order_relaxed); }
