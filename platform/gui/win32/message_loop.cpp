// The message loop of the Windows program, and the calls that other threads queue for the main
// thread: they wait in one queue, and a posted message tells the window's thread to run them.
#include <algorithm>
#include <deque>
#include <functional>
#include <utility>

#include "platform/gui/application.h"
#include "platform/gui/controls.h"
#include "platform/gui/win32/parts.h"
#include "platform/gui/win32/window_calls.h"
#include "platform/lock.h"

// After the platform's headers, as windows.h defines some of their names (MB_ICONERROR) as macros.
#include <windows.h>

namespace {
constexpr UINT RunQueuedMessage = WM_APP + 1;

// A call from another thread, for the top-level window it was made for.
struct TQueued {
  HWND Window;
  TControl* Context;
  std::function<void()> Call;
};

TLock QueueLock;
std::deque<TQueued> Queue GUARDED_BY(QueueLock);  // the calls not yet run, oldest first

HWND MainWindow = nullptr;  // the window whose end ends the loop; main thread

// Takes out the oldest call queued for Window; false if there is none.
bool TakeQueued(HWND Window, TQueued& Next) EXCLUDES(QueueLock) {
  TLockHold Hold(QueueLock);
  const auto Found =
      std::find_if(Queue.begin(), Queue.end(), [Window](const TQueued& Q) { return Q.Window == Window; });
  if (Found == Queue.end()) return false;
  Next = std::move(*Found);
  Queue.erase(Found);
  return true;
}

// Runs the calls queued for Window, each outside the lock, as an event handler.
void RunQueued(HWND Window) {
  TQueued Next;
  while (TakeQueued(Window, Next)) RunEventHandler(Next.Context, Next.Call);
}
}  // namespace

void RunOnMainThread(TControl* Context, std::function<void()> Call) {
  const HWND Window = static_cast<HWND>(Context->TopLevel()->Native().Window);
  {
    TLockHold Hold(QueueLock);
    Queue.push_back({Window, Context, std::move(Call)});
  }
  ::PostMessageW(Window, RunQueuedMessage, 0, 0);
}

namespace win32window {
void RunMessageLoop(void* Main) {
  MainWindow = static_cast<HWND>(Main);
  ::ShowWindow(MainWindow, SW_SHOWNORMAL);
  ::UpdateWindow(MainWindow);
  MSG Message;
  while (::GetMessageW(&Message, nullptr, 0, 0) > 0) {
    // Tab and Shift+Tab move between the controls, as in a dialog.
    if (::IsWindow(MainWindow) && ::IsDialogMessageW(MainWindow, &Message)) continue;
    ::TranslateMessage(&Message);
    ::DispatchMessageW(&Message);
  }
  MainWindow = nullptr;
}

bool HandleLoopMessage(void* Window, unsigned Message, intptr_t& Result) {
  if (Message == RunQueuedMessage) {
    RunQueued(static_cast<HWND>(Window));
    Result = 0;
    return true;
  }
  if (Message == WM_DESTROY && static_cast<HWND>(Window) == MainWindow) ::PostQuitMessage(0);
  return false;
}

void DropQueued(void* Window) {
  TLockHold Hold(QueueLock);
  Queue.erase(std::remove_if(Queue.begin(), Queue.end(), [Window](const TQueued& Q) { return Q.Window == Window; }),
              Queue.end());
}
}  // namespace win32window
