// The dedicated server: the game server with no window, for a machine with no display. It serves and
// announces from the moment it starts, logs what happens on standard error, and runs the same stop
// steps as the window's Stop on SIGINT or SIGTERM.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "dedicated/options.h"
#include "platform/instance_guard.h"
#include "platform/lock.h"
#include "platform/os_error.h"
#include "platform/stop_signals.h"
#include "server/protections.h"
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

void WriteToStandardError(std::string_view Line) {
  std::fwrite(Line.data(), 1, Line.size(), stderr);
  std::fflush(stderr);
}

int Serve(const TOptions& Options) {
  const std::string Payload = EncodeBeaconName(Options.Name);
  // Never destroyed: the signal thread lives until the process ends and may still report a signal
  // while the program returns from here.
  static TStopRequest& Stop = *new TStopRequest;
  // Lines are stamped unless the journal takes them: it stamps every line itself.
  TServerLog Log(WriteToStandardError, std::getenv("JOURNAL_STREAM") == nullptr);
  {
    TLockHold Hold(ClientsLock);
    TableEvents = &Log.Events();
  }
  try {
    Log.Start();
    WatchStopSignals([](int Count, const char* Signal) {
      // A second request while the stop steps run: the operator does not want to wait for them.
      if (Count > 1) std::_Exit(1);
      Stop.Request(0, Signal);
    });
  } catch (const std::system_error& Error) {
    std::fprintf(stderr, "%s: %s\n", ProgramName, Error.what());
    return 1;
  }
  TGameServer Server(nullptr, [&Log](uint32_t, const std::string& Message) {
    Log.Say("listener error on TCP port " + std::to_string(GamePort) + ": " + OneLine(Message));
    Stop.Request(1, "the listener error");
  });
  // The adapters are told at start and again whenever a tick finds them changed; beacon thread.
  TAdapterChanges Adapters;
  auto SayAdapters = [&Log, &Adapters](const std::vector<TAdapter>& Now) {
    if (auto Line = Adapters.Seen(Now)) Log.Say(std::move(*Line));
  };
  TTicker Beacon(
      BeaconPeriod, [&Payload, &SayAdapters] { SayAdapters(SendBeacon(Payload)); }, "bc-beacon");
  if (Options.Beacon)
    Log.Say("started: TCP port " + std::to_string(GamePort) + ", beacon on UDP port " + std::to_string(BeaconPort) +
            " as \"" + Options.Name + "\"");
  else
    Log.Say("started: TCP port " + std::to_string(GamePort) + ", no beacon");
  // Every line of the protections against a misbehaving machine (the connection cap, the
  // descriptor and thread limits, stalled connections, send time-outs), each at most once a minute.
  SetProtectionSink([&Log](TProtection, const std::string& Line) { Log.Say(Line); });
  Server.StartServing();
  try {
    Server.StartWatchDog();
    if (Options.Beacon) {
      SayAdapters(BroadcastAdapters());
      Beacon.Start();
    }
  } catch (const std::system_error& Error) {
    Log.Say(std::string("cannot start: ") + Error.what());
    Stop.Request(1, "the failed start");
  }
  Stop.Wait();
  // The window's Stop steps, in its order: the beacon off, then every client cut off and the port
  // freed; the watchdog last.
  Beacon.Stop();
  Server.ShutDown();
  SetProtectionSink(nullptr);
  {
    TLockHold Hold(ClientsLock);
    TableEvents = nullptr;
  }
  Log.Say("stopped on " + Stop.Why());
  const int Code = Stop.Code();
  if (!Log.Stop(LastLinesPatience)) std::_Exit(Code);
  return Code;
}
}  // namespace

int main(int Argc, char** Argv) {
  HoldStopSignals();
  const TOptions Options = ParseOptions(Argc, Argv);
  switch (Options.Action) {
    case TOptions::TAction::BadUsage:
      std::fprintf(stderr, "%s: %s (see %s --help)\n", ProgramName, Options.Problem.c_str(), ProgramName);
      return BadUsage;
    case TOptions::TAction::Help:
      std::fputs(UsageText(), stdout);
      return 0;
    case TOptions::TAction::Version:
      std::printf("%s %s\n", ProgramName, BC_VERSION);
      return 0;
    case TOptions::TAction::Serve:
      break;
  }
  CreateMutexA(InstanceName);  // held until the process ends
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    std::fprintf(stderr, "%s: a Brindlecart server already runs in this session\n", ProgramName);
    return 1;
  }
  return Serve(Options);
}
