// tankbots load: the server's load generator. Many clients from few threads (or a thread each),
// every reply checked, round trips from each request's intended send time, and what the server spent
// on them, from /proc.
#include <dirent.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "tools/command_line.h"
#include "tools/game_connection.h"
#include "tools/json_output.h"
#include "tools/load_clients.h"
#include "tools/stop_signal.h"
#include "tools/sub_commands.h"

namespace {
// Printed as it stands when help is asked for; its option ranges match the bounds ParseLoadOptions
// passes to ParseWhole and ParseNumber.
constexpr const char* LoadHelp = R"(usage: tankbots load HOST [--clients N] [--lockstep | --rate HZ] [--seconds S]
                     [--warmup S] [--threads T | --blocking] [--connect-gap MS] [--hits]
                     [--server-pid PID] [--json FILE]

Drives N clients against the server at HOST (port 65432) and measures its exchanges. Every reply
is checked: its length must be 2 + 10 x its count, and the sender's own record must be in it while
the table has room; the first wrong reply ends the run with exit code 1 and the reason.

  --clients N      connections, 1 to 1000 (default 16); on this machine (HOST in 127.0.0.0/8)
                   client 1 speaks from 127.0.0.2, client 2 from 127.0.0.3, ...
  --lockstep       each client sends as soon as its last reply is in (the default)
  --rate HZ        open loop instead: each client sends HZ requests a second, 0.1 to 10000, and a
                   round trip counts from the request's intended send time, so a stall shows
  --seconds S      measure for S seconds, 0.1 to 3600 (default 5)
  --warmup S       run S seconds before measuring, 0 to 60 (default 0.5)
  --threads T      epoll threads driving the clients, 1 to 16 (default 1)
  --blocking       a thread and a blocking socket for each client instead, as separate machines
                   would be: each waits until its request falls due and blocks until its reply
  --connect-gap MS pause MS milliseconds, 0 to 100 (default 0), after each connection is made: a
                   server with a short accept queue drops the SYNs of a burst, and each retry
                   costs a second
  --hits           every request carries a bullet inside the sender's own tank's box, so that
                   every exchange makes a hit (for a server that logs its hits)
  --server-pid PID also report the server's CPU time and context switches per exchange and its
                   resident memory, read from /proc/PID
  --json FILE      also write the results to FILE as JSON, one object; "-" writes it to standard
                   output, and the report for people goes to standard error instead

Prints a progress line once a second and the results at the end: exchanges a second and the round
trip's p50, p90, p99, p99.9 and max, and the generator's own CPU time per exchange.
)";

// Parsed command line; RunLoad fills in Plan's Server and FromLoopback after the host is resolved,
// and TLoadRun::Start sets MeasureFrom and End.
struct TLoadOptions {
  std::string Host;
  TLoadPlan Plan;
  double Seconds = 5;
  double Warmup = 0.5;
  std::optional<int> ServerPid;
  std::optional<std::string> JsonFile;
};

TLoadOptions ParseLoadOptions(TArguments& Args) {
  // Each option name is paired with whether it takes a value; HOST is the one operand.
  Args.Parse({{"--clients", true},
              {"--lockstep", false},
              {"--rate", true},
              {"--seconds", true},
              {"--warmup", true},
              {"--threads", true},
              {"--blocking", false},
              {"--connect-gap", true},
              {"--hits", false},
              {"--server-pid", true},
              {"--json", true}},
             {"HOST"});
  TLoadOptions O;
  O.Plan.Clients = 16;
  if (auto V = Args.Value("--clients")) O.Plan.Clients = ParseWhole(*V, "--clients", 1, 1000);
  if (auto V = Args.Value("--rate")) O.Plan.Rate = ParseNumber(*V, "--rate", 0.1, 10000);
  // --lockstep changes nothing by itself, since Rate stays 0 without --rate; it is read only to
  // reject the pair, so this check has to come after --rate is parsed.
  if (Args.Flag("--lockstep") && O.Plan.Rate > 0) throw TUsageError("--lockstep and --rate exclude each other");
  if (auto V = Args.Value("--seconds")) O.Seconds = ParseNumber(*V, "--seconds", 0.1, 3600);
  if (auto V = Args.Value("--warmup")) O.Warmup = ParseNumber(*V, "--warmup", 0, 60);
  if (auto V = Args.Value("--threads")) O.Plan.Threads = ParseWhole(*V, "--threads", 1, 16);
  O.Plan.Blocking = Args.Flag("--blocking");
  // Giving --threads at all conflicts, even --threads 1, since the test is on its presence.
  if (O.Plan.Blocking && Args.Value("--threads")) throw TUsageError("--threads and --blocking exclude each other");
  if (auto V = Args.Value("--connect-gap")) O.Plan.ConnectGapMs = ParseWhole(*V, "--connect-gap", 0, 100);
  O.Plan.Hits = Args.Flag("--hits");
  if (auto V = Args.Value("--server-pid")) O.ServerPid = ParseWhole(*V, "--server-pid", 1, 1 << 30);
  O.JsonFile = Args.Value("--json");
  O.Host = Args.Operands()[0];
  // Epoll threads beyond the client count would get no client from the round-robin share-out:
  // --clients 4 --threads 8 runs 4 threads.
  O.Plan.Threads = std::min(O.Plan.Threads, O.Plan.Clients);
  return O;
}

// What a process has spent so far, from /proc.
struct TProcessSample {
  double CpuSeconds = 0;  // user and system, all threads, the ended ones included
  double Switches = 0;    // voluntary and involuntary, summed over the live threads
  // From the VmRSS line of status, in the kB the kernel reports.
  double RssKiB = 0;
};

// The number after the first line that begins with Key; stod skips the blanks and stops at a unit
// such as kB. 0 when the file cannot be read or has no such line.
double StatusField(const std::string& Path, const std::string& Key) {
  std::ifstream In(Path);
  for (std::string Line; std::getline(In, Line);)
    if (Line.rfind(Key, 0) == 0) return std::stod(Line.substr(Key.size()));
  return 0;
}

std::optional<TProcessSample> SampleProcess(int Pid) {
  const std::string Dir = "/proc/" + std::to_string(Pid);
  std::ifstream Stat(Dir + "/stat");
  std::string Text((std::istreambuf_iterator<char>(Stat)), std::istreambuf_iterator<char>());
  // The command name in parentheses may itself hold spaces or ')', so the fields are found after
  // the last ')'; an unreadable stat has none and gives nullopt.
  const auto Close = Text.rfind(')');
  if (Close == std::string::npos) return std::nullopt;
  std::istringstream Fields(Text.substr(Close + 2));  // from field 3, the state
  std::string Skip;
  double User = 0, System = 0;
  // Fields 3 to 13 are skipped, leaving utime and stime, fields 14 and 15, in clock ticks.
  for (int I = 3; I < 14; ++I) Fields >> Skip;
  Fields >> User >> System;
  TProcessSample S;
  S.CpuSeconds = (User + System) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  S.RssKiB = StatusField(Dir + "/status", "VmRSS:");
  // Context switches are counted per thread, so each task's status is read; '.' and '..' are
  // skipped.
  if (DIR* Tasks = ::opendir((Dir + "/task").c_str())) {
    while (const dirent* E = ::readdir(Tasks)) {
      if (E->d_name[0] == '.') continue;
      const std::string Status = Dir + "/task/" + E->d_name + "/status";
      S.Switches +=
          StatusField(Status, "voluntary_ctxt_switches:") + StatusField(Status, "nonvoluntary_ctxt_switches:");
    }
    ::closedir(Tasks);
  }
  return S;
}

double OwnCpuSeconds() {
  rusage U{};
  ::getrusage(RUSAGE_SELF, &U);
  // RUSAGE_SELF covers every thread of this process, the client threads included.
  auto Seconds = [](timeval T) { return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_usec) / 1e6; };
  return Seconds(U.ru_utime) + Seconds(U.ru_stime);
}

struct TLoadReport {
  // Exchanges counts only the round trips recorded in the histogram, those due within the
  // measuring window; Failure is empty when every reply was right.
  double Exchanges = 0, PerSecond = 0;
  double P50 = 0, P90 = 0, P99 = 0, P999 = 0, Max = 0;  // microseconds
  double OwnCpuUs = 0;                                  // the generator's, per exchange
  std::optional<TProcessSample> ServerSpent;            // per exchange, RSS at the end
  std::string Failure;
};

// Sleeps until At or a stop request, printing a progress line once a second.
void Progress(const TLoadRun& Run, TLoadClock::time_point At, TLoadClock::time_point Begin) {
  // Last and Tick mark the previous progress line, so each line shows the rate over its own
  // interval.
  uint64_t Last = Run.Exchanges();
  auto Tick = TLoadClock::now();
  while (TLoadClock::now() < At && !Run.Finished()) {
    // At most 100 ms per wait, so a finished run and the end time are seen promptly; the added
    // millisecond keeps truncation to whole milliseconds from asking for a zero wait.
    const auto Wait = std::min<TLoadClock::duration>(At - TLoadClock::now(), std::chrono::milliseconds(100));
    if (WaitForStop(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Wait).count()) + 1)) return;
    const auto Now = TLoadClock::now();
    // A line once a full second has passed, or on reaching At, so the last partial interval is
    // shown too; the \r makes each line overwrite the one before.
    if (Now - Tick < std::chrono::seconds(1) && Now < At) continue;
    const uint64_t Count = Run.Exchanges();
    const double Span = std::chrono::duration<double>(Now - Tick).count();
    std::fprintf(stderr, "\r%6.1f s  %9.0f exchanges/s", std::chrono::duration<double>(Now - Begin).count(),
                 static_cast<double>(Count - Last) / Span);
    std::fflush(stderr);
    Last = Count;
    Tick = Now;
  }
}

nlohmann::json ReportJson(const TLoadOptions& O, const TLoadReport& R) {
  nlohmann::json J = {{"clients", O.Plan.Clients},
                      {"mode", O.Plan.Rate > 0 ? "open" : "lockstep"},
                      {"blocking", O.Plan.Blocking},
                      {"rate_hz", O.Plan.Rate},
                      {"seconds", O.Seconds},
                      {"exchanges", R.Exchanges},
                      {"exchanges_per_s", R.PerSecond},
                      {"p50_us", R.P50},
                      {"p90_us", R.P90},
                      {"p99_us", R.P99},
                      {"p999_us", R.P999},
                      {"max_us", R.Max},
                      {"generator_cpu_us_per_exchange", R.OwnCpuUs}};
  // Server figures appear only with --server-pid and when both samples were read; failure is null
  // on success.
  if (R.ServerSpent) {
    J["server_cpu_us_per_exchange"] = R.ServerSpent->CpuSeconds;
    J["server_switches_per_exchange"] = R.ServerSpent->Switches;
    J["server_rss_kib"] = R.ServerSpent->RssKiB;
  }
  J["failure"] = R.Failure.empty() ? nlohmann::json(nullptr) : nlohmann::json(R.Failure);
  return J;
}

void PrintReport(std::FILE* Out, const TLoadReport& R) {
  std::fprintf(Out, "%.0f exchanges in all, %.0f exchanges/s\n", R.Exchanges, R.PerSecond);
  std::fprintf(Out, "round trip us: p50 %.1f  p90 %.1f  p99 %.1f  p99.9 %.1f  max %.1f\n", R.P50, R.P90, R.P99, R.P999,
               R.Max);
  std::fprintf(Out, "load generator: %.2f us CPU per exchange\n", R.OwnCpuUs);
  if (R.ServerSpent)
    std::fprintf(Out, "server: %.2f us CPU per exchange, %.3f context switches per exchange, resident %.1f MiB\n",
                 R.ServerSpent->CpuSeconds, R.ServerSpent->Switches, R.ServerSpent->RssKiB / 1024);
}

TLoadReport Measure(TLoadRun& Run, const TLoadOptions& O) {
  // Warm-up is awaited first, then both processes are sampled, then the measured span is awaited
  // and the threads joined.
  const auto Begin = TLoadClock::now();
  Run.Start(std::chrono::duration_cast<TLoadClock::duration>(std::chrono::duration<double>(O.Warmup)),
            std::chrono::duration_cast<TLoadClock::duration>(std::chrono::duration<double>(O.Seconds)));
  Progress(Run, Run.MeasureFrom(), Begin);
  // The time spent is shared out over the exchanges made between the two samples, not over those
  // counted from MeasureFrom: with many busy client threads this thread may wake well after it.
  const uint64_t MadeBefore = Run.Exchanges();
  const double OwnBefore = OwnCpuSeconds();
  const std::optional<TProcessSample> Before = O.ServerPid ? SampleProcess(*O.ServerPid) : std::nullopt;
  Progress(Run, Run.End(), Begin);
  const TLoadResult Result = Run.Join();
  std::fputs("\n", stderr);
  // Capped at End so a run that finished early divides by the time it truly measured: a stop 2 s
  // into a 5 s window gives 2 s, while a stop during warm-up gives a negative span and PerSecond
  // stays 0.
  const double Elapsed =
      std::chrono::duration<double>(std::min(TLoadClock::now(), Run.End()) - Run.MeasureFrom()).count();
  TLoadReport R;
  const TLatencyHistogram& H = Result.RoundTrips;
  R.Failure = Result.Failure;
  R.Exchanges = static_cast<double>(H.Count());
  R.PerSecond = Elapsed > 0 ? R.Exchanges / Elapsed : 0;
  // At least 1, so a window with no exchanges does not divide by zero.
  const double Each = static_cast<double>(std::max<uint64_t>(1, Run.Exchanges() - MadeBefore));
  // The histogram holds nanoseconds; dividing by 1e3 reports microseconds.
  R.P50 = static_cast<double>(H.Percentile(50)) / 1e3;
  R.P90 = static_cast<double>(H.Percentile(90)) / 1e3;
  R.P99 = static_cast<double>(H.Percentile(99)) / 1e3;
  R.P999 = static_cast<double>(H.Percentile(99.9)) / 1e3;
  R.Max = static_cast<double>(H.Max()) / 1e3;
  R.OwnCpuUs = (OwnCpuSeconds() - OwnBefore) * 1e6 / Each;
  const std::optional<TProcessSample> After = O.ServerPid ? SampleProcess(*O.ServerPid) : std::nullopt;
  // Only when both samples exist: the fields then hold CPU microseconds and context switches per
  // exchange, with RSS as the last absolute reading.
  if (Before && After)
    R.ServerSpent = TProcessSample{(After->CpuSeconds - Before->CpuSeconds) * 1e6 / Each,
                                   (After->Switches - Before->Switches) / Each, After->RssKiB};
  return R;
}
}  // namespace

int RunLoad(TArguments& Args) {
  if (Args.WantsHelp()) {
    std::fputs(LoadHelp, stdout);
    return 0;
  }
  TLoadOptions O = ParseLoadOptions(Args);
  std::string Error;
  const std::optional<in_addr> Server = ResolveHost(O.Host, Error);
  // A PID with no readable /proc entry fails here, before any client connects.
  if (O.ServerPid && !SampleProcess(*O.ServerPid)) Error = "no process " + std::to_string(*O.ServerPid) + " to measure";
  TJsonOutput Json(O.JsonFile);
  // Error may come from the host lookup, the PID check or opening the JSON output; each ends the
  // run with exit code 1.
  if (!Server || !Error.empty() || !Json.Open(Error)) {
    std::fprintf(stderr, "tankbots load: %s\n", Error.c_str());
    return 1;
  }
  // Where the report for people goes; per the help text, standard error when the JSON goes to
  // standard output.
  std::FILE* Out = Json.ReportStream();
  O.Plan.Server = *Server;
  // Clients bind their own 127.0.0.x source addresses only when the server is on loopback.
  O.Plan.FromLoopback = IsLoopback(*Server);
  TLoadRun Run(O.Plan);
  std::fprintf(stderr, "connecting %d clients\n", O.Plan.Clients);
  if (!Run.Connect(Error)) {
    if (!Error.empty()) std::fprintf(stderr, "tankbots load: %s\n", Error.c_str());
    // Connect fails with an empty Error only on a stop request, which exits 0.
    return Error.empty() ? 0 : 1;
  }
  const std::string Mode = O.Plan.Rate > 0 ? "open loop at " + NumberText(O.Plan.Rate) + " Hz each" : "lockstep";
  const std::string Threads = O.Plan.Blocking
                                  ? "a thread and a blocking socket each"
                                  : std::to_string(O.Plan.Threads) + (O.Plan.Threads == 1 ? " thread" : " threads");
  // The setup line goes to the report's stream and is flushed before the progress lines start on
  // standard error.
  std::fprintf(Out, "%d clients %s, %s, %s s after %s s warm-up\n", O.Plan.Clients, Mode.c_str(), Threads.c_str(),
               NumberText(O.Seconds).c_str(), NumberText(O.Warmup).c_str());
  std::fflush(Out);
  const TLoadReport R = Measure(Run, O);
  PrintReport(Out, R);
  std::fflush(Out);
  // The JSON is written even for a failed run, carrying the failure, before the exit code 1.
  if (!Json.Write(ReportJson(O, R), Error)) {
    std::fprintf(stderr, "tankbots load: %s\n", Error.c_str());
    return 1;
  }
  if (R.Failure.empty()) return 0;
  std::fprintf(stderr, "tankbots load: %s\n", R.Failure.c_str());
  return 1;
}
