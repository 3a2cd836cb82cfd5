// The tick pin that tests set (PinTickCount), shared by both sides' GetTickCount.
#ifndef PLATFORM_TICK_PIN_H
#define PLATFORM_TICK_PIN_H

#include <cstdint>

// True, with Tick set, while a test has pinned the tick count. Thread safe.
bool PinnedTickCount(uint32_t& Tick);

#endif
