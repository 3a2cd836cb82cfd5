// The command line: the server's options (one with a value, one switch, the metrics place, two that
// only ask), or an operator's command word with its argument; anything else is bad usage.
#include "dedicated/options.h"

#include <array>
#include <string_view>

#include "platform/stop_signals.h"
#include "server/wire_format.h"

// Builds the text on the first call only, as a function-local static, so the returned pointer
// stays valid for the rest of the program; the stop signals' names are spliced into the middle
// sentence.
const char* UsageText() {
  static const std::string Text =
      std::string(
          "Usage: brindlecart-dedicated [--name TEXT] [--no-beacon] [--metrics [ADDRESS:]PORT]\n"
          "       brindlecart-dedicated status [--json] | bans [--json] | kick|ban|unban ADDRESS\n"
          "Serves Brindlecart game clients on TCP port 65432 and announces TEXT on the LAN (UDP port 6565)\n"
          "once a second on every network adapter, until ") +
      StopSignalNames +
      ". The log goes to standard error.\n"
      "\n"
      "  --name TEXT      the name announced (default \"Brindlecart test server\")\n"
      "  --no-beacon      announce nothing: clients reach the server by its address alone\n"
      "  --metrics [ADDRESS:]PORT\n"
      "                   serve the counters for Prometheus on http://ADDRESS:PORT/metrics\n"
      "                   (ADDRESS 127.0.0.1 unless given; not the game's ports)\n"
      "  --help           this text\n"
      "  --version        the version\n"
      "\n"
      "Commands to the server running on this machine, through its control socket:\n"
      "  status           the clients, as the window's list shows them, and the counters\n"
      "  bans             the banned addresses\n"
      "  kick ADDRESS     reset every connection from the IPv4 ADDRESS\n"
      "  ban ADDRESS      that, and refuse its new connections until unban or the server's end\n"
      "  unban ADDRESS    accept its connections again\n"
      "  --json           status and bans as JSON\n";
  return Text.c_str();
}

namespace {
// 'Text', in quotes. Appended piece by piece: GCC 12 at -O3 warns of an overlapping copy that cannot
// happen when a short literal is put in front of a temporary string (-Wrestrict).
std::string Quoted(std::string_view Text) {
  std::string Out;
  Out.reserve(Text.size() + 2);
  Out += '\'';
  Out += Text;
  Out += '\'';
  return Out;
}
}  // namespace

bool ParseMetricsPlace(const std::string& Text, TOptions& Options) {
  const std::size_t Colon = Text.rfind(':');
  const std::string PortText = Colon == std::string::npos ? Text : Text.substr(Colon + 1);
  uint32_t Address = LoopbackAddress;
  if (Colon != std::string::npos) {
    // An empty address, as in ":9100", fails here, since ParseIPv4 needs a digit in each part.
    const auto Given = ParseIPv4(std::string_view(Text).substr(0, Colon));
    if (!Given) {
      Options.Problem = "--metrics: " + Quoted(std::string_view(Text).substr(0, Colon)) + " is not an IPv4 address";
      return false;
    }
    Address = *Given;
  }
  uint32_t Port = 0;
  // At most five characters keeps Port below 100000, so the sum cannot overflow. The first
  // non-digit leaves Digits false for the rest, and Port stops growing. Leading zeros pass, so
  // "09100" is 9100, while "70000" is caught by the range test below.
  bool Digits = !PortText.empty() && PortText.size() <= 5;
  for (const char C : PortText) {
    Digits = Digits && C >= '0' && C <= '9';
    if (Digits) Port = Port * 10 + static_cast<uint32_t>(C - '0');
  }
  if (!Digits || Port == 0 || Port > 65535) {
    Options.Problem = "--metrics: " + Quoted(PortText) + " is not a port number (1 to 65535)";
    return false;
  }
  // Refused even though it is in range, as the usage text rules out the game's own ports.
  if (Port == GamePort || Port == BeaconPort) {
    Options.Problem = "--metrics: port " + std::to_string(Port) + " is the game's own";
    return false;
  }
  Options.Metrics = true;
  Options.MetricsAddress = Address;
  Options.MetricsPort = static_cast<uint16_t>(Port);
  return true;
}

namespace {
struct TCommandWord {
  std::string_view Word;
  TRequestKind Kind;
  bool TakesAddress;
};
// Matched against Arguments[1] exactly, so the order of the rows does not matter; TakesAddress
// decides whether --json or an address may follow.
constexpr std::array<TCommandWord, 5> Commands = {{{"status", TRequestKind::Status, false},
                                                   {"bans", TRequestKind::Bans, false},
                                                   {"kick", TRequestKind::Kick, true},
                                                   {"ban", TRequestKind::Ban, true},
                                                   {"unban", TRequestKind::Unban, true}}};

// Takes Options by value so the fields read so far go with it; only Action and Problem change.
TOptions Bad(TOptions Options, std::string Problem) {
  Options.Action = TOptions::TAction::BadUsage;
  Options.Problem = std::move(Problem);
  return Options;
}

// The operator's command at Arguments[1] (Word) and its arguments.
TOptions ParseCommand(const TCommandWord& Word, const std::vector<std::string>& Arguments) {
  TOptions Options;
  Options.Action = TOptions::TAction::Command;
  Options.Request.Kind = Word.Kind;
  bool HaveAddress = false;
  // Starts at index 2, because Arguments[0] is the program's name and Arguments[1] is the command
  // word itself.
  for (std::size_t I = 2; I < Arguments.size(); ++I) {
    const std::string_view Arg = Arguments[I];
    // Help ends the parse at once, so it wins over any argument after it, but an earlier bad
    // argument has already returned.
    if (Arg == "--help" || Arg == "-h") {
      Options.Action = TOptions::TAction::Help;
      return Options;
    }
    // --json is taken only for status and bans, and may repeat; for kick, ban and unban it falls
    // to the last branch. Those commands take the first argument not starting with "-" as the
    // address, and a second one is unexpected.
    if (Arg == "--json" && !Word.TakesAddress) {
      Options.Request.Json = true;
    } else if (Word.TakesAddress && !HaveAddress && !Arg.starts_with("-")) {
      const auto Address = ParseIPv4(Arg);
      if (!Address) return Bad(Options, Quoted(Arg) + " is not an IPv4 address");
      Options.Request.Address = *Address;
      HaveAddress = true;
    } else {
      return Bad(Options, std::string(Word.Word) + ": unexpected argument " + Quoted(Arg));
    }
  }
  if (Word.TakesAddress && !HaveAddress) return Bad(Options, std::string(Word.Word) + " needs an IPv4 address");
  return Options;
}
}  // namespace

// Only Arguments[1] can be a command word. Otherwise the options come in any order: a later --name
// replaces an earlier one, and --help and --version set Action without stopping. So the last of
// them wins, and a bad argument after them still gives BadUsage.
TOptions ParseOptions(const std::vector<std::string>& Arguments) {
  const std::size_t Count = Arguments.size();
  if (Count > 1)
    for (const TCommandWord& Word : Commands)
      if (Word.Word == Arguments[1]) return ParseCommand(Word, Arguments);
  TOptions Options;
  for (std::size_t I = 1; I < Count; ++I) {
    const std::string_view Arg = Arguments[I];
    if (Arg == "--help" || Arg == "-h") {
      Options.Action = TOptions::TAction::Help;
    } else if (Arg == "--version") {
      Options.Action = TOptions::TAction::Version;
    } else if (Arg == "--name") {
      // The next argument is taken as the name whatever it is, so "--name --no-beacon" names the
      // server "--no-beacon".
      if (I + 1 >= Count) return Bad(Options, "--name needs a value");
      Options.Name = Arguments[++I];
    } else if (Arg == "--no-beacon") {
      Options.Beacon = false;
    } else if (Arg.starts_with("--name=")) {
      // Seven characters skip "--name=", so "--name=" alone gives an empty name.
      Options.Name = std::string(Arg.substr(7));
    } else if (Arg == "--metrics" || Arg.starts_with("--metrics=")) {
      std::string Value;
      if (Arg == "--metrics") {
        if (I + 1 >= Count) return Bad(Options, "--metrics needs a port, or an address and a port");
        Value = Arguments[++I];
      } else {
        // Ten characters skip "--metrics="; an empty value then fails as no port number.
        Value = std::string(Arg.substr(10));
      }
      if (!ParseMetricsPlace(Value, Options)) return Bad(Options, Options.Problem);
    } else if (I == 1 && !Arg.starts_with("-")) {
      return Bad(Options, "unknown command " + Quoted(Arg));
    } else {
      return Bad(Options, "unknown argument '" + std::string(Arg) + "'");
    }
  }
  return Options;
}
