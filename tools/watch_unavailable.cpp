// tankbots watch where tankbots was built without Qt: it says so instead of opening a window.
#include <cstdio>

#include "tools/command_line.h"
#include "tools/sub_commands.h"

int RunWatch(TArguments& Args) {
  if (Args.WantsHelp()) {
    std::fputs(
        "usage: tankbots watch HOST [--seconds S] [--screenshot FILE]\n\nThis tankbots was built without Qt, so it "
        "has no window.\n",
        stdout);
    return 0;
  }
  std::fputs("tankbots watch: this tankbots was built without Qt, so it has no window\n", stderr);
  return 1;
}
