// A self-pipe: the handler may only write, and whoever waits polls the pipe's read end, so a stop
// wakes a waiting thread at once and is never lost between a test and a wait.
#include "tools/stop_signal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace {
int StopPipe[2] = {-1, -1};         // written by the handler and RequestStop, polled by waiters
std::atomic<bool> Stopping{false};  // set once, never cleared

void OnStopSignal(int) {
  const int Saved = errno;
  RequestStop();
  errno = Saved;
}
}  // namespace

void CatchStopSignals() {
  if (::pipe2(StopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction Action {};
  Action.sa_handler = OnStopSignal;
  sigemptyset(&Action.sa_mask);
  ::sigaction(SIGINT, &Action, nullptr);
  ::sigaction(SIGTERM, &Action, nullptr);
}

void RequestStop() {
  Stopping.store(true);
  const char Byte = 1;
  // A full pipe already wakes every waiter, so a failed write loses nothing.
  if (StopPipe[1] >= 0 && ::write(StopPipe[1], &Byte, 1) < 0) return;
}

bool StopRequested() { return Stopping.load(); }

bool WaitForStop(int Milliseconds) {
  if (StopRequested()) return true;
  pollfd P{StopPipe[0], POLLIN, 0};
  ::poll(&P, 1, Milliseconds);
  return StopRequested();
}

int StopSignalFd() { return StopPipe[0]; }
