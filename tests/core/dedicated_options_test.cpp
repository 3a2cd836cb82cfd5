// The dedicated program's command line: the server's options with --metrics, and the operator's
// commands with their addresses; everything else is bad usage with one line that says why.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dedicated/options.h"

namespace {
// Puts a program name in front, so ParseOptions receives an argv-like vector whose first element
// is skipped, and each test passes only the real arguments.
TOptions Parse(std::vector<std::string> Args) {
  Args.insert(Args.begin(), "brindlecart-dedicated");
  return ParseOptions(Args);
}

TEST(DedicatedOptions, TheServersOwn) {
  // With no arguments at all the program serves, with metrics off.
  const TOptions Plain = Parse({});
  EXPECT_EQ(Plain.Action, TOptions::TAction::Serve);
  EXPECT_FALSE(Plain.Metrics);
  // A bare port after --metrics binds to LoopbackAddress, and --no-beacon turns Beacon off.
  const TOptions Loopback = Parse({"--metrics", "9100", "--no-beacon"});
  EXPECT_EQ(Loopback.Action, TOptions::TAction::Serve);
  EXPECT_TRUE(Loopback.Metrics);
  EXPECT_EQ(Loopback.MetricsAddress, LoopbackAddress);
  EXPECT_EQ(Loopback.MetricsPort, 9100);
  EXPECT_FALSE(Loopback.Beacon);
  const TOptions Given = Parse({"--metrics=0.0.0.0:65431"});
  EXPECT_EQ(Given.MetricsAddress, 0u);
  EXPECT_EQ(Given.MetricsPort, 65431);
  EXPECT_EQ(Parse({"--metrics", "10.1.2.3:1"}).MetricsAddress, 0x0A010203u);
}

TEST(DedicatedOptions, TheOperatorsCommands) {
  struct TCase {
    std::vector<std::string> Args;
    TRequestKind Kind;
    uint32_t Address;
    bool Json;
  };
  // Each row gives the arguments, the kind, the address expected (0 for commands that take none)
  // and whether --json was set; only status and bans take --json.
  const TCase Cases[] = {{{"status"}, TRequestKind::Status, 0, false},
                         {{"status", "--json"}, TRequestKind::Status, 0, true},
                         {{"bans"}, TRequestKind::Bans, 0, false},
                         {{"bans", "--json"}, TRequestKind::Bans, 0, true},
                         {{"kick", "10.0.0.7"}, TRequestKind::Kick, 0x0A000007u, false},
                         {{"ban", "192.168.1.1"}, TRequestKind::Ban, 0xC0A80101u, false},
                         {{"unban", "127.0.0.2"}, TRequestKind::Unban, 0x7F000002u, false}};
  for (const TCase& Case : Cases) {
    const TOptions Got = Parse(Case.Args);
    // ASSERT ends the test at the first case that fails to parse, printing the command and the
    // parser's Problem.
    ASSERT_EQ(Got.Action, TOptions::TAction::Command) << Case.Args[0] << " " << Got.Problem;
    EXPECT_EQ(Got.Request.Kind, Case.Kind);
    EXPECT_EQ(Got.Request.Address, Case.Address);
    EXPECT_EQ(Got.Request.Json, Case.Json);
  }
  // --help after a command still yields Help, not bad usage.
  EXPECT_EQ(Parse({"kick", "--help"}).Action, TOptions::TAction::Help);
}

TEST(DedicatedOptions, BadUsageSaysWhyInOneLine) {
  // Each Problem is compared as exact text, so rewording a message means changing it here; an
  // empty part on either side of the colon is quoted as ''.
  const std::vector<std::pair<std::vector<std::string>, const char*>> Cases = {
      {{"--metrics"}, "--metrics needs a port, or an address and a port"},
      {{"--metrics", "65432"}, "--metrics: port 65432 is the game's own"},
      {{"--metrics", "127.0.0.1:6565"}, "--metrics: port 6565 is the game's own"},
      {{"--metrics", "0"}, "--metrics: '0' is not a port number (1 to 65535)"},
      {{"--metrics", "65536"}, "--metrics: '65536' is not a port number (1 to 65535)"},
      {{"--metrics", "123456"}, "--metrics: '123456' is not a port number (1 to 65535)"},
      {{"--metrics", "x:9100"}, "--metrics: 'x' is not an IPv4 address"},
      {{"--metrics", ":9100"}, "--metrics: '' is not an IPv4 address"},
      {{"--metrics", "1.2.3.4:"}, "--metrics: '' is not a port number (1 to 65535)"},
      {{"kick"}, "kick needs an IPv4 address"},
      {{"ban", "10.0.0.256"}, "'10.0.0.256' is not an IPv4 address"},
      {{"unban", "10.0.0.1", "10.0.0.2"}, "unban: unexpected argument '10.0.0.2'"},
      {{"kick", "--json", "10.0.0.1"}, "kick: unexpected argument '--json'"},
      {{"status", "10.0.0.1"}, "status: unexpected argument '10.0.0.1'"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"--name", "x", "status"}, "unknown argument 'status'"}};
  for (const auto& [Args, Problem] : Cases) {
    const TOptions Got = Parse(Args);
    // Args[0] names the failing case.
    EXPECT_EQ(Got.Action, TOptions::TAction::BadUsage) << Args[0];
    EXPECT_EQ(Got.Problem, Problem);
  }
}
}  // namespace
