// Linux: the stop signals are blocked in every thread and taken with sigwait on the watching
// thread, so OnSignal is an ordinary function on an ordinary thread, free to lock and allocate.
#include "platform/stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include "platform/thread.h"

namespace {
sigset_t StopSignalSet() {
  sigset_t Set;
  sigemptyset(&Set);
  sigaddset(&Set, SIGINT);
  sigaddset(&Set, SIGTERM);
  return Set;
}

const char* SignalName(int Signal) { return Signal == SIGINT ? "SIGINT" : Signal == SIGTERM ? "SIGTERM" : "a signal"; }
}  // namespace

const char* const StopSignalNames = "SIGINT or SIGTERM";

void HoldStopSignals() {
  signal(SIGPIPE, SIG_IGN);
  const sigset_t Set = StopSignalSet();
  pthread_sigmask(SIG_BLOCK, &Set, nullptr);
}

void WatchStopSignals(TStopSignalSink OnSignal) {
  TThreadHandle Watcher = CreateThread(
      [OnSignal = std::move(OnSignal)] {
        const sigset_t Set = StopSignalSet();
        for (int Count = 1;; ++Count) {
          int Signal = 0;
          while (sigwait(&Set, &Signal) != 0) {
          }
          OnSignal(Count, SignalName(Signal));
        }
      },
      "bc-signals");
  Watcher.detach();
}
