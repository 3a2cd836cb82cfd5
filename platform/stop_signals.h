// The requests to stop that a program without a window gets from outside, taken on a thread of their
// own instead of ending the process where it stands, so that the program can run its own stop steps.
// Linux: Ctrl-C (SIGINT) and the service manager's SIGTERM. Windows: the console's control events,
// Ctrl+C, Ctrl+Break, the console closed and the system shutting down; the last two let the process
// live only some seconds more (5 for the closing), so the stop steps must end within that.
#ifndef PLATFORM_STOP_SIGNALS_H
#define PLATFORM_STOP_SIGNALS_H

#include <functional>

// The stop signals as a sentence names them: "SIGINT or SIGTERM".
extern const char* const StopSignalNames;

// Keeps the stop signals from ending the process or interrupting any thread, and makes a write to a
// closed pipe (SIGPIPE) a plain failed write; on Windows, takes Ctrl+C back if the process was
// started with it ignored. Main thread, first thing, before any other thread starts: threads started
// later inherit it.
void HoldStopSignals();

// OnSignal's arguments: how many stop signals have come so far (1 for the first), and the name of
// the latest ("SIGTERM"; "Ctrl+C" on Windows).
using TStopSignalSink = std::function<void(int Count, const char* Name)>;

// Starts the thread that calls OnSignal for every stop signal from now on. The thread lives until
// the process ends. After HoldStopSignals; once. Raises std::system_error if no thread can be had.
void WatchStopSignals(TStopSignalSink OnSignal);

#endif
