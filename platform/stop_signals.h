// The requests to stop that a program without a window gets from outside: Ctrl-C (SIGINT) and the
// service manager's SIGTERM, taken on a thread of their own instead of ending the process where it
// stands, so that the program can run its own stop steps.
#ifndef PLATFORM_STOP_SIGNALS_H
#define PLATFORM_STOP_SIGNALS_H

#include <functional>

// Keeps the stop signals from ending the process or interrupting any thread, and makes a write to a
// closed pipe (SIGPIPE) a plain failed write. Main thread, first thing, before any other thread
// starts: threads started later inherit it.
void HoldStopSignals();

// OnSignal's arguments: how many stop signals have come so far (1 for the first), and the name of
// the latest ("SIGTERM").
using TStopSignalSink = std::function<void(int Count, const char* Name)>;

// Starts the thread that calls OnSignal for every stop signal from now on. The thread lives until
// the process ends. After HoldStopSignals; once. Raises std::system_error if no thread can be had.
void WatchStopSignals(TStopSignalSink OnSignal);

#endif
