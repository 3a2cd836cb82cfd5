// Ticks from the system's own GetTickCount, with the same pin for tests as on Linux.
#include "platform/ticks.h"

#include <atomic>

#include "platform/windows/win32_api.h"

namespace {
// Bit 32 set means pinned; the low 32 bits are the pinned tick. Written by tests only.
std::atomic<uint64_t> PinnedTick{0};
constexpr uint64_t PinnedFlag = uint64_t{1} << 32;
}  // namespace

uint32_t GetTickCount() {
  const uint64_t Pin = PinnedTick.load(std::memory_order_relaxed);
  if (Pin & PinnedFlag) return static_cast<uint32_t>(Pin);
  return win32::TickCount();
}

void Sleep(uint32_t Milliseconds) { win32::Pause(Milliseconds); }

void PinTickCount(uint32_t Tick) { PinnedTick.store(PinnedFlag | Tick, std::memory_order_relaxed); }

void ReleaseTickCount() { PinnedTick.store(0, std::memory_order_relaxed); }
