// The half of the ticks both systems share: the pin for tests that need exact or wrapped tick
// values. No OS call here.
#include "platform/ticks.h"

#include <atomic>

#include "platform/tick_pin.h"

namespace {
// Bit 32 set means pinned; the low 32 bits are the pinned tick. Written by tests only.
std::atomic<uint64_t> PinnedTick{0};
constexpr uint64_t PinnedFlag = uint64_t{1} << 32;
}  // namespace

bool PinnedTickCount(uint32_t& Tick) {
  const uint64_t Pin = PinnedTick.load(std::memory_order_relaxed);
  if (!(Pin & PinnedFlag)) return false;
  Tick = static_cast<uint32_t>(Pin);
  return true;
}

void PinTickCount(uint32_t Tick) { PinnedTick.store(PinnedFlag | Tick, std::memory_order_relaxed); }

void ReleaseTickCount() { PinnedTick.store(0, std::memory_order_relaxed); }
