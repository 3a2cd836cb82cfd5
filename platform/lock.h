// The lock over shared game state, annotated so that clang's -Wthread-safety checks its use.
#ifndef PLATFORM_LOCK_H
#define PLATFORM_LOCK_H

#include <mutex>

#if defined(__clang__)
#define BC_ATTR(x) __attribute__((x))
#else
#define BC_ATTR(x)
#endif

#define CAPABILITY(x) BC_ATTR(capability(x))
#define SCOPED_CAPABILITY BC_ATTR(scoped_lockable)
#define GUARDED_BY(x) BC_ATTR(guarded_by(x))
#define REQUIRES(...) BC_ATTR(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) BC_ATTR(acquire_capability(__VA_ARGS__))
#define RELEASE(...) BC_ATTR(release_capability(__VA_ARGS__))
#define EXCLUDES(...) BC_ATTR(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS BC_ATTR(no_thread_safety_analysis)

// A plain mutual exclusion; not recursive.
class CAPABILITY("mutex") TLock {
 public:
  void Acquire() ACQUIRE() { Mutex.lock(); }
  void Release() RELEASE() { Mutex.unlock(); }

 private:
  std::mutex Mutex;
};

// Holds a TLock for the life of the scope.
class SCOPED_CAPABILITY TLockHold {
 public:
  explicit TLockHold(TLock& L) ACQUIRE(L) : Held(L) { Held.Acquire(); }
  ~TLockHold() RELEASE() { Held.Release(); }
  TLockHold(const TLockHold&) = delete;
  TLockHold& operator=(const TLockHold&) = delete;

 private:
  TLock& Held;
};

#endif
