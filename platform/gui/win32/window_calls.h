// The few Win32 calls that application.cpp needs, under names of their own, and the message loop's
// calls for the controls: application.cpp sets the platform's MessageBeep sink and defines
// MessageBoxA, whose names windows.h also declares, so it cannot include windows.h; controls.cpp
// and message_loop.cpp, which do, implement these. Main thread.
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
// Registers the common controls.
void SetUp();
// Shows Main and runs the message loop until Main is destroyed.
void RunMessageLoop(void* Main);
// A message of the loop's own to a form's Window: the calls queued for it are run, and the main
// window's end ends the loop. Returns true and sets Result when the message is handled here.
bool HandleLoopMessage(void* Window, unsigned Message, intptr_t& Result);
// Forgets the calls still queued for Window, which is being destroyed.
void DropQueued(void* Window);
}  // namespace win32window

#endif
