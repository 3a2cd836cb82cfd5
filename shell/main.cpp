// Program start: one copy per user session, then the window until it is closed. --help and
// --version are answered without a window; every other argument is ignored, as it always was.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/beep.h"
#include "platform/gui/application.h"
#include "platform/instance_guard.h"
#include "platform/os_error.h"
#include "shell/main_window.h"

namespace {
constexpr const char* InstanceName = "bc_Server";
constexpr const char* ErrorCaption = "Brindlecart server";  // the caption of every error box
// "Сервер уже запущен!" and "Ошибка", as Windows-1251 bytes.
constexpr const char* AlreadyRunningText = "\xD1\xE5\xF0\xE2\xE5\xF0 \xF3\xE6\xE5 \xE7\xE0\xEF\xF3\xF9\xE5\xED!";
constexpr const char* AlreadyRunningCaption = "\xCE\xF8\xE8\xE1\xEA\xE0";

constexpr const char* Help = R"(usage: brindlecart-server [--help | --version]

Opens the window of the Brindlecart game server. Type the name to announce and press
"Start server": it then serves game clients on TCP port 65432, decides bullet hits, lists the
connected clients live, and broadcasts its name on UDP port 6565 once a second so that clients on
the LAN can find it. "Stop server" cuts every client off. One copy runs per user session.

It needs a desktop session (a display); without one it says so and exits with 1.

  --help     show this help and exit
  --version  show the version and exit

See also tankbots(1), a companion tool to find, probe, play against and load a server.
)";

}  // namespace

int main(int Argc, char** Argv) {
  for (int I = 1; I < Argc; ++I) {
    if (std::strcmp(Argv[I], "--help") == 0) {
      std::fputs(Help, stdout);
      return 0;
    }
    if (std::strcmp(Argv[I], "--version") == 0) {
      std::puts("brindlecart-server " BC_VERSION);
      return 0;
    }
  }
  ExitIfNoDisplay("brindlecart-server");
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
