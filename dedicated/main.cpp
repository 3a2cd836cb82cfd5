// The dedicated server: the game server with no window, for a machine with no display. It serves and
// announces from the moment it starts, logs what happens on standard error, and runs the same stop
// steps as the window's Stop on a stop signal (SIGINT or SIGTERM; Ctrl+C and the like on Windows). It tells a service
// manager that started it when it is ready, alive and stopping, and takes the operator's commands on a local control
// socket; the same program, given a command word, is the operator's end of that socket.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "dedicated/options.h"
#include "operator/control_channel.h"
#include "operator/operator_access.h"
#include "platform/console.h"
#include "platform/control_socket.h"
#include "platform/http_endpoint.h"
#include "platform/instance_guard.h"
#include "platform/lock.h"
#include "platform/os_error.h"
#include "platform/stop_signals.h"
#include "server/wire_format.h"
#include "supervision/beacon.h"
#include "supervision/game_server.h"
#include "supervision/server_log.h"
#include "supervision/ticker.h"

namespace {
constexpr const char* ProgramName = "brindlecart-dedicated";
constexpr const char* InstanceName = "bc_Server";  // the window program's marker: one server either way
constexpr std::chrono::milliseconds BeaconPeriod{1000};
// How long the last lines may take to be written at the end; an output nobody reads must not keep
// a stopped server from ending.
constexpr std::chrono::milliseconds LastLinesPatience{2000};
constexpr int BadUsage = 2;
constexpr std::chrono::milliseconds ListenCheck{20};  // how long each look for the open port waits

// Why the program is to end, and with which code: set once, by a signal or a listener failure.
class TStopRequest {
 public:
  // Notified with the lock held: the waiter, once woken, may end the program and destroy this at
  // once, so the notification must be over before it can return from its wait.
  void Request(int Code, std::string Why) EXCLUDES(Lock) {
    TLockHold Hold(Lock);
    if (Requested) return;
    Requested = true;
    ExitCode = Code;
    Reason = std::move(Why);
    Changed.NotifyAll();
  }
  void Wait() EXCLUDES(Lock) {
    TLockHold Hold(Lock);
    while (!Requested) Changed.Wait(Lock);
  }
  bool Asked() EXCLUDES(Lock) {
    TLockHold Hold(Lock);
    return Requested;
  }
  int Code() EXCLUDES(Lock) {
    TLockHold Hold(Lock);
    return ExitCode;
  }
  std::string Why() EXCLUDES(Lock) {
    TLockHold Hold(Lock);
    return Reason;
  }

 private:
  TLock Lock;
  TCondition Changed;
  bool Requested GUARDED_BY(Lock) = false;
  int ExitCode GUARDED_BY(Lock) = 0;
  std::string Reason GUARDED_BY(Lock);
};

// The OS error's text on one line: the listener's text spans two. Copied out character by
// character: std::string::replace here made GCC 12 at -O3 warn of an overlapping copy that cannot
// happen (-Wrestrict).
std::string OneLine(const std::string& Text) {
  std::string Line;
  Line.reserve(Text.size());
  for (std::size_t I = 0; I < Text.size(); ++I) {
    const char C = Text[I];
    if (C == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n') continue;  // CR LF counts as one break
    Line.push_back(C == '\n' || C == '\r' ? ' ' : C);
  }
  return Line;
}

// Why the program is to end. Never destroyed: the signal thread lives until the process ends and may
// still report a signal while the program returns from Serve.
TStopRequest& StopRequest() {
  static TStopRequest& Request = *new TStopRequest;
  return Request;
}

// Waits until the listener has the game port open; false if the start fails first.
bool AwaitPort(const TGameServer& Server) {
  while (!StopRequest().Asked())
    if (Server.AwaitListening(ListenCheck)) return true;
  return false;
}

// Opens the control socket (a failure is logged, and the game goes on without it) and, if asked for,
// the metrics endpoint. Whether the server is ready; when it is not, the stop has been requested.
bool OpenOperatorAccess(const TOptions& Options, TControlChannel& Control, THttpEndpoint& Metrics, TServerLog& Log) {
  try {
    // Where the system has no such sockets there is nothing to open, and nothing to say.
    if (ControlSocketsExist()) {
      const std::string Place = OwnControlSocket();
      if (Place.empty())
        Log.Say("control socket: no private runtime folder to put it in");
      else if (!Control.Start(Place))
        Log.Say("control socket: cannot listen at " + Place + ": " + OneLine(SysErrorMessage(GetLastError())));
    }
    if (!Options.Metrics) return true;
    std::string Problem;
    if (!Metrics.Start(Options.MetricsAddress, Options.MetricsPort, Problem)) {
      Log.Say("cannot start: metrics: " + Problem);
      StopRequest().Request(1, "the failed start");
      return false;
    }
  } catch (const std::system_error& Error) {  // no thread for the control socket or the metrics
    Log.Say(std::string("cannot start: ") + Error.what());
    StopRequest().Request(1, "the failed start");
    return false;
  }
  Log.Say("metrics: http://" + IPv4Text(Options.MetricsAddress) + ":" + std::to_string(Options.MetricsPort) +
          "/metrics");
  return true;
}

// The beacon of the dedicated server: once a second while it serves, unless --no-beacon. The adapters
// it goes out on are told at its start and again whenever a tick finds them changed; beacon thread.
class TAnnouncement {
 public:
  TAnnouncement(const TOptions& Options, TServerLog& ServerLog, TOperatorAccess& OperatorAccess)
      : Payload(EncodeBeaconName(Options.Name)),
        On(Options.Beacon),
        Log(ServerLog),
        Access(OperatorAccess),
        Ticker(
            BeaconPeriod, [this] { Sent(SendBeacon(Payload)); }, "bc-beacon") {}

  // Sends the first beacon and starts the ticks. Raises std::system_error if no thread can be had.
  void Start() {
    if (!On) return;
    Sent(BroadcastAdapters());
    Ticker.Start();
  }
  void Stop() { Ticker.Stop(); }

 private:
  void Sent(const std::vector<TAdapter>& Now) {
    Access.BeaconSent(Now.size());
    if (auto Line = Adapters.Seen(Now)) Log.Say(std::move(*Line));
  }

  const std::string Payload;
  const bool On;
  TServerLog& Log;
  TOperatorAccess& Access;
  TAdapterChanges Adapters;
  TTicker Ticker;
};

// The log's thread and the stop signals' watch; false, said on standard error, if either cannot be had.
bool StartLogAndSignals(TServerLog& Log) {
  try {
    Log.Start();
    WatchStopSignals([](int Count, const char* Signal) {
      // A second request while the stop steps run: the operator does not want to wait for them.
      if (Count > 1) std::_Exit(1);
      StopRequest().Request(0, Signal);
    });
    return true;
  } catch (const std::system_error& Error) {
    WriteStandardError(std::string(ProgramName) + ": " + Error.what() + "\n");
    return false;
  }
}

std::string StartedLine(const TOptions& Options) {
  const std::string Port = "started: TCP port " + std::to_string(GamePort);
  if (!Options.Beacon) return Port + ", no beacon";
  return Port + ", beacon on UDP port " + std::to_string(BeaconPort) + " as \"" + Options.Name + "\"";
}

// The game port, the watchdog and the beacon; a failure to start them is logged and ends the program.
void StartGame(TGameServer& Server, TOperatorAccess& Access, TAnnouncement& Beacon, TServerLog& Log) {
  Server.StartServing();
  try {
    Server.StartWatchDog(
        TClientPassSink([&Access](std::vector<TPassedClient> Passed) { Access.PassDone(std::move(Passed)); }));
    Beacon.Start();
  } catch (const std::system_error& Error) {
    Log.Say(std::string("cannot start: ") + Error.what());
    StopRequest().Request(1, "the failed start");
  }
}

// The core's settings for the dedicated server: the table's events go to the log's ring, and every
// line of the protections against a misbehaving machine (the connection cap, the descriptor and
// thread limits, stalled connections, send time-outs), each at most once a minute, to the log.
TCoreSettings LoggedCore(TServerLog& Log) {
  return TCoreSettings{.Events = &Log.Events(),
                       .ProtectionLines = [&Log](TProtection, const std::string& Line) { Log.Say(Line); }};
}

int Serve(const TOptions& Options) {
  TStopRequest& Stop = StopRequest();
  // Lines are stamped unless the journal takes them: it stamps every line itself.
  TServerLog Log(WriteStandardError, std::getenv("JOURNAL_STREAM") == nullptr);
  if (!StartLogAndSignals(Log)) return 1;
  TGameServer Server(LoggedCore(Log), [&Log](uint32_t, const std::string& Message) {
    Log.Say("listener error on TCP port " + std::to_string(GamePort) + ": " + OneLine(Message));
    StopRequest().Request(1, "the listener error");
  });
  TOperatorAccess Access(Server.Core(), Log, Options.Beacon, Options.Name, BC_VERSION);
  TAnnouncement Beacon(Options, Log, Access);
  Log.Say(StartedLine(Options));
  StartGame(Server, Access, Beacon, Log);
  TControlChannel Control(
      [&Access](const TOperatorRequest& Request, const TControlPeer& Peer) { return Access.Handle(Request, Peer); });
  THttpEndpoint Metrics("/metrics", MetricsContentType, [&Access] { return MetricsText(Access.Status()); });
  if (AwaitPort(Server) && OpenOperatorAccess(Options, Control, Metrics, Log)) Access.Ready();
  Stop.Wait();
  Access.Stopping();
  // The operator's ways in close first, so that no kick or status meets a server half stopped.
  Control.Stop();
  Metrics.Stop();
  // The window's Stop steps, in its order: the beacon off, then every client cut off and the port
  // freed; the watchdog last.
  Beacon.Stop();
  Server.ShutDown();
  Log.Say("stopped on " + Stop.Why());
  const int Code = Stop.Code();
  if (!Log.Stop(LastLinesPatience)) std::_Exit(Code);
  return Code;
}
// The operator's command: the request sent to the server running here, its reply shown. 0 when the
// server did it, 1 when it refused or cannot be reached.
int RunCommand(const TOperatorRequest& Request) {
  if (!ControlSocketsExist()) {
    WriteStandardError(std::string(ProgramName) + ": commands to a running server are not available on this system\n");
    return 1;
  }
  const std::vector<std::string> Places = ControlSocketPlaces();
  TControlSocket S = NoControlSocket;
  for (const std::string& Place : Places)
    if ((S = ConnectControl(Place)) != NoControlSocket) break;
  if (S == NoControlSocket) {
    std::string Tried;
    for (const std::string& Place : Places) Tried += (Tried.empty() ? "" : " or ") + Place;
    WriteStandardError(std::string(ProgramName) + ": no server running here (no control socket at " +
                       (Tried.empty() ? std::string("any place") : Tried) + ")\n");
    return 1;
  }
  std::string Reply, Text;
  const bool Answered = WriteControl(S, RequestLine(Request) + "\n") && ReadControlToEnd(S, Reply);
  CloseControl(S);
  if (!Answered) {
    WriteStandardError(std::string(ProgramName) + ": the server did not answer\n");
    return 1;
  }
  if (!ParseReply(Reply, Text)) {
    WriteStandardError(std::string(ProgramName) + ": " + Text + "\n");
    return 1;
  }
  std::fwrite(Text.data(), 1, Text.size(), stdout);
  return 0;
}
}  // namespace

int main(int Argc, char** Argv) {
  HoldStopSignals();
  const TOptions Options = ParseOptions(ProgramArguments(Argc, Argv));
  switch (Options.Action) {
    case TOptions::TAction::BadUsage:
      WriteStandardError(std::string(ProgramName) + ": " + Options.Problem + " (see " + ProgramName + " --help)\n");
      return BadUsage;
    case TOptions::TAction::Help:
      std::fputs(UsageText(), stdout);
      return 0;
    case TOptions::TAction::Version:
      std::printf("%s %s\n", ProgramName, BC_VERSION);
      return 0;
    case TOptions::TAction::Command:
      return RunCommand(Options.Request);
    case TOptions::TAction::Serve:
      break;
  }
  CreateMutexA(InstanceName);  // held until the process ends
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    WriteStandardError(std::string(ProgramName) + ": a Brindlecart server already runs in this session\n");
    return 1;
  }
  return Serve(Options);
}
