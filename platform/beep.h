// The system's alert sound. The core sounds it; the window layer, when present, makes it heard.
#ifndef PLATFORM_BEEP_H
#define PLATFORM_BEEP_H

#include <cstdint>

constexpr uint32_t MB_OK = 0x00000000;
constexpr uint32_t MB_ICONINFORMATION = 0x00000040;

using TBeepSink = void (*)(uint32_t SoundType);

// Sounds the alert of SoundType through the sink in place (none: silent). Thread safe.
void MessageBeep(uint32_t SoundType);

// Puts Sink in place for every later MessageBeep; nullptr for silence. Thread safe.
void SetBeepSink(TBeepSink Sink);

#endif
