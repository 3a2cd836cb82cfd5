// The listener: accepts game clients on GamePort and starts a session for each.
#ifndef SERVER_LISTENER_H
#define SERVER_LISTENER_H

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/sockets.h"
#include "platform/thread.h"

// Nonzero while the server runs: set before the listener starts, cleared at Stop before the
// listening socket is closed. Written by the main thread, read by the listener.
extern std::atomic<uint32_t> ServerRunning;
// The listening socket: stored by the listener, closed once by CloseServerSocket.
extern std::atomic<TSocket> ServerSocket;
// The listener thread of the latest Start. Main thread.
extern TThreadHandle ServerThread;

// The listener thread's body: set up the listening socket, then accept until ServerRunning is
// cleared. A set-up failure is handed to the listen-error sink as the OS error's text.
void ListenProc();

// Makes the pending accept fail, waits until the listener has left its loop, then closes the
// listening socket. Main thread, after ServerRunning has been cleared.
void CloseServerSocket();

// Where the listener's set-up error goes; nullptr drops it. Called on the listener thread.
using TListenErrorSink = void (*)(const std::string& Message);
void SetListenErrorSink(TListenErrorSink Sink);

// How long the listener waits after a failed accept before the next one, in ms.
constexpr uint32_t AcceptRetryPause = 100;

#endif
