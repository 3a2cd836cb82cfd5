// The application object over Win32; the alert sound is the system's own MessageBeep.
#include "platform/window/application.h"

#include <exception>
#include <string>

#include "platform/beep.h"
#include "platform/window/controls.h"
#include "platform/window/win32/window_calls.h"

namespace {
std::string Title = "brindlecart-server";  // the application's title; main thread
}

void ExitIfNoDisplay(const char*) {}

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
  MessageBoxA(Context ? Context->TopLevel() : nullptr, Message.c_str(), Title.c_str(), MB_ICONERROR);
}

TApplication::TApplication() = default;

TApplication::~TApplication() { SetBeepSink(nullptr); }

void TApplication::Initialize() {
  win32window::SetUp();
  // MessageBeep is thread safe on Windows, so the sound needs no trip to the main thread.
  SetBeepSink(win32window::SoundAlert);
}

void TApplication::SetTitle(const char* NewTitle) { Title = NewTitle; }

void TApplication::SetMainForm(TControl* Form) { MainForm = Form; }

void TApplication::Run() {
  if (MainForm) win32window::RunMessageLoop(MainForm->Handle());
}
