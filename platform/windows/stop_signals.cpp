// Windows: the stop signals are the console's control events. The system calls the handler on a
// thread it starts for each event; the handler queues the event for the watching thread, so that
// OnSignal runs on one thread, one event at a time, as on Linux. The system ends the process as
// soon as the handler returns from the console's closing or the shutdown (and at the latest some
// seconds after the event, 5 for the closing), so the handler does not return from those: the
// program ends by itself once its stop steps are done, within that time.
#include "platform/stop_signals.h"

#include <deque>

#include "platform/lock.h"
#include "platform/thread.h"
#include "platform/windows/win32_api.h"

namespace {
// The events come in on the system's threads and are taken on the watching one.
class TEventQueue {
 public:
  void Put(const char* Name) EXCLUDES(Lock) {
    TLockHold Hold(Lock);
    Names.push_back(Name);
    Changed.NotifyAll();
  }
  const char* Take() EXCLUDES(Lock) {
    TLockHold Hold(Lock);
    while (Names.empty()) Changed.Wait(Lock);
    const char* Name = Names.front();
    Names.pop_front();
    return Name;
  }

 private:
  TLock Lock;
  TCondition Changed;
  std::deque<const char*> Names GUARDED_BY(Lock);
};

// Never destroyed: an event may come while the process ends.
TEventQueue& Events = *new TEventQueue;

const char* EventName(uint32_t Event) {
  switch (Event) {
    case win32::CtrlCEvent:
      return "Ctrl+C";
    case win32::CtrlBreakEvent:
      return "Ctrl+Break";
    case win32::CtrlCloseEvent:
      return "the console closing";
    default:
      return "the system shutting down";
  }
}

// A system thread, for every event. A logoff says not whose: a program that runs for the machine
// (started at boot by the Task Scheduler) must outlive every user's logoff, and the user's own
// console programs end with the logon session anyway.
bool OnControlEvent(uint32_t Event) {
  if (Event == win32::CtrlLogoffEvent) return true;
  Events.Put(EventName(Event));
  if (Event == win32::CtrlCloseEvent || Event == win32::CtrlShutdownEvent) {
    for (;;) win32::Pause(60'000);
  }
  return true;
}
}  // namespace

const char* const StopSignalNames = "Ctrl+C, Ctrl+Break or the console's closing";

void HoldStopSignals() { win32::HandleConsoleControl(OnControlEvent); }

void WatchStopSignals(TStopSignalSink OnSignal) {
  TThreadHandle Watcher = CreateThread(
      [OnSignal = std::move(OnSignal)] {
        for (int Count = 1;; ++Count) OnSignal(Count, Events.Take());
      },
      "bc-signals");
  Watcher.detach();
}
