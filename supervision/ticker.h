// A periodic tick on a thread of its own, for a program with no window timer (the dedicated
// server's beacon): Tick runs every Period, the first one Period after Start, and never after Stop.
#ifndef SUPERVISION_TICKER_H
#define SUPERVISION_TICKER_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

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
  void Stop();

 private:
  void Run();

  const std::chrono::milliseconds Period;
  const std::function<void()> Tick;
  const char* const Name;
  std::mutex Lock;
  std::condition_variable Woken;
  bool Stopping = false;  // guarded by Lock
  TThreadHandle Thread;
};

#endif
