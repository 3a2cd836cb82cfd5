// Program start: one copy per user session, then the window until it is closed.
#include "platform/beep.h"
#include "platform/instance_guard.h"
#include "platform/os_error.h"
#include "platform/window/application.h"
#include "shell/main_window.h"

namespace {
constexpr const char* InstanceName = "bc_Server";
constexpr const char* ErrorCaption = "Brindlecart server";  // the caption of every error box
// "Сервер уже запущен!" and "Ошибка", as Windows-1251 bytes.
constexpr const char* AlreadyRunningText = "\xD1\xE5\xF0\xE2\xE5\xF0 \xF3\xE6\xE5 \xE7\xE0\xEF\xF3\xF9\xE5\xED!";
constexpr const char* AlreadyRunningCaption = "\xCE\xF8\xE8\xE1\xEA\xE0";
}  // namespace

int main() {
  CreateMutexA(InstanceName);  // held until the process ends
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    MessageBoxA(nullptr, AlreadyRunningText, AlreadyRunningCaption, MB_OK | MB_ICONINFORMATION);
    return 0;
  }
  TApplication Application;
  Application.Initialize();
  Application.SetTitle(ErrorCaption);
  TForm1 Form1;
  Application.SetMainForm(&Form1);
  Application.Run();
  Form1.ShutDown();
  return 0;
}
