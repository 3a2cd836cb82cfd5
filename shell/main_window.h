// The main window: the client list, the Start/Stop button and the name box, and the order in
// which Start and Stop bring the server up and take it down.
//
// What a newcomer meets here: Form1 is the window; ClientsTable is the list widget of the window
// (one row per active slot of the client table, Clients), Panel1 the strip along the bottom that
// holds Button1 (Start/Stop) and Edit1 (the name the beacon announces), and Timer1 the beacon's
// one-second tick. The server's state is what Button1 says: "Start server" while stopped.
#ifndef SHELL_MAIN_WINDOW_H
#define SHELL_MAIN_WINDOW_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/gui/controls.h"
#include "supervision/game_server.h"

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

  // The server below the window. Main thread.
  const TGameServer& Server() const { return GameServer; }

 private:
  void Start();
  void Stop();
  // The rows of one watchdog pass, as they arrive on the main thread.
  void ShowClientRows(TListRows Rows);
  // The listener of start Run could not open the game port: tell the operator, then, if that run
  // still serves, go back to stopped so that the port can be freed and the server started again.
  void ShowServeError(uint32_t Run, const std::string& Message);
  // The window shows none of the protections' lines; its standard error says once that the server
  // ran out of descriptors, for whoever started it from a terminal and wonders why clients were
  // cut. Listener thread.
  void SayDescriptorLimitOnce(TProtection Kind, const std::string& Line);

  std::unique_ptr<TTimer> OwnedTimer;
  std::atomic<bool> SaidDescriptorLimit{false};
  bool Closing = false;  // set by ShutDown; main thread
  TGameServer GameServer;
};

// The window's texts, as the operator sees them.
inline constexpr const char* StartCaption = "Start server";
inline constexpr const char* StopCaption = "Stop server";

#endif
