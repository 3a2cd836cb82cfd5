// The application object over Win32; the alert sound is the system's own MessageBeep.
#include "platform/gui/application.h"

#include "platform/beep.h"
#include "platform/gui/controls.h"
#include "platform/gui/win32/parts.h"
#include "platform/gui/win32/window_calls.h"

// Windows has no application object of its own to keep.
struct TNativeApplication {};

void ExitIfNoDisplay(const char*) {}

int MessageBoxA(TControl* Owner, const char* Text, const char* Caption, uint32_t Type) {
  return win32window::ShowBox(Owner ? Owner->Native().Window : nullptr, Text, Caption, Type);
}

TApplication::TApplication() = default;

TApplication::~TApplication() { SetBeepSink(nullptr); }

void TApplication::Initialize() {
  win32window::SetUp();
  // MessageBeep is thread safe on Windows, so the sound needs no trip to the main thread.
  SetBeepSink(win32window::SoundAlert);
}

void TApplication::SetMainForm(TForm* Form) { MainForm = Form; }

void TApplication::Run() {
  if (MainForm) win32window::RunMessageLoop(MainForm->Native().Window);
}
