// The locks over shared state, annotated so that clang's -Wthread-safety checks their use: every
// lock of the program is a TLock, and what it guards is marked GUARDED_BY it.
#ifndef PLATFORM_LOCK_H
#define PLATFORM_LOCK_H

#include <atomic>
#include <chrono>
#include <condition_variable>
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

// Tells the processor that this thread is waiting in a spin, so that it spends less power and leaves
// the core to its other hardware thread meanwhile.
inline void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
  __asm__ __volatile__("yield");
#endif
}

// A mutual exclusion, not recursive, that spins a little before it sleeps. Its holders keep it for
// about a microsecond (one exchange), much less than a waiter's sleep and its wake-up from another
// core cost (two system calls and a cross-core interrupt, dearer still in a virtual machine), so a
// waiter whose holder is running gets it sooner awake. A holder that is not running (preempted, with
// more threads than cores) is waited for asleep once the short spin has failed. A spinning waiter
// only reads while the lock is held, so that its tries do not take the lock's line away from the
// holder, who must write it to let go; the lock has a line of its own, shared with nothing a holder
// works on.
class CAPABILITY("mutex") alignas(64) TLock {
 public:
  void Acquire() ACQUIRE() NO_THREAD_SAFETY_ANALYSIS {
    for (int Try = 0; Try < SpinTries; ++Try) {
      if (!Held.load(std::memory_order_relaxed) && Mutex.try_lock()) {
        Hold();
        return;
      }
      SpinPause();
    }
    Mutex.lock();
    Hold();
  }
  void Release() RELEASE() {
    Held.store(false, std::memory_order_relaxed);
    Mutex.unlock();
  }

 private:
  void Hold() { Held.store(true, std::memory_order_relaxed); }

  static constexpr int SpinTries = 100;  // a few microseconds; glibc's adaptive mutex spins as long
  std::mutex Mutex;
  // Whether the lock is held, as a hint for spinning waiters only: the mutex decides.
  std::atomic<bool> Held{false};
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

// A condition that a thread holding a TLock waits for, and that others announce once they have
// changed what it depends on (under the same lock). A waiter may wake without a notify: it tests its
// condition in a loop, as in `while (!Ready) Changed.Wait(Lock);`.
class TCondition {
 public:
  // Releases L while it waits, and holds it again when it returns.
  void Wait(TLock& L) REQUIRES(L) NO_THREAD_SAFETY_ANALYSIS {
    THeldLock Held{L};
    Changed.wait(Held);
  }
  // As Wait, but returns by Deadline at the latest: false once Deadline has passed.
  bool WaitUntil(TLock& L, std::chrono::steady_clock::time_point Deadline) REQUIRES(L) NO_THREAD_SAFETY_ANALYSIS {
    THeldLock Held{L};
    return Changed.wait_until(Held, Deadline) == std::cv_status::no_timeout;
  }
  // Wakes every waiter. Thread safe; with or without the lock.
  void NotifyAll() { Changed.notify_all(); }

 private:
  // The lock as the standard condition sees it while it waits (BasicLockable).
  struct THeldLock {
    TLock& L;
    void lock() NO_THREAD_SAFETY_ANALYSIS { L.Acquire(); }
    void unlock() NO_THREAD_SAFETY_ANALYSIS { L.Release(); }
  };
  std::condition_variable_any Changed;
};

#endif
