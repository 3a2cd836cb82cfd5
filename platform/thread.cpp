// Threads over std::thread, named, with no exception escaping a thread's entry point.
#include "platform/thread.h"

#include <cstdio>
#include <exception>

namespace {
void ReportEscapedError(const char* ThreadName, const char* What) {
  std::fprintf(stderr, "brindlecart: thread %s ended on an error: %s\n", ThreadName, What);
}
}  // namespace

TThread::TThread(const char* ThreadName) : Name(ThreadName) {}

TThread::~TThread() {
  if (Handle.joinable()) Handle.detach();
}

void TThread::WaitFor() {
  if (Handle.joinable()) Handle.join();
}

void TThread::Start(bool FreeOnTerminate) {
  // A self-freeing thread may be gone before this returns, so its handle is never stored.
  std::thread Started([this, FreeOnTerminate] { Run(FreeOnTerminate); });
  if (FreeOnTerminate)
    Started.detach();
  else
    Handle = std::move(Started);
}

void TThread::Run(bool FreeOnTerminate) {
  NameThisThread(Name);
  try {
    Execute();
  } catch (const std::exception& E) {
    ReportEscapedError(Name, E.what());
  } catch (...) {
    ReportEscapedError(Name, "unknown error");
  }
  if (FreeOnTerminate) delete this;
}

TThreadHandle CreateThread(std::function<void()> Proc, const char* ThreadName) {
  return std::thread([Proc = std::move(Proc), ThreadName] {
    NameThisThread(ThreadName);
    try {
      Proc();
    } catch (const std::exception& E) {
      ReportEscapedError(ThreadName, E.what());
    } catch (...) {
      ReportEscapedError(ThreadName, "unknown error");
    }
  });
}

void JoinThread(TThreadHandle& Handle) {
  if (Handle.joinable()) Handle.join();
}
