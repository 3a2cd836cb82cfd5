// Ticks over the monotonic clock, unless a test has pinned them.
#include "platform/ticks.h"

#include <sched.h>

#include <ctime>

#include "platform/tick_pin.h"

// A pinned count from a test wins; otherwise milliseconds since boot.
uint32_t GetTickCount() {
  uint32_t Pinned = 0;
  if (PinnedTickCount(Pinned)) return Pinned;
  timespec Now{};
  // CLOCK_BOOTTIME keeps counting while the machine is suspended.
  clock_gettime(CLOCK_BOOTTIME, &Now);
  const uint64_t Ms = static_cast<uint64_t>(Now.tv_sec) * 1000u + static_cast<uint64_t>(Now.tv_nsec) / 1000000u;
  // Truncation wraps to 0 every 2^32 ms, about 49.7 days.
  return static_cast<uint32_t>(Ms);
}

void Sleep(uint32_t Milliseconds) {
  // Zero gives up the rest of the time slice instead of sleeping.
  if (Milliseconds == 0) {
    sched_yield();
    return;
  }
  // 2500 becomes 2 s and 500000000 ns.
  timespec Pause{static_cast<time_t>(Milliseconds / 1000), static_cast<long>(Milliseconds % 1000) * 1000000L};
  // An interrupted nanosleep writes the time left into Pause, so the next call sleeps only the
  // rest.
  while (nanosleep(&Pause, &Pause) != 0) {
  }
}

std::tm LocalTime(std::time_t Seconds) {
  std::tm Local{};
  // The reentrant form, since other threads may convert times at once.
  localtime_r(&Seconds, &Local);
  return Local;
}
