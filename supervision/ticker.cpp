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
    TLockHold Hold(Lock);
    Stopping = true;
  }
  Woken.NotifyAll();
  JoinThread(Thread);
}

bool TTicker::AwaitTick(TClock::time_point Due) {
  TLockHold Hold(Lock);
  while (!Stopping)
    if (!Woken.WaitUntil(Lock, Due)) return !Stopping;
  return false;
}

void TTicker::Run() {
  TClock::time_point Next = TClock::now() + Period;
  while (AwaitTick(Next)) {
    Tick();
    Next += Period;
    const TClock::time_point Now = TClock::now();
    while (Next <= Now) Next += Period;
  }
}
