// A periodic tick on a thread of its own, for a program with no window timer (the dedicated
// server's beacon): Tick runs every Period, the first one Period after Start, and never after Stop.
#ifndef SUPERVISION_TICKER_H
#define SUPERVISION_TICKER_H

#include <chrono>
#include <functional>

#include "platform/lock.h"
#include "platform/thread.h"

class TTicker {
 public:
  TTicker(std::chrono::milliseconds Period, std::function<void()> Tick, const char* ThreadName);
  ~TTicker();  // Stop
  TTicker(const TTicker&) = delete;
  TTicker& operator=(const TTicker&) = delete;

  // Starts the ticking thread. Raises std::system_error if no thread can be had. Once.
  void Start();
  // Ends the ticking: a tick under way is finished first, and none comes after this returns. Not
  // from Tick itself.
  void Stop() EXCLUDES(Lock);

 private:
  using TClock = std::chrono::steady_clock;
  void Run();
  // Waits until Due or a stop: true when the tick is due, false once Stop has been asked for.
  bool AwaitTick(TClock::time_point Due) EXCLUDES(Lock);

  const std::chrono::milliseconds Period;
  const std::function<void()> Tick;
  const char* const Name;
  TLock Lock;
  TCondition Woken;                        // Stopping was set
  bool Stopping GUARDED_BY(Lock) = false;  // set by Stop, read by the ticking thread
  TThreadHandle Thread;
};

#endif
