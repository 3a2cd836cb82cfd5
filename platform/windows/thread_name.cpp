// Thread names on Windows: the thread's description, which debuggers and Process Explorer show.
#include <string>

#include "platform/thread.h"
#include "platform/windows/win32_api.h"

void NameThisThread(const char* ThreadName) {
  // The names are ASCII, so each character widens as it is.
  const std::string Name(ThreadName);
  win32::NameThread(std::wstring(Name.begin(), Name.end()));
}
