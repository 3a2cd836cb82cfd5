// The one owner of the running server: the server's core, the socket library, the listener and its
// sessions, and the one watchdog. Front ends (the window, the dedicated server) start and stop
// serving through it and add only their own steps around it.
#ifndef SUPERVISION_GAME_SERVER_H
#define SUPERVISION_GAME_SERVER_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "server/server_core.h"
#include "supervision/watchdog.h"

class TListener;

// The listener's set-up failure (the port taken, say) as the OS error's text, with the number of
// the start it belongs to (see ServingRun). Called on the listener thread.
using TServeErrorSink = std::function<void(uint32_t Run, const std::string& Message)>;

class TGameServer {
 public:
  // Settings make the core (who is told of the table's events and of the protections' lines: each
  // must outlive this); ServeErrors takes the listener's set-up failures until ShutDown returns.
  TGameServer(TCoreSettings Settings, TServeErrorSink ServeErrors);
  ~TGameServer();  // ShutDown
  TGameServer(const TGameServer&) = delete;
  TGameServer& operator=(const TGameServer&) = delete;

  // Brings the game port up: the socket library, then the listener, which opens the port on its
  // own thread. Does not wait for the port, and raises nothing: a listener that cannot be had
  // leaves the port closed until StopServing. Main thread, while not serving.
  void StartServing();
  // Starts the watchdog unless it runs already, with Sink taking every pass's rows (or slots) on the
  // watchdog's thread until ShutDown returns; empty: it only expires. One watchdog for the owner's
  // life, so that no two ever refresh the list at once. Raises std::system_error if no thread can
  // be had. Main thread.
  void StartWatchDog(TClientRowsSink Sink);
  void StartWatchDog(TClientPassSink Sink);
  // Takes the game port down: the listener ended and its socket closed, every connection reset,
  // and every session ended before it returns. The client table and the watchdog stay. Main thread,
  // while serving.
  void StopServing();
  // Whether StartServing has been called more recently than StopServing. Main thread.
  bool Serving() const { return IsServing; }
  // The number of the latest StartServing, counted from 1. Main thread.
  uint32_t ServingRun() const { return Run; }
  // Whether the listener of this run has its port open, waited for up to Patience; false at once if
  // not serving. Main thread.
  bool AwaitListening(std::chrono::milliseconds Patience) const;
  // The watchdog, once StartWatchDog has made it; for tests. Main thread.
  const WatchDogThread* RunningWatchDog() const { return WatchDog.get(); }
  // Stops serving if it serves, and ends the watchdog: nothing is left running. Main thread; once.
  void ShutDown();
  // What the server keeps beyond its table, for the operator's side. Thread safe as its parts are.
  TServerCore& Core() { return ServerCore; }

 private:
  TServerCore ServerCore;
  TServeErrorSink ErrorSink;
  std::unique_ptr<TListener> Listener;       // of the current run; main thread
  std::unique_ptr<WatchDogThread> WatchDog;  // the one watchdog, once started; main thread
  bool IsServing = false;                    // main thread
  uint32_t Run = 0;                          // main thread
};

#endif
