// The command line: one option with a value, one switch, two that only ask; anything else is bad
// usage.
#include "dedicated/options.h"

#include <string_view>

#include "platform/stop_signals.h"

const char* UsageText() {
  static const std::string Text =
      std::string(
          "Usage: brindlecart-dedicated [--name TEXT] [--no-beacon]\n"
          "Serves Brindlecart game clients on TCP port 65432 and announces TEXT on the LAN (UDP port 6565)\n"
          "once a second on every network adapter, until ") +
      StopSignalNames +
      ". The log goes to standard error.\n"
      "\n"
      "  --name TEXT  the name announced (default \"Brindlecart test server\")\n"
      "  --no-beacon  announce nothing: clients reach the server by its address alone\n"
      "  --help       this text\n"
      "  --version    the version\n";
  return Text.c_str();
}

TOptions ParseOptions(const std::vector<std::string>& Arguments) {
  TOptions Options;
  auto Bad = [&Options](std::string Problem) {
    Options.Action = TOptions::TAction::BadUsage;
    Options.Problem = std::move(Problem);
    return Options;
  };
  const std::size_t Count = Arguments.size();
  for (std::size_t I = 1; I < Count; ++I) {
    const std::string_view Arg = Arguments[I];
    if (Arg == "--help" || Arg == "-h") {
      Options.Action = TOptions::TAction::Help;
    } else if (Arg == "--version") {
      Options.Action = TOptions::TAction::Version;
    } else if (Arg == "--name") {
      if (I + 1 >= Count) return Bad("--name needs a value");
      Options.Name = Arguments[++I];
    } else if (Arg == "--no-beacon") {
      Options.Beacon = false;
    } else if (Arg.starts_with("--name=")) {
      Options.Name = std::string(Arg.substr(7));
    } else {
      return Bad("unknown argument '" + std::string(Arg) + "'");
    }
  }
  return Options;
}
