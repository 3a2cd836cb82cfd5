// Ticks from the system's own GetTickCount, unless a test has pinned them.
#include "platform/ticks.h"

#include "platform/tick_pin.h"
#include "platform/windows/win32_api.h"

uint32_t GetTickCount() {
  uint32_t Pinned = 0;
  if (PinnedTickCount(Pinned)) return Pinned;
  return win32::TickCount();
}

void Sleep(uint32_t Milliseconds) { win32::Pause(Milliseconds); }

std::tm LocalTime(std::time_t Seconds) {
  std::tm Local{};
  localtime_s(&Local, &Seconds);
  return Local;
}
