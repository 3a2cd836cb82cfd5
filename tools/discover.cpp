// tankbots discover: listens for the servers' beacons and lists every server it hears, by the
// address its datagrams come from, since the payload is the name alone.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os_error.h"
#include "server/wire_format.h"
#include "tools/command_line.h"
#include "tools/game_connection.h"
#include "tools/stop_signal.h"
#include "tools/sub_commands.h"

namespace {
using TClock = std::chrono::steady_clock;

constexpr const char* DiscoverHelp = R"(usage: tankbots discover [--seconds S]

Listens on UDP port 6565 for the beacon that a running Brindlecart server broadcasts once a
second, and lists every server heard: its name, its address, the beacons heard and the time since
the last one. Two servers that announce the same name are flagged. On a terminal the list is
redrawn in place; otherwise one line per server is printed at the end.

  --seconds S   listen for S seconds; 0 listens until Ctrl-C (default 5)

Exit code 0 when at least one server was heard, 1 when none was.
)";

constexpr int RedrawMs = 250;

struct THeardServer {
  std::string Address;
  std::string Name;  // UTF-8, as decoded from the last beacon
  long Beacons = 0;
  TClock::time_point Last;
};

using THeard = std::vector<THeardServer>;  // in the order first heard

int OpenBeaconSocket(std::string& Error) {
  const int Fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Shared with any other listener on this machine: every one of them gets each broadcast.
  const int On = 1;
  ::setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
  sockaddr_in Here{};
  Here.sin_family = AF_INET;
  Here.sin_port = htons(BeaconPort);
  Here.sin_addr.s_addr = htonl(INADDR_ANY);
  if (Fd >= 0 && ::bind(Fd, reinterpret_cast<sockaddr*>(&Here), sizeof Here) == 0) return Fd;
  Error = "cannot listen on UDP port " + std::to_string(BeaconPort) + ": " + SysErrorMessage(static_cast<uint32_t>(errno));
  if (Fd >= 0) ::close(Fd);
  return -1;
}

void Hear(THeard& Heard, const std::string& Address, std::string_view Payload) {
  auto It = std::find_if(Heard.begin(), Heard.end(), [&](const THeardServer& S) { return S.Address == Address; });
  if (It == Heard.end()) It = Heard.insert(Heard.end(), THeardServer{Address, {}, 0, {}});
  It->Name = DecodeBeaconName(Payload);
  ++It->Beacons;
  It->Last = TClock::now();
}

// Takes one datagram off Fd, if there is one.
void Receive(int Fd, THeard& Heard) {
  char Payload[65536];
  sockaddr_in From{};
  socklen_t Length = sizeof From;
  const ssize_t N = ::recvfrom(Fd, Payload, sizeof Payload, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&From), &Length);
  if (N >= 0) Hear(Heard, AddressText(From.sin_addr), std::string_view(Payload, static_cast<std::size_t>(N)));
}

// The name in quotes, with control characters shown as "?" so that no name can move the cursor.
std::string ShownName(const std::string& Name) {
  std::string Shown = "\"";
  for (const char C : Name) Shown += (static_cast<unsigned char>(C) < 0x20 || C == 0x7F) ? '?' : C;
  return Shown + "\"";
}

std::size_t Columns(const std::string& Utf8) {
  return static_cast<std::size_t>(std::count_if(Utf8.begin(), Utf8.end(), [](char C) { return (C & 0xC0) != 0x80; }));
}

std::string SameNameAs(const THeard& Heard, const THeardServer& Server) {
  std::string Others;
  for (const THeardServer& S : Heard)
    if (&S != &Server && S.Name == Server.Name) Others += (Others.empty() ? "" : ", ") + S.Address;
  return Others.empty() ? "" : "  <- same name as " + Others;
}

std::vector<std::string> ServerLines(const THeard& Heard) {
  std::size_t NameWidth = 4;
  for (const THeardServer& S : Heard) NameWidth = std::max(NameWidth, Columns(ShownName(S.Name)));
  std::vector<std::string> Lines;
  const auto Now = TClock::now();
  for (const THeardServer& S : Heard) {
    const std::string Name = ShownName(S.Name);
    char Figures[96];
    std::snprintf(Figures, sizeof Figures, "  %-15s  %6ld beacon%s  last %5.1f s ago", S.Address.c_str(), S.Beacons,
                  S.Beacons == 1 ? " " : "s", std::chrono::duration<double>(Now - S.Last).count());
    Lines.push_back(Name + std::string(NameWidth - Columns(Name), ' ') + Figures + SameNameAs(Heard, S));
  }
  return Lines;
}

std::string NothingHeard(double Seconds) {
  char Line[320];
  std::snprintf(Line, sizeof Line,
                "No server heard on UDP port %u in %.0f s. Is one running, with \"Start server\" pressed? A firewall "
                "may be dropping the broadcasts, or the server may be announcing on another network interface than "
                "this machine's.",
                BeaconPort, Seconds);
  return Line;
}

// Redraws the whole list in place: up over the lines drawn last time, clear, draw afresh.
class TLiveList {
 public:
  void Draw(const THeard& Heard, double Elapsed, double Seconds) {
    std::string Out = Drawn > 0 ? "\033[" + std::to_string(Drawn) + "F" : "\r";
    Out += "\033[J";
    char Head[128];
    std::snprintf(Head, sizeof Head, "listening on UDP port %u for %.0f s", BeaconPort, Elapsed);
    Out += Head;
    if (Seconds > 0) Out += " of " + std::to_string(static_cast<long>(Seconds));
    Out += ", " + std::to_string(Heard.size()) + (Heard.size() == 1 ? " server heard\n" : " servers heard\n");
    for (const std::string& Line : ServerLines(Heard)) Out += Line + "\n";
    std::fputs(Out.c_str(), stdout);
    std::fflush(stdout);
    Drawn = 1 + static_cast<int>(Heard.size());
  }

 private:
  int Drawn = 0;  // lines on screen from the last Draw
};

// Listens until the time is up or a stop is asked for; the list redrawn now and then on a terminal.
THeard Listen(int Fd, double Seconds, bool Terminal) {
  THeard Heard;
  TLiveList Live;
  const auto Start = TClock::now();
  auto NextDraw = Start;
  for (;;) {
    const double Elapsed = std::chrono::duration<double>(TClock::now() - Start).count();
    if (StopRequested() || (Seconds > 0 && Elapsed >= Seconds)) break;
    if (Terminal && TClock::now() >= NextDraw) {
      Live.Draw(Heard, Elapsed, Seconds);
      NextDraw += std::chrono::milliseconds(RedrawMs);
    }
    pollfd Waits[2] = {{Fd, POLLIN, 0}, {StopSignalFd(), POLLIN, 0}};
    int Timeout = RedrawMs;
    if (Seconds > 0) Timeout = std::min(Timeout, static_cast<int>((Seconds - Elapsed) * 1000) + 1);
    if (::poll(Waits, 2, Timeout) > 0 && (Waits[0].revents & POLLIN)) Receive(Fd, Heard);
  }
  if (Terminal) Live.Draw(Heard, std::chrono::duration<double>(TClock::now() - Start).count(), Seconds);
  return Heard;
}
}  // namespace

int RunDiscover(TArguments& Args) {
  if (Args.WantsHelp()) {
    std::fputs(DiscoverHelp, stdout);
    return 0;
  }
  double Seconds = 5;
  if (auto V = Args.TakeOption("--seconds")) Seconds = ParseNumber(*V, "--seconds", 0, 1e6);
  Args.Operands({});
  std::string Error;
  const int Fd = OpenBeaconSocket(Error);
  if (Fd < 0) {
    std::fprintf(stderr, "tankbots discover: %s\n", Error.c_str());
    return 1;
  }
  const auto Start = TClock::now();
  const bool Terminal = ::isatty(STDOUT_FILENO);
  const THeard Heard = Listen(Fd, Seconds, Terminal);
  ::close(Fd);
  if (!Terminal)
    for (const std::string& Line : ServerLines(Heard)) std::printf("%s\n", Line.c_str());
  if (!Heard.empty()) return 0;
  std::printf("%s\n", NothingHeard(std::chrono::duration<double>(TClock::now() - Start).count()).c_str());
  return 1;
}
