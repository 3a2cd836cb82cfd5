// Threads: a thread class whose Execute runs on a thread of its own, with a terminate request it
// polls, and a plain thread start for a procedure.
#ifndef PLATFORM_THREAD_H
#define PLATFORM_THREAD_H

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

// A thread object that runs Execute on a thread of its own. It is started by StartThread once it is
// fully constructed, so Execute never runs against a half-built object.
class TThread {
 public:
  explicit TThread(const char* ThreadName);
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Asks the thread to end; Execute sees it through Terminated. Thread safe.
  void Terminate() { TerminateRequested.store(true); }
  // Whether Terminate has been called. Thread safe.
  bool Terminated() const { return TerminateRequested.load(); }
  // Waits until Execute has returned. Not from the thread itself; at most one caller.
  void WaitFor();

 protected:
  virtual void Execute() = 0;

 private:
  template <class T, class... Args>
  friend T* StartThread(Args&&... A);
  template <class T, class... Args>
  friend std::unique_ptr<T> StartOwnedThread(Args&&... A);
  void Start(bool FreeOnTerminate);
  void Run(bool FreeOnTerminate);

  const char* Name;
  std::atomic<bool> TerminateRequested{false};
  std::thread Handle;
};

// Creates a T and starts it; the object deletes itself once Execute returns, so nothing may keep a
// pointer to it that is used after that. Raises std::system_error if no thread can be had.
template <class T, class... Args>
T* StartThread(Args&&... A) {
  auto Owned = std::make_unique<T>(std::forward<Args>(A)...);
  Owned->Start(true);
  return Owned.release();
}

// Creates a T and starts it; the caller owns it and must WaitFor it before destroying it.
template <class T, class... Args>
std::unique_ptr<T> StartOwnedThread(Args&&... A) {
  auto Owned = std::make_unique<T>(std::forward<Args>(A)...);
  Owned->Start(false);
  return Owned;
}

// A plain OS thread running Proc, named ThreadName; join it with JoinThread.
using TThreadHandle = std::thread;
// Raises std::system_error if no thread can be had.
TThreadHandle CreateThread(std::function<void()> Proc, const char* ThreadName);
void JoinThread(TThreadHandle& Handle);

// Names the calling thread for debuggers and top -H (at most 15 characters are kept).
void NameThisThread(const char* ThreadName);

#endif
