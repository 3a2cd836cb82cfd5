// The dedicated server's command line: the server's own options, or one of the operator's commands
// that talk to a running server.
#ifndef DEDICATED_OPTIONS_H
#define DEDICATED_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "operator/operator_requests.h"

constexpr uint32_t LoopbackAddress = 0x7F000001u;  // 127.0.0.1

struct TOptions {
  enum class TAction { Serve, Command, Help, Version, BadUsage };
  TAction Action = TAction::Serve;
  std::string Name = "Brindlecart test server";  // the window's default name, as UTF-8
  bool Beacon = true;                            // false: --no-beacon, reached by address only
  bool Metrics = false;                          // --metrics given
  uint32_t MetricsAddress = LoopbackAddress;     // host order
  uint16_t MetricsPort = 0;
  TOperatorRequest Request;  // Command: what to ask the running server
  std::string Problem;       // BadUsage: what is wrong, one line
};

// Reads the arguments, the program's name first, as UTF-8: [--name TEXT | --name=TEXT] [--no-beacon]
// [--metrics [ADDRESS:]PORT] [--help] [--version], or a command: status [--json], bans [--json],
// kick|ban|unban ADDRESS.
TOptions ParseOptions(const std::vector<std::string>& Arguments);

// Reads --metrics' value into Options: an IPv4 address (loopback if none is given) and a port that
// is neither of the game's; false with Problem set otherwise.
bool ParseMetricsPlace(const std::string& Text, TOptions& Options);

// The text --help prints.
const char* UsageText();

#endif
