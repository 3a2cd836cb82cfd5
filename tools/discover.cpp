// tankbots discover: listens for the servers' beacons and lists every server it hears, by the
// address its datagrams come from, since the payload is the name alone.
#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/adapters.h"
#include "platform/os_error.h"
#include "server/wire_format.h"
#include "tools/command_line.h"
#include "tools/game_connection.h"
#include "tools/json_output.h"
#include "tools/stop_signal.h"
#include "tools/sub_commands.h"

namespace {
using TClock = std::chrono::steady_clock;

// Printed by RunDiscover before Parse runs, so --help shows this text even when the other
// arguments would be rejected.
constexpr const char* DiscoverHelp = R"(usage: tankbots discover [--seconds S] [--probe] [--json FILE]

Listens on UDP port 6565 for the beacon that a running Brindlecart server broadcasts once a
second, and lists every server heard: its name, its address, the beacons heard, the time since
the last one and which of this machine's network adapters heard it. Two servers that announce the
same name are flagged. On a terminal the list is
redrawn in place; otherwise one line per server is printed at the end.

  --seconds S   listen for S seconds; 0 listens until Ctrl-C (default 5)
  --probe       after listening, make one exchange with each server heard (TCP port 65432) and
                show the clients it has and the round trip. The probe joins as a parked tank at
                (-32768, -32768) and leaves at once, but the server keeps its slot, and shows it
                in its list, for about a second, until it forgets the silent client.
  --json FILE   also write the servers heard to FILE as JSON, one object; "-" writes it to
                standard output, and the list for people goes to standard error instead

Exit code 0 when at least one server was heard, 1 when none was.
)";

// Probes run one server after another once listening ends, so a server that never answers can add
// up to both limits, about four seconds, to the run.
constexpr int ProbeConnectTimeoutMs = 2000;
constexpr int ProbeReplyTimeoutMs = 2000;
// The probe's state: a parked tank with no bullet, in the corner of the coordinate range.
constexpr TTankState ProbeState{-32768, -32768, 0, 0, 'W', ' '};

// Also the longest poll wait in Listen, so the stop request and the time limit are checked at
// least four times a second even when no datagram arrives.
constexpr int RedrawMs = 250;

// One entry per source address: Hear matches on Address alone, so two servers behind one address
// merge, while one server heard from two addresses shows twice.
struct THeardServer {
  std::string Address;
  std::string Name;  // UTF-8, as decoded from the last beacon
  // Counts every datagram from the address, whatever its payload.
  long Beacons = 0;
  TClock::time_point Last;
  std::vector<std::string> HeardOn;  // this machine's adapters that heard it, in the order first heard
  // The probe's findings, when --probe was given: the other clients in its reply and the round
  // trip, or why it failed.
  bool Probed = false;
  int Clients = 0;
  double RoundTripMs = 0;
  std::string ProbeError;
};

using THeard = std::vector<THeardServer>;  // in the order first heard

// The bound descriptor, or -1 with Error set; binding to INADDR_ANY receives a broadcast on
// whichever adapter it arrives.
int OpenBeaconSocket(std::string& Error) {
  const int Fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Shared with any other listener on this machine: every one of them gets each broadcast. Each
  // datagram comes with the adapter it arrived on.
  const int On = 1;
  ::setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
  ::setsockopt(Fd, IPPROTO_IP, IP_PKTINFO, &On, sizeof On);
  sockaddr_in Here{};
  Here.sin_family = AF_INET;
  Here.sin_port = htons(BeaconPort);
  Here.sin_addr.s_addr = htonl(INADDR_ANY);
  if (Fd >= 0 && ::bind(Fd, reinterpret_cast<sockaddr*>(&Here), sizeof Here) == 0) return Fd;
  Error =
      "cannot listen on UDP port " + std::to_string(BeaconPort) + ": " + SysErrorMessage(static_cast<uint32_t>(errno));
  // Closes the socket when only the bind failed, so a failed open leaves no descriptor behind.
  if (Fd >= 0) ::close(Fd);
  return -1;
}

// Appends an unknown address at the end, which keeps first-heard order. Each beacon replaces the
// name, so the latest one wins. An adapter is added once, and only when known.
void Hear(THeard& Heard, const std::string& Address, std::string_view Payload, const std::string& Adapter) {
  auto It = std::find_if(Heard.begin(), Heard.end(), [&](const THeardServer& S) { return S.Address == Address; });
  // Beacons starts at 0 here and the increment below makes the first beacon count 1.
  if (It == Heard.end()) It = Heard.insert(Heard.end(), THeardServer{Address, {}, 0, {}, {}, false, 0, 0, {}});
  It->Name = DecodeBeaconName(Payload);
  ++It->Beacons;
  It->Last = TClock::now();
  if (!Adapter.empty() && std::find(It->HeardOn.begin(), It->HeardOn.end(), Adapter) == It->HeardOn.end())
    It->HeardOn.push_back(Adapter);
}

// The name of the adapter a datagram arrived on, from its IP_PKTINFO; empty if it is not known.
std::string ArrivalAdapter(msghdr& Message) {
  for (cmsghdr* C = CMSG_FIRSTHDR(&Message); C; C = CMSG_NXTHDR(&Message, C)) {
    if (C->cmsg_level != IPPROTO_IP || C->cmsg_type != IP_PKTINFO) continue;
    in_pktinfo Info;
    // Copied out rather than cast, since CMSG_DATA need not be aligned for in_pktinfo.
    std::memcpy(&Info, CMSG_DATA(C), sizeof Info);
    char Name[IF_NAMESIZE] = {};
    // When the index has no name, the search goes on and ends with an empty name, so the server is
    // still counted with no adapter recorded.
    if (::if_indextoname(static_cast<unsigned>(Info.ipi_ifindex), Name)) return Name;
  }
  return {};
}

// Takes one datagram off Fd, if there is one.
void Receive(int Fd, THeard& Heard) {
  // Large enough for any UDP payload. Static, so it is shared by every call instead of sitting on
  // the stack.
  static char Payload[65536];
  sockaddr_in From{};
  iovec Io{Payload, sizeof Payload};
  // Room for exactly the one IP_PKTINFO message that OpenBeaconSocket asks for; alignas lets the
  // CMSG macros read it.
  alignas(cmsghdr) char Control[CMSG_SPACE(sizeof(in_pktinfo))];
  msghdr Message{};
  Message.msg_name = &From;
  Message.msg_namelen = sizeof From;
  Message.msg_iov = &Io;
  Message.msg_iovlen = 1;
  Message.msg_control = Control;
  Message.msg_controllen = sizeof Control;
  // MSG_DONTWAIT keeps a spurious wake-up from blocking. A failed read is dropped without a word,
  // while an empty datagram (N = 0) still counts as a beacon, with the name decoded from no bytes.
  const ssize_t N = ::recvmsg(Fd, &Message, MSG_DONTWAIT);
  if (N >= 0)
    Hear(Heard, AddressText(From.sin_addr), std::string_view(Payload, static_cast<std::size_t>(N)),
         ArrivalAdapter(Message));
}

// The name in quotes, with control characters shown as "?" so that no name can move the cursor.
std::string ShownName(const std::string& Name) {
  std::string Shown = "\"";
  // Only bytes below 0x20 and DEL are replaced; bytes of 0x80 and up pass, so UTF-8 names keep
  // their letters.
  for (const char C : Name) Shown += (static_cast<unsigned char>(C) < 0x20 || C == 0x7F) ? '?' : C;
  return Shown + "\"";
}

std::size_t Columns(const std::string& Utf8) {
  // Counts bytes that are not UTF-8 continuation bytes (10xxxxxx), one per code point: "é" is C3
  // A9, and A9 & 0xC0 is 0x80, so it counts 1.
  return static_cast<std::size_t>(std::count_if(Utf8.begin(), Utf8.end(), [](char C) { return (C & 0xC0) != 0x80; }));
}

// Compares by identity so a server never matches itself. With A and B both named "Arena", A's line
// ends "  <- same name as " followed by B's address.
std::string SameNameAs(const THeard& Heard, const THeardServer& Server) {
  std::string Others;
  for (const THeardServer& S : Heard)
    if (&S != &Server && S.Name == Server.Name) Others += (Others.empty() ? "" : ", ") + S.Address;
  return Others.empty() ? "" : "  <- same name as " + Others;
}

std::string ProbeText(const THeardServer& S) {
  if (!S.Probed) return "";
  if (!S.ProbeError.empty()) return "  probe failed: " + S.ProbeError;
  char Text[96];
  // "client " takes the same width as "clients", so columns line up.
  std::snprintf(Text, sizeof Text, "  %3d client%s  round trip %6.2f ms", S.Clients, S.Clients == 1 ? " " : "s",
                S.RoundTripMs);
  return Text;
}

std::string HeardOnText(const THeardServer& S) {
  std::string Text;
  for (const std::string& Adapter : S.HeardOn) Text += (Text.empty() ? "  heard on " : ", ") + Adapter;
  return Text;
}

// One exchange with the server, as a parked tank: its clients besides the probe, and the round trip.
void Probe(THeardServer& S) {
  // Set first, so every failure below still shows as a failed probe rather than no probe.
  S.Probed = true;
  std::string Error;
  const auto Address = ResolveHost(S.Address, Error);
  TGameConnection Connection;
  TServerReply Reply;
  // When ResolveHost fails, Error already holds its text and Connect is not tried.
  if (!Address || !Connection.Connect(*Address, std::nullopt, ProbeConnectTimeoutMs, Error)) {
    S.ProbeError = Error;
    return;
  }
  // The clock starts after the connection is made, so the round trip covers one request and reply,
  // not the TCP handshake.
  const auto Sent = TClock::now();
  if (!Connection.Exchange(ProbeState, Reply, ProbeReplyTimeoutMs, Error)) {
    S.ProbeError = Error;
    return;
  }
  S.RoundTripMs = std::chrono::duration<double, std::milli>(TClock::now() - Sent).count();
  bool Self = false;
  // The first record equal to ProbeState in every field is taken for the probe itself. The loop
  // stops there, so at most one record is discounted.
  for (int I = 0; I < Reply.Count && !Self; ++I) {
    const TTankState& R = Reply.Records[static_cast<std::size_t>(I)];
    Self = R.TankX == ProbeState.TankX && R.TankY == ProbeState.TankY && R.BulletX == ProbeState.BulletX &&
           R.BulletY == ProbeState.BulletY && R.TankD == ProbeState.TankD && R.BulletD == ProbeState.BulletD;
  }
  // A reply of 3 records that includes the probe's own gives 2 clients; when no record matches,
  // all 3 count.
  S.Clients = Reply.Count - (Self ? 1 : 0);
}

nlohmann::json ServersJson(const THeard& Heard, double Listened) {
  nlohmann::json Servers = nlohmann::json::array();
  const auto Now = TClock::now();
  for (const THeardServer& S : Heard) {
    nlohmann::json SameName = nlohmann::json::array();
    for (const THeardServer& Other : Heard)
      if (&Other != &S && Other.Name == S.Name) SameName.push_back(Other.Address);
    // last_heard_s_ago is measured from one Now taken before the loop, so every server's age uses
    // the same instant.
    nlohmann::json Server = {
        {"name", S.Name},           {"address", S.Address},
        {"beacons", S.Beacons},     {"last_heard_s_ago", std::chrono::duration<double>(Now - S.Last).count()},
        {"same_name_as", SameName}, {"heard_on", S.HeardOn}};
    // The "probe" key is left out when --probe was not given; otherwise it holds either the
    // findings or the error.
    if (S.Probed && S.ProbeError.empty())
      Server["probe"] = {{"clients", S.Clients}, {"round_trip_ms", S.RoundTripMs}};
    else if (S.Probed)
      Server["probe"] = {{"error", S.ProbeError}};
    Servers.push_back(Server);
  }
  return {{"port", BeaconPort}, {"listened_s", Listened}, {"servers", Servers}};
}

std::vector<std::string> ServerLines(const THeard& Heard) {
  std::size_t NameWidth = 4;
  // NameWidth is the widest shown name, and never under 4, so the subtraction below cannot
  // underflow.
  for (const THeardServer& S : Heard) NameWidth = std::max(NameWidth, Columns(ShownName(S.Name)));
  std::vector<std::string> Lines;
  const auto Now = TClock::now();
  for (const THeardServer& S : Heard) {
    const std::string Name = ShownName(S.Name);
    char Figures[96];
    std::snprintf(Figures, sizeof Figures, "  %-15s  %6ld beacon%s  last %5.1f s ago", S.Address.c_str(), S.Beacons,
                  S.Beacons == 1 ? " " : "s", std::chrono::duration<double>(Now - S.Last).count());
    // Pads by code points, not bytes. With "\"ab\"" (4) and "\"Arena\"" (7), the first gets 3
    // spaces.
    Lines.push_back(Name + std::string(NameWidth - Columns(Name), ' ') + Figures + ProbeText(S) + HeardOnText(S) +
                    SameNameAs(Heard, S));
  }
  return Lines;
}

// Whether the routing table has a default route (/proc/net/route: destination and mask 0).
bool HasDefaultRoute() {
  // When the file cannot be read, getline fails at once and the answer is false.
  std::ifstream Routes("/proc/net/route");
  std::string Line;
  std::getline(Routes, Line);  // the heading
  while (std::getline(Routes, Line)) {
    char Device[32];
    unsigned long Destination = 1, Gateway = 0, Mask = 1;
    unsigned Flags = 0, RefCount = 0, Use = 0, Metric = 0;
    // /proc/net/route gives addresses in hex; only a line with all eight fields read and both
    // destination and mask zero counts.
    if (std::sscanf(Line.c_str(), "%31s %lx %lx %x %u %u %u %lx", Device, &Destination, &Gateway, &Flags, &RefCount,
                    &Use, &Metric, &Mask) == 8 &&
        Destination == 0 && Mask == 0)
      return true;
  }
  return false;
}

std::string NothingHeard(double Seconds) {
  char Line[320];
  std::snprintf(Line, sizeof Line,
                "No server heard on UDP port %u in %.0f s. Is one running, with \"Start server\" pressed? A firewall "
                "may be dropping the broadcasts, or the server may be on another network than this machine's ",
                BeaconPort, Seconds);
  std::string Text = Line;
  // Adapter addresses are kept in host order, hence the htonl before printing.
  const std::vector<TAdapter> Adapters = BroadcastAdapters();
  if (Adapters.empty()) {
    Text += "(it has no network adapter that can hear a broadcast).";
  } else {
    Text += "(";
    for (std::size_t I = 0; I < Adapters.size(); ++I) {
      in_addr Address{};
      Address.s_addr = htonl(Adapters[I].Address);
      Text += (I > 0 ? ", " : "") + Adapters[I].Name + " " + AddressText(Address);
    }
    Text += ").";
  }
  if (!HasDefaultRoute())
    Text +=
        " This machine has no default route (a switch with no router?): a server there is heard only if it "
        "announces on each of its adapters.";
  return Text;
}

// Redraws the whole list in place: up over the lines drawn last time, clear, draw afresh.
class TLiveList {
 public:
  explicit TLiveList(std::FILE* AOut) : Out(AOut) {}
  void Draw(const THeard& Heard, double Elapsed, double Seconds) {
    // The first draw only returns to the start of the line. Later draws move up over the Drawn
    // lines, and ESC[J then clears everything below.
    std::string Text = Drawn > 0 ? "\033[" + std::to_string(Drawn) + "F" : "\r";
    Text += "\033[J";
    char Head[128];
    std::snprintf(Head, sizeof Head, "listening on UDP port %u for %.0f s", BeaconPort, Elapsed);
    Text += Head;
    if (Seconds > 0) Text += " of " + std::to_string(static_cast<long>(Seconds));
    Text += ", " + std::to_string(Heard.size()) + (Heard.size() == 1 ? " server heard\n" : " servers heard\n");
    for (const std::string& Line : ServerLines(Heard)) Text += Line + "\n";
    std::fputs(Text.c_str(), Out);
    std::fflush(Out);
    // The heading plus one line per server; with 2 servers the next draw moves up 3.
    Drawn = 1 + static_cast<int>(Heard.size());
  }

 private:
  std::FILE* Out;
  int Drawn = 0;  // lines on screen from the last Draw
};

// Listens until the time is up or a stop is asked for; the list redrawn now and then on a terminal.
THeard Listen(int Fd, double Seconds, std::FILE* Out, bool Terminal, bool Probing) {
  THeard Heard;
  TLiveList Live(Out);
  const auto Start = TClock::now();
  auto NextDraw = Start;
  for (;;) {
    const double Elapsed = std::chrono::duration<double>(TClock::now() - Start).count();
    if (StopRequested() || (Seconds > 0 && Elapsed >= Seconds)) break;
    if (Terminal && TClock::now() >= NextDraw) {
      Live.Draw(Heard, Elapsed, Seconds);
      // Steps from Start instead of from now, so a late draw is followed by an early one and the
      // rate holds.
      NextDraw += std::chrono::milliseconds(RedrawMs);
    }
    // The stop signal's descriptor is watched too, so Ctrl-C ends the wait at once.
    pollfd Waits[2] = {{Fd, POLLIN, 0}, {StopSignalFd(), POLLIN, 0}};
    int Timeout = RedrawMs;
    // The extra 1 ms keeps poll from waking just short of the end. With 5 s and 4.9 elapsed the
    // wait is 101 ms, not 250.
    if (Seconds > 0) Timeout = std::min(Timeout, static_cast<int>((Seconds - Elapsed) * 1000) + 1);
    // One datagram per wake-up; any others keep the socket readable, so the next poll returns at
    // once.
    if (::poll(Waits, 2, Timeout) > 0 && (Waits[0].revents & POLLIN)) Receive(Fd, Heard);
  }
  if (Probing)
    for (THeardServer& S : Heard) Probe(S);
  // A last draw after the probes, so the terminal shows their findings.
  if (Terminal) Live.Draw(Heard, std::chrono::duration<double>(TClock::now() - Start).count(), Seconds);
  return Heard;
}
}  // namespace

int RunDiscover(TArguments& Args) {
  if (Args.WantsHelp()) {
    std::fputs(DiscoverHelp, stdout);
    return 0;
  }
  // No operands are accepted, so any bare word is a usage error.
  Args.Parse({{"--seconds", true}, {"--probe", false}, {"--json", true}}, {});
  double Seconds = 5;
  if (auto V = Args.Value("--seconds")) Seconds = ParseNumber(*V, "--seconds", 0, 1e6);
  TJsonOutput Json(Args.Value("--json"));
  std::string Error;
  // The JSON file is opened before listening, so a path that cannot be written fails before the
  // wait. Either step leaves its reason in Error.
  const int Fd = Json.Open(Error) ? OpenBeaconSocket(Error) : -1;
  if (Fd < 0) {
    std::fprintf(stderr, "tankbots discover: %s\n", Error.c_str());
    return 1;
  }
  std::FILE* Out = Json.ReportStream();
  const auto Start = TClock::now();
  // On a terminal the list is redrawn live; otherwise it is printed once, below.
  const bool Terminal = ::isatty(::fileno(Out));
  const THeard Heard = Listen(Fd, Seconds, Out, Terminal, Args.Flag("--probe"));
  ::close(Fd);
  // Measured after Listen returns, so it includes the time spent probing.
  const double Listened = std::chrono::duration<double>(TClock::now() - Start).count();
  if (!Terminal)
    for (const std::string& Line : ServerLines(Heard)) std::fprintf(Out, "%s\n", Line.c_str());
  std::fflush(Out);
  // The JSON is written even when no server was heard; a failed write outranks the result.
  if (!Json.Write(ServersJson(Heard, Listened), Error)) {
    std::fprintf(stderr, "tankbots discover: %s\n", Error.c_str());
    return 1;
  }
  if (!Heard.empty()) return 0;
  std::fprintf(stderr, "%s\n", NothingHeard(Listened).c_str());
  return 1;
}
