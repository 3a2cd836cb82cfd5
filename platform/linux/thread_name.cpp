// Thread names on Linux: the kernel keeps 15 characters of each, which debuggers and top -H show.
#include <pthread.h>

#include <cstdio>

#include "platform/thread.h"

void NameThisThread(const char* ThreadName) {
  char Short[16] = {};
  std::snprintf(Short, sizeof Short, "%s", ThreadName);
  pthread_setname_np(pthread_self(), Short);
}
