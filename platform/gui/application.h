// The application object, message boxes, and the calls that reach the main thread: one interface
// over Qt 6 Widgets (platform/gui/qt/) and plain Win32 (platform/gui/win32/).
#ifndef PLATFORM_GUI_APPLICATION_H
#define PLATFORM_GUI_APPLICATION_H

#include <cstdint>
#include <functional>
#include <memory>

class TControl;
class TForm;
struct TNativeApplication;

constexpr uint32_t MB_ICONERROR = 0x00000010;

// Shows a modal box with one OK button over Owner (nullptr: none); Text and Caption are in the 8-bit
// code page. Type picks the icon (MB_ICONINFORMATION or MB_ICONERROR). Returns when the user has
// closed it. Main thread; works before the application object exists, too.
int MessageBoxA(TControl* Owner, const char* Text, const char* Caption, uint32_t Type);

// From now on, a window system that cannot be reached (no desktop session, DISPLAY unset or its
// server gone) ends the process with one line on standard error, "PROGRAM: ...", and exit code 1,
// in place of Qt's advice to reinstall and its abort. Windows always has its desktop: there it does
// nothing. Main thread, before the application object is initialized.
void ExitIfNoDisplay(const char* Program);

// Runs Call on the main thread, soon, unless Context's window has been destroyed by then; as an
// event handler (see RunEventHandler). Thread safe.
void RunOnMainThread(TControl* Context, std::function<void()> Call);

// Runs an event handler of Context's window: an error it raises is shown in an error box over that
// window, with the error's text and the application's title, and goes no further. Main thread.
void RunEventHandler(TControl* Context, const std::function<void()>& Handler);

// The application object: the window system, the main window and its message loop.
class TApplication {
 public:
  TApplication();
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;
  // Sets up the window system, and makes MessageBeep heard.
  void Initialize();
  // The caption of the boxes that report an error in an event handler; Ansi.
  void SetTitle(const char* Title);
  // Makes Form the main window: closing it ends the message loop.
  void SetMainForm(TForm* Form);
  // Shows the main window and runs the message loop until it is closed.
  void Run();

 private:
  std::unique_ptr<TNativeApplication> Part;  // the window system's own application object, if any
  TForm* MainForm = nullptr;
};

#endif
