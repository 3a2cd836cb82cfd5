// The operator's requests, and the server's figures: Status lists each once, with its names for
// every form, so a new figure is one line there. A kick resets the connections through the core's
// records and leaves the slot to expire as any silent client's does, so the client table is never
// written from here; a ban is listed and the connections reset under one lock, so none slips in
// between.
#include "operator/operator_access.h"

#include <nlohmann/json.hpp>

#include "platform/service_notify.h"
#include "platform/sockets.h"
#include "platform/thread.h"
#include "server/server_core.h"
#include "server/wire_format.h"
#include "supervision/server_log.h"
#include "supervision/watchdog.h"

#ifdef BC_CHECKED_BUILD
#include <future>
#include <memory>
#include <thread>
#endif

namespace {
// How often the service manager hears that the watchdog's passes go on: every fifth pass or so. The
// unit's WatchdogSec= gives it several of these before it gives up on the server.
constexpr std::chrono::milliseconds HeartbeatPeriod{1000};

// What the server's protections have done since the program started: one group of figures, and
// one metric whose samples are told apart by the protection's name.
void AddProtectionFigures(std::vector<TFigure>& Figures, const TProtections& Protections) {
  using enum TFigureKind;
  const TProtectionCounts C = Protections.Counts();
  constexpr const char* Help = "Times each protection acted.";
  constexpr const char* Metric = "brindlecart_protection_actions_total";
  constexpr const char* Group = "protections";
  Figures.insert(
      Figures.end(),
      {
          {"over_cap", Help, Counter, "", "over the cap", Metric, C.OverCap, Group, "protection"},
          {"spare_drains", Help, Counter, "", "spare drains", Metric, C.SpareDrains, Group, "protection"},
          {"thread_limit", Help, Counter, "", "at the thread limit", Metric, C.ThreadLimit, Group, "protection"},
          {"stalled_closed", Help, Counter, "", "stalled closed", Metric, C.StalledClosed, Group, "protection"},
          {"send_timeouts", Help, Counter, "", "send time-outs", Metric, C.SendTimeouts, Group, "protection"},
      });
}

std::string Connections(std::size_t Count) {
  return std::to_string(Count) + (Count == 1 ? " connection" : " connections");
}

#ifdef BC_CHECKED_BUILD
// The test trees' wedge: the table's lock taken and never given back, as by an exchange that hangs.
// Held is told once the lock is taken.
[[noreturn]] void HoldTableLockForEver(std::promise<void>& Held) NO_THREAD_SAFETY_ANALYSIS {
  ClientsLock.Acquire();
  Held.set_value();
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Starts the wedge and returns once the lock is held, so that no pass begun after the reply can end.
void WedgeTheTable() {
  auto Held = std::make_shared<std::promise<void>>();
  std::future<void> Taken = Held->get_future();
  CreateThread([Held] { HoldTableLockForEver(*Held); }, "bc-wedge").detach();
  Taken.wait();
}
#endif
}  // namespace

TOperatorAccess::TOperatorAccess(TServerCore& ServerCore, TServerLog& ServerLog, bool Announcing, std::string Announced,
                                 std::string Program)
    : Core(ServerCore), Log(ServerLog), Beacon(Announcing), Name(std::move(Announced)), Version(std::move(Program)) {}

void TOperatorAccess::PassDone(std::vector<TPassedClient> Passed) {
  const TClock::time_point Now = TClock::now();
  std::vector<TClientLine> Lines;
  Lines.reserve(Passed.size());
  for (const TPassedClient& Client : Passed) Lines.push_back(ClientLineOf(Client.Slot, Client.Record));
  Board.RecordPass(std::move(Lines), Log.Events().Exchanges(), Now);
  TLockHold Hold(ServiceLock);
  if (!Beating || Now - LastHeartbeat < HeartbeatPeriod) return;
  NotifyServiceManager("WATCHDOG=1");
  LastHeartbeat = Now;
}

void TOperatorAccess::Ready() {
  TLockHold Hold(ServiceLock);
  NotifyServiceManager("READY=1\nSTATUS=serving on TCP port " + std::to_string(GamePort));
  Beating = true;
  LastHeartbeat = TClock::now();
}

void TOperatorAccess::Stopping() {
  TLockHold Hold(ServiceLock);
  Beating = false;
  NotifyServiceManager("STOPPING=1");
}

TFigureValue TOperatorAccess::BeaconAdapters() {
  if (!Beacon) return TOff{"no beacon"};
  return static_cast<uint64_t>(AdapterCount.load());
}

TStatusSnapshot TOperatorAccess::Status() {
  using enum TFigureKind;
  TStatusBoard::TPassView Pass = Board.Read();
  const TEventRing& E = Log.Events();
  const auto Uptime = std::chrono::duration_cast<std::chrono::seconds>(TClock::now() - Started).count();
  TStatusSnapshot Status{Name, Version, {}, std::move(Pass.Clients)};
  Status.Figures = {
      {"uptime_seconds", "Seconds since the server started.", Gauge, "s", "uptime", "brindlecart_uptime_seconds",
       static_cast<uint64_t>(Uptime)},
      {"clients", "Clients in the client table at the last watchdog pass.", Gauge, "", "clients", "brindlecart_clients",
       static_cast<uint64_t>(Status.Clients.size())},
      {"exchanges_per_second", "Exchanges served a second, over about the last second.", Gauge, "",
       "exchanges a second", "brindlecart_exchanges_per_second", Pass.ExchangesPerSecond},
      {"exchanges", "Exchanges served.", Counter, "", "exchanges", "brindlecart_exchanges_total", E.Exchanges()},
      {"hits", "Hits decided.", Counter, "", "hits", "brindlecart_hits_total", E.Hits()},
      {"joins", "Clients that took a free slot.", Counter, "", "joins", "brindlecart_joins_total", E.Joins()},
      {"leaves", "Slots freed after their client fell silent.", Counter, "", "leaves", "brindlecart_leaves_total",
       E.Leaves()},
      // The text and the metrics say it through the adapters' figure.
      {"beacon", "Whether the server announces itself on the LAN.", Gauge, "", "", "", Beacon},
      {"beacon_adapters", "Network adapters the latest beacon went out on.", Gauge, "", "beacon adapters",
       "brindlecart_beacon_adapters", BeaconAdapters()},
      {"log_drops", "Log events lost to a full log ring.", Counter, "", "log drops",
       "brindlecart_log_dropped_events_total", E.DroppedSinceStart()},
      {"bans", "Addresses banned.", Gauge, "", "bans", "brindlecart_bans",
       static_cast<uint64_t>(Core.Connections.Bans().size())},
  };
  AddProtectionFigures(Status.Figures, Core.Protections);
  return Status;
}

std::string TOperatorAccess::Handle(const TOperatorRequest& Request, const TControlPeer& Peer) {
  const std::string Who = "uid " + std::to_string(Peer.Uid) + " pid " + std::to_string(Peer.Pid);
  switch (Request.Kind) {
    case TRequestKind::Status:
      return OkReply(Request.Json ? StatusJson(Status()) : StatusText(Status()));
    case TRequestKind::Bans:
      return BansReply(Request.Json);
    case TRequestKind::Kick:
      return Kick(Request.Address, Who);
    case TRequestKind::Ban:
      return BanAddress(Request.Address, Who);
    case TRequestKind::Unban:
      return UnbanAddress(Request.Address, Who);
#ifdef BC_CHECKED_BUILD
    case TRequestKind::HoldTableLock:
      Log.Say("test hook: the client table's lock held for ever, asked by " + Who);
      WedgeTheTable();
      return OkReply("the client table's lock is held for ever\n");
#endif
  }
  return ErrorReply("not a request");
}

std::string TOperatorAccess::Kick(uint32_t Address, const std::string& Who) {
  const std::string Text = IPv4Text(Address);
  const std::size_t Reset = Core.Connections.ResetFrom(Address);
  Log.Say("kick: " + Text + ", asked by " + Who + ": " + Connections(Reset) + " reset");
  return OkReply("kicked " + Text + ": " + Connections(Reset) + " reset\n");
}

std::string TOperatorAccess::BanAddress(uint32_t Address, const std::string& Who) {
  const std::string Text = IPv4Text(Address);
  const TBanOutcome Outcome = Core.Connections.Ban(Address);
  if (Outcome.Kind == TBanOutcome::TKind::ListFull)
    return ErrorReply("the ban list is full (" + std::to_string(MaxBans) + " addresses)");
  const bool Added = Outcome.Kind == TBanOutcome::TKind::Added;
  const std::size_t Reset = Outcome.Reset;
  Log.Say("ban: " + Text + (Added ? "" : " (banned already)") + ", asked by " + Who + ": " + Connections(Reset) +
          " reset");
  return OkReply((Added ? "banned " : "banned already ") + Text + ": " + Connections(Reset) + " reset\n");
}

std::string TOperatorAccess::UnbanAddress(uint32_t Address, const std::string& Who) {
  const std::string Text = IPv4Text(Address);
  if (!Core.Connections.Unban(Address)) return ErrorReply(Text + " is not banned");
  Log.Say("unban: " + Text + ", asked by " + Who);
  return OkReply("unbanned " + Text + "\n");
}

std::string TOperatorAccess::BansReply(bool Json) {
  nlohmann::json Listed = nlohmann::json::array();
  std::string Text;
  for (const uint32_t Address : Core.Connections.Bans()) {
    Listed.push_back(IPv4Text(Address));
    Text += IPv4Text(Address) + "\n";
  }
  return OkReply(Json ? nlohmann::json{{"bans", Listed}}.dump() + "\n" : Text);
}
