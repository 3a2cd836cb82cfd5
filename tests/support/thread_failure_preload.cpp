// Loaded with LD_PRELOAD into the program under test: while the file that BC_FAIL_THREADS_FLAG
// names exists, no thread can be made (pthread_create fails with EAGAIN, as it does when a
// process or user is out of threads). The test creates the file when the failures are to begin.
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern "C" int pthread_create(pthread_t* Thread, const pthread_attr_t* Attributes, void* (*Start)(void*), void* Argument) {
  using TCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto Real = reinterpret_cast<TCreate>(dlsym(RTLD_NEXT, "pthread_create"));
  const char* Flag = std::getenv("BC_FAIL_THREADS_FLAG");
  if (Flag && access(Flag, F_OK) == 0) return EAGAIN;
  return Real(Thread, Attributes, Start, Argument);
}
