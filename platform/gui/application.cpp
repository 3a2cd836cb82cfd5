// Event handlers whose errors end in an error box, and the title of that box: the same on both
// window systems.
#include "platform/gui/application.h"

#include <exception>
#include <string>

#include "platform/gui/controls.h"

namespace {
std::string Title = "brindlecart-server";  // the application's title; main thread
}

void TApplication::SetTitle(const char* NewTitle) { Title = NewTitle; }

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
