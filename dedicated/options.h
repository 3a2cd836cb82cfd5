// The dedicated server's command line.
#ifndef DEDICATED_OPTIONS_H
#define DEDICATED_OPTIONS_H

#include <string>
#include <vector>

struct TOptions {
  enum class TAction { Serve, Help, Version, BadUsage };
  TAction Action = TAction::Serve;
  std::string Name = "Brindlecart test server";  // the window's default name, as UTF-8
  bool Beacon = true;                            // false: --no-beacon, reached by address only
  std::string Problem;                           // BadUsage: what is wrong, one line
};

// Reads the arguments, the program's name first, as UTF-8: [--name TEXT | --name=TEXT] [--no-beacon]
// [--help] [--version].
TOptions ParseOptions(const std::vector<std::string>& Arguments);

// The text --help prints.
const char* UsageText();

#endif
