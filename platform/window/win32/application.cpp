// The application object over Win32; the alert sound is the system's own MessageBeep.
#include "platform/window/application.h"

#include <exception>
#include <string>

#include "platform/beep.h"
#include "platform/window/controls.h"
#include "platform/window/win32/window_calls.h"

namespace {
constexpr const char* ProgramName = "brindlecart-server";
}

int MessageBoxA(TControl* Owner, const char* Text, const char* Caption, uint32_t Type) {
  return win32window::ShowBox(Owner ? Owner->Handle() : nullptr, Text, Caption, Type);
}

void RunEventHandler(TControl* Context, const std::function<void()>& Handler) {
  std::string Message;
  try {
    Handler();
    return;
  } catch (const std::exception& Error) {
    Message = Error.what();
  } catch (...) {
    Message = "An unknown error occurred";
  }
  TControl* Window = Context ? Context->TopLevel() : nullptr;
  const std::string Caption = Window ? win32window::CaptionOf(Window->Handle()) : std::string(ProgramName);
  MessageBoxA(Window, Message.c_str(), Caption.c_str(), MB_ICONERROR);
}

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
