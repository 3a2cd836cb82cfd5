// Ctrl-C (SIGINT) and SIGTERM taken as a request to stop, so that every sub-command can end
// cleanly: threads joined, a last report printed, exit code 0.
#ifndef TOOLS_STOP_SIGNAL_H
#define TOOLS_STOP_SIGNAL_H

// Installs the handlers. Main thread, once, before any other thread starts.
void CatchStopSignals();

// Asks for a stop as the signal would, from any thread (a bot that lost its connection, say).
// Thread safe.
void RequestStop();

// Whether a stop has been asked for. Thread safe.
bool StopRequested();

// Waits up to Milliseconds for a stop request; true if there is one. Thread safe.
bool WaitForStop(int Milliseconds);

// A descriptor that becomes readable once a stop is asked for, to poll beside others. Thread safe.
int StopSignalFd();

#endif
