// The ticker keeps to its schedule from Start: a slow tick shortens the wait before the next one
// instead of pushing every later tick back, and ticks missed altogether are skipped, not bunched.
#include "supervision/ticker.h"

TTicker::TTicker(std::chrono::milliseconds TickPeriod, std::function<void()> OnTick, const char* ThreadName)
    : Period(TickPeriod), Tick(std::move(OnTick)), Name(ThreadName) {}

TTicker::~TTicker() { Stop(); }

void TTicker::Start() {
  Thread = CreateThread([this] { Run(); }, Name);
}

void TTicker::Stop() {
  {
    std::lock_guard<std::mutex> Guard(Lock);
    Stopping = true;
  }
  Woken.notify_all();
  JoinThread(Thread);
}

void TTicker::Run() {
  using Clock = std::chrono::steady_clock;
  Clock::time_point Next = Clock::now() + Period;
  std::unique_lock<std::mutex> Guard(Lock);
  for (;;) {
    if (Woken.wait_until(Guard, Next, [this] { return Stopping; })) return;
    Guard.unlock();
    Tick();
    Guard.lock();
    Next += Period;
    const Clock::time_point Now = Clock::now();
    while (Next <= Now) Next += Period;
  }
}
