// Millisecond ticks: the 32-bit count since boot that every time in the server is taken from.
#ifndef PLATFORM_TICKS_H
#define PLATFORM_TICKS_H

#include <cstdint>
#include <ctime>

// The milliseconds since the system started, in 32 bits: wraps to 0 after 2^32 ms. Thread safe.
uint32_t GetTickCount();

// The time from Then to Now with 32-bit wrap-around, read as a signed number. Thread safe.
constexpr int32_t TickDiff(uint32_t Now, uint32_t Then) { return static_cast<int32_t>(Now - Then); }

// Pauses the calling thread for Milliseconds; 0 yields the processor once.
void Sleep(uint32_t Milliseconds);

// The calendar time of Seconds in the machine's time zone. Thread safe.
std::tm LocalTime(std::time_t Seconds);

// For tests: pins GetTickCount at Tick until it is pinned elsewhere or released. Thread safe.
void PinTickCount(uint32_t Tick);

// For tests: GetTickCount follows the system's clock again.
void ReleaseTickCount();

#endif
