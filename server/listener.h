// The listener: accepts game clients on GamePort and starts a session for each.
#ifndef SERVER_LISTENER_H
#define SERVER_LISTENER_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/sockets.h"
#include "platform/thread.h"

// Where the listener's set-up failure goes, as the OS error's text. Called on the listener thread.
using TListenErrorSink = std::function<void(const std::string& Message)>;

// How long the listener waits after a failed accept before the next one, in ms.
constexpr uint32_t AcceptRetryPause = 100;

// How long the listener waits, at the descriptor or thread limit, for the stalled connections it
// has cut to be closed before it takes the next connection.
constexpr std::chrono::milliseconds CutClosePatience{1000};

class TServerCore;
struct TConnection;

// One listener at a time: Start opens the game port on a thread of its own, Stop closes it.
class TListener {
 public:
  // Core takes each accepted connection's record, and lives longer than this listener.
  TListener(TServerCore& Core, TListenErrorSink OnSetUpError);
  ~TListener();  // stops a listener still running
  TListener(const TListener&) = delete;
  TListener& operator=(const TListener&) = delete;

  // Sets ServerRunning and starts the listener thread; the listening socket is opened there, and
  // Start does not wait for it. A thread that cannot be had goes unreported: the port then stays
  // closed until Stop. Main thread.
  void Start();
  // Clears ServerRunning, makes the pending accept fail, waits until the listener has left its loop,
  // then closes the listening socket. Does nothing if not started. Main thread.
  void Stop();

 private:
  void ListenProc();
  void SetUpListening();
  void AcceptLoop();
  // A failed accept: at once again, after a pause, or, out of descriptors, room made for the
  // connection that waits or that connection turned away.
  void AcceptFailed(TSocket Listening, uint32_t Code);
  // Serves an accepted connection, unless its address is banned or over its cap, and beeps.
  void Take(TSocket Accepted);
  // The connection's record, its peer's address read here once; nullptr, and the connection closed
  // (and counted if over the cap), if it is turned away.
  TConnection* Admit(TSocket Accepted);
  // Starts the connection's session; for want of a thread, cuts the stalled connections and tries
  // once more, and closes the connection if that fails too. Whether it is served.
  bool Serve(TConnection& Connection);
  // At the descriptor or thread limit: cuts every stalled connection and waits a while for their
  // sessions to close them. How many were cut.
  std::size_t CutStalledSessions();

  TServerCore& Core;
  TListenErrorSink SetUpErrorSink;
  std::atomic<bool> ServerRunning{false};             // written by the main thread, read by the listener
  std::atomic<TSocket> ServerSocket{INVALID_SOCKET};  // stored by the listener, closed by Stop
  TThreadHandle ServerThread;                         // the listener of the latest Start; main thread
};

#endif
