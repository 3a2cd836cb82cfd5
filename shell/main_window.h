// The main window: the client list, the Start/Stop button and the name box, and the order in
// which Start and Stop bring the server up and take it down.
#ifndef SHELL_MAIN_WINDOW_H
#define SHELL_MAIN_WINDOW_H

#include <memory>

#include "platform/window/controls.h"

class WatchDogThread;

class TForm1 : public TForm {
 public:
  TForm1();
  ~TForm1() override;

  TListView* ClientsTable;
  TPanel* Panel1;
  TButton* Button1;
  TEdit* Edit1;
  TTimer* Timer1;

  // Start or Stop, as the caption of Button1 says. Main thread.
  void Button1Click();
  // One beacon tick: announces the text of Edit1. Main thread.
  void Timer1Timer();
  // Takes the server down if it runs and ends the watchdog, so that nothing is left running; from
  // here on no rows reach ClientsTable, not even those already on their way. Main thread, once
  // the message loop has ended; the window is not started again afterwards.
  void ShutDown();

 private:
  void Start();
  void Stop();
  // The rows of one watchdog pass, as they arrive on the main thread.
  void ShowClientRows(TListRows Rows);
  std::unique_ptr<TTimer> OwnedTimer;
  bool Closing = false;  // set by ShutDown; main thread
};

// The window's texts, as the operator sees them.
inline constexpr const char* StartCaption = "Start server";
inline constexpr const char* StopCaption = "Stop server";

// The watchdog started by the first Start; later Starts keep it. Main thread.
extern std::unique_ptr<WatchDogThread> WatchDog;

#endif
