// The operator's requests. A kick resets the connections through the socket registry and leaves
// the slot to expire as any silent client's does, so the client table is never written from here;
// a ban is listed before the connections are reset, so none slips in between.
#include "operator/operator_access.h"

#include "platform/service_notify.h"
#include "platform/sockets.h"
#include "platform/thread.h"
#include "server/bans.h"
#include "server/client_table.h"
#include "server/protections.h"
#include "server/wire_format.h"
#include "supervision/server_log.h"

#ifdef BC_CHECKED_BUILD
#include <future>
#include <memory>
#include <thread>
#endif

namespace {
// How often the service manager hears that the watchdog's passes go on: every fifth pass or so. The
// unit's WatchdogSec= gives it several of these before it gives up on the server.
constexpr std::chrono::milliseconds HeartbeatPeriod{1000};

// What the server's protections have done since the program started.
TProtectionFigures ProtectionFigures() {
  const TProtectionCounts C = ProtectionCounts();
  return TProtectionFigures{C.OverCap, C.SpareDrains, C.ThreadLimit, C.StalledClosed, C.SendTimeouts};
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

TOperatorAccess::TOperatorAccess(TServerLog& ServerLog, bool Announcing) : Log(ServerLog), Beacon(Announcing) {}

void TOperatorAccess::PassDone(std::vector<int> Slots, TListRows Rows) {
  const TClock::time_point Now = TClock::now();
  Board.RecordPass(std::move(Slots), std::move(Rows), Log.Events().Exchanges(), Now);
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

TStatusSnapshot TOperatorAccess::Status() {
  TStatusBoard::TPassView Pass = Board.Read();
  const TEventRing& Events = Log.Events();
  TStatusSnapshot Status;
  TServerFigures& F = Status.Figures;
  F.UptimeSeconds = std::chrono::duration_cast<std::chrono::seconds>(TClock::now() - Started).count();
  F.Clients = static_cast<int32_t>(Pass.Clients.size());
  F.ExchangesPerSecond = Pass.ExchangesPerSecond;
  F.Exchanges = Events.Exchanges();
  F.Hits = Events.Hits();
  F.Joins = Events.Joins();
  F.Leaves = Events.Leaves();
  F.Beacon = Beacon;
  F.BeaconAdapters = Beacon ? AdapterCount.load() : 0;
  F.LogDrops = Events.DroppedSinceStart();
  F.Bans = Bans().size();
  Status.Protections = ProtectionFigures();
  Status.Clients = std::move(Pass.Clients);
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
  const std::size_t Reset = ResetConnectionsFrom(Address);
  Log.Say("kick: " + Text + ", asked by " + Who + ": " + Connections(Reset) + " reset");
  return OkReply("kicked " + Text + ": " + Connections(Reset) + " reset\n");
}

std::string TOperatorAccess::BanAddress(uint32_t Address, const std::string& Who) {
  const std::string Text = IPv4Text(Address);
  const bool Added = Ban(Address);
  if (!Added && !IsBanned(Address))
    return ErrorReply("the ban list is full (" + std::to_string(MaxBans) + " addresses)");
  const std::size_t Reset = ResetConnectionsFrom(Address);
  Log.Say("ban: " + Text + (Added ? "" : " (banned already)") + ", asked by " + Who + ": " + Connections(Reset) +
          " reset");
  return OkReply((Added ? "banned " : "banned already ") + Text + ": " + Connections(Reset) + " reset\n");
}

std::string TOperatorAccess::UnbanAddress(uint32_t Address, const std::string& Who) {
  const std::string Text = IPv4Text(Address);
  if (!Unban(Address)) return ErrorReply(Text + " is not banned");
  Log.Say("unban: " + Text + ", asked by " + Who);
  return OkReply("unbanned " + Text + "\n");
}

std::string TOperatorAccess::BansReply(bool Json) {
  std::string Text = Json ? "{\"bans\":[" : "";
  bool First = true;
  for (const uint32_t Address : Bans()) {
    if (Json)
      Text += (First ? "\"" : ",\"") + IPv4Text(Address) + "\"";
    else
      Text += IPv4Text(Address) + "\n";
    First = false;
  }
  return OkReply(Json ? Text + "]}\n" : Text);
}
