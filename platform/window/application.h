// The application object, message boxes and the alert sound, over Qt 6 Widgets.
#ifndef PLATFORM_WINDOW_APPLICATION_H
#define PLATFORM_WINDOW_APPLICATION_H

#if defined(_WIN32)
#include "platform/window/win32/application.h"
#else

#include <cstdint>
#include <functional>
#include <memory>

class QApplication;
class QWidget;

constexpr uint32_t MB_ICONERROR = 0x00000010;

// Shows a modal box with one OK button; Text and Caption are in the 8-bit code page. Type picks the
// icon (MB_ICONINFORMATION or MB_ICONERROR). Returns when the user has closed it. Main thread;
// works before the application object exists, too.
int MessageBoxA(QWidget* Owner, const char* Text, const char* Caption, uint32_t Type);

// From now on, Qt starting without a display it can reach (no desktop session, DISPLAY unset or its
// server gone) ends the process with one line on standard error, "PROGRAM: ...", and exit code 1,
// in place of Qt's advice to reinstall and its abort. Main thread, before the first QApplication.
void ExitIfNoDisplay(const char* Program);

// Makes Qt's painting need no new thread: its helper threads for large paints are one thread, made
// now and kept, so that a window still paints (and shows its boxes) when no thread can be made.
// Main thread, after the QApplication exists; TApplication::Initialize does it.
void KeepPaintingWithoutNewThreads();

// Runs Call on the main thread, soon, unless Context has been destroyed by then; as an event
// handler (see RunEventHandler). Thread safe.
void RunOnMainThread(QWidget* Context, std::function<void()> Call);

// Runs an event handler of Context's window: an error it raises is shown in an error box over that
// window, with the error's text and the application's title, and goes no further. Main thread.
void RunEventHandler(QWidget* Context, const std::function<void()>& Handler);

// The application object: the Qt application, the main window and its message loop.
class TApplication {
 public:
  TApplication();
  ~TApplication();
  // Sets up the window system, and makes MessageBeep heard.
  void Initialize();
  // The caption of the boxes that report an error in an event handler; Ansi.
  void SetTitle(const char* Title);
  // Makes Form the main window.
  void SetMainForm(QWidget* Form);
  // Shows the main window and runs the message loop until it is closed.
  void Run();

 private:
  std::unique_ptr<QApplication> Qt;
  QWidget* MainForm = nullptr;
};

#endif  // _WIN32

#endif
