// The application object over Win32; the alert sound is the system's own MessageBeep.
#include "platform/gui/application.h"

#include "platform/beep.h"
#include "platform/gui/controls.h"
#include "platform/gui/top_level.h"
#include "platform/gui/win32/window_calls.h"

void ExitIfNoDisplay(const char*) {}

int MessageBoxA(TControl* Owner, const char* Text, const char* Caption, uint32_t Type) {
  return win32window::ShowBox(Owner ? Owner->Handle() : nullptr, Text, Caption, Type);
}

TWindow* TopLevelOf(TWindow* Window) { return Window->TopLevel(); }

TApplication::TApplication() = default;

TApplication::~TApplication() { SetBeepSink(nullptr); }

void TApplication::Initialize() {
  win32window::SetUp();
  // MessageBeep is thread safe on Windows, so the sound needs no trip to the main thread.
  SetBeepSink(win32window::SoundAlert);
}

void TApplication::SetMainForm(TControl* Form) { MainForm = Form; }

void TApplication::Run() {
  if (MainForm) win32window::RunMessageLoop(MainForm->Handle());
}
