// Linux: arguments and terminals are UTF-8 already, so both pass as they are.
#include "platform/console.h"

#include <cstdio>

std::vector<std::string> ProgramArguments(int Argc, char** Argv) { return {Argv, Argv + Argc}; }

void WriteStandardError(std::string_view Utf8) {
  std::fwrite(Utf8.data(), 1, Utf8.size(), stderr);
  std::fflush(stderr);
}
