// Event handlers whose errors end in an error box, and the title of that box: the same on both
// window systems.
#include <exception>
#include <string>

#include "platform/gui/application.h"
#include "platform/gui/top_level.h"

namespace {
std::string Title = "brindlecart-server";  // the application's title; main thread
}

void TApplication::SetTitle(const char* NewTitle) { Title = NewTitle; }

void RunEventHandler(TWindow* Context, const std::function<void()>& Handler) {
  std::string Message;
  try {
    Handler();
    return;
  } catch (const std::exception& Error) {
    Message = Error.what();
  } catch (...) {
    Message = "An unknown error occurred";
  }
  MessageBoxA(Context ? TopLevelOf(Context) : nullptr, Message.c_str(), Title.c_str(), MB_ICONERROR);
}
