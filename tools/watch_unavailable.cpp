// tankbots watch where tankbots was built without Qt: it says so instead of opening a window.
#include <cstdio>

#include "tools/command_line.h"
#include "tools/sub_commands.h"

int RunWatch(TArguments&) {
  std::fputs("tankbots watch: this tankbots was built without Qt, so it has no window\n", stderr);
  return 1;
}
