// tankbots: a companion for operators and client developers of the Brindlecart server. Finds
// servers on the LAN, plays bot tanks against one, and shows the field as the server reports it.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "tools/command_line.h"
#include "tools/stop_signal.h"
#include "tools/sub_commands.h"

namespace {
// The options are each command's own: its --help is the one place that lists them.
constexpr const char* Usage = R"(usage: tankbots COMMAND [OPTIONS] [ARGUMENTS]
       tankbots --help | --version

A companion for the Brindlecart server.

commands:
  discover       list the servers announcing themselves on the LAN, and probe them
  play HOST      play bot tanks against a server
  watch HOST     show the field as the server reports it, in a window
  load HOST      measure the server under many clients

"tankbots COMMAND --help" lists the command's options. Ctrl-C ends any command cleanly.
Exit codes: 0 done, 1 a failure named in one line, 2 a usage mistake.
)";

struct TCommand {
  const char* Name;
  int (*Run)(TArguments&);
};
constexpr TCommand Commands[] = {{"discover", RunDiscover}, {"play", RunPlay}, {"watch", RunWatch}, {"load", RunLoad}};

int Dispatch(const std::string& Name, TArguments& Args) {
  for (const TCommand& C : Commands) {
    if (Name != C.Name) continue;
    try {
      return C.Run(Args);
    } catch (const TUsageError& E) {
      std::fprintf(stderr, "tankbots %s: %s (see tankbots %s --help)\n", C.Name, E.what(), C.Name);
      return 2;
    }
  }
  std::fprintf(stderr, "tankbots: unknown command \"%s\" (see tankbots --help)\n", Name.c_str());
  return 2;
}
}  // namespace

int main(int Argc, char** Argv) {
  if (Argc < 2) {
    std::fputs(Usage, stderr);
    return 2;
  }
  if (std::strcmp(Argv[1], "--help") == 0 || std::strcmp(Argv[1], "-h") == 0) {
    std::fputs(Usage, stdout);
    return 0;
  }
  if (std::strcmp(Argv[1], "--version") == 0) {
    std::puts("tankbots " BC_VERSION);
    return 0;
  }
  CatchStopSignals();
  TArguments Args(std::vector<std::string>(Argv + 2, Argv + Argc));
  try {
    return Dispatch(Argv[1], Args);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "tankbots: %s\n", E.what());
    return 1;
  }
}
