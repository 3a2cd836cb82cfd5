// The application object, message boxes and the alert sound, over plain Win32.
#ifndef PLATFORM_WINDOW_WIN32_APPLICATION_H
#define PLATFORM_WINDOW_WIN32_APPLICATION_H

#include <cstdint>
#include <functional>

class TControl;

constexpr uint32_t MB_ICONERROR = 0x00000010;

// Shows a modal box with one OK button (MessageBoxW); Text and Caption are in the 8-bit code page.
// Type picks the icon (MB_ICONINFORMATION or MB_ICONERROR). Returns when the user has closed it.
// Main thread; works before the application object exists, too.
int MessageBoxA(TControl* Owner, const char* Text, const char* Caption, uint32_t Type);

// The Linux build's way out when there is no display to open a window on; Windows always has its
// desktop, so there is nothing to do. Main thread.
void ExitIfNoDisplay(const char* Program);

// Runs Call on the main thread, soon, unless Context's window has been destroyed by then; as an
// event handler (see RunEventHandler). Thread safe: the call is queued and the window is told by
// a posted message.
void RunOnMainThread(TControl* Context, std::function<void()> Call);

// Runs an event handler of Context's window: an error it raises is shown in an error box over that
// window, with the error's text and the application's title, and goes no further. Main thread.
void RunEventHandler(TControl* Context, const std::function<void()>& Handler);

// The application object: the common controls, the main window and its message loop.
class TApplication {
 public:
  TApplication();
  ~TApplication();
  // Sets up the common controls, and makes MessageBeep heard.
  void Initialize();
  // The caption of the boxes that report an error in an event handler; Ansi.
  void SetTitle(const char* Title);
  // Makes Form the main window: closing it ends the message loop.
  void SetMainForm(TControl* Form);
  // Shows the main window and runs the message loop until it is closed.
  void Run();

 private:
  TControl* MainForm = nullptr;
};

#endif
