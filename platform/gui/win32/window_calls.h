// The few Win32 calls that application.cpp needs, under names of their own: application.cpp sets
// the platform's MessageBeep sink and defines MessageBoxA, whose names windows.h also declares, so it
// cannot include windows.h; controls.cpp, which does, implements these.
#ifndef PLATFORM_GUI_WIN32_WINDOW_CALLS_H
#define PLATFORM_GUI_WIN32_WINDOW_CALLS_H

#include <cstdint>
#include <string>
#include <string_view>

namespace win32window {
// MessageBoxW over Owner (nullptr: none) with texts in the 8-bit code page.
int ShowBox(void* Owner, std::string_view Text, std::string_view Caption, uint32_t Type);
// The system's alert sound of Type.
void SoundAlert(uint32_t Type);
// Registers the common controls and the program's window classes.
void SetUp();
// Shows Main and runs the message loop until Main is destroyed.
void RunMessageLoop(void* Main);
}  // namespace win32window

#endif
