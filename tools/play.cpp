// tankbots play: bot tanks against a server, one connection and one thread each, with a report of
// what their replies show, once a second.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/lock.h"
#include "platform/thread.h"
#include "tools/bot.h"
#include "tools/command_line.h"
#include "tools/game_connection.h"
#include "tools/json_output.h"
#include "tools/stop_signal.h"
#include "tools/sub_commands.h"

namespace {
using TClock = std::chrono::steady_clock;

// The help text is printed as it stands; the value ranges it gives match the ParseWhole and
// ParseNumber limits in ParsePlayOptions, so a change to one should be made to the other.
constexpr const char* PlayHelp = R"(usage: tankbots play HOST [--bots N] [--rate HZ] [--seconds S] [--json FILE]

Plays N bot tanks against the server at HOST (port 65432). The bots wander in a 640 x 480 field
and fire; once a second a line reports the replies a second, the clients in the replies, and the
hits the bots took and scored, as the server marked them.

  --bots N      bot tanks, 1 to 201 (default 4)
  --rate HZ     requests a second per bot, 0.5 to 1000 (default 20)
  --seconds S   stop after S seconds; 0 plays until Ctrl-C (default 0)
  --json FILE   at the end, also write the totals to FILE as JSON, one object; "-" writes it to
                standard output, and the report for people goes to standard error instead

A hit shows first in the shooter's own reply (its bullet used up: "scored"); the target sees its
"E" only when its own exchange finds the hit, mostly when it drives into a bullet ("taken").

On this machine (HOST in 127.0.0.0/8) bot 1 speaks from 127.0.0.2, bot 2 from 127.0.0.3, ..., so
the server sees N clients. Across a LAN one machine is one client to the server, whatever N is.
)";

// A connect may wait up to 3 s and one exchange up to 5 s; a bot whose exchange runs out of time
// fails, and that ends the run.
constexpr int ConnectTimeoutMs = 3000;
constexpr int ReplyTimeoutMs = 5000;

struct TPlayOptions {
  std::string Host;
  int Bots = 4;
  double Rate = 20;
  double Seconds = 0;
  std::optional<std::string> JsonFile;
};

TPlayOptions ParsePlayOptions(TArguments& Args) {
  // Every option takes a value, and HOST is the one operand read below; an out-of-range value is
  // raised by the parse helpers and never reaches the bots.
  Args.Parse({{"--bots", true}, {"--rate", true}, {"--seconds", true}, {"--json", true}}, {"HOST"});
  TPlayOptions O;
  if (auto V = Args.Value("--bots")) O.Bots = ParseWhole(*V, "--bots", 1, 201);
  if (auto V = Args.Value("--rate")) O.Rate = ParseNumber(*V, "--rate", 0.5, 1000);
  if (auto V = Args.Value("--seconds")) O.Seconds = ParseNumber(*V, "--seconds", 0, 1e6);
  O.JsonFile = Args.Value("--json");
  O.Host = Args.Operands()[0];
  return O;
}

// What every bot's replies showed, summed. Bots add after each reply; the main thread reads.
class TPlayTally {
 public:
  struct TFigures {
    long Replies = 0, Unseen = 0, Taken = 0, Scored = 0;
    int FewestClients = 0, MostClients = 0;
  };

  // Each reply is added to both the figures of the current second and the figures of the whole
  // run, under one lock, so the two never disagree about a reply.
  void Add(int Clients, bool Seen, int Taken, int Scored) EXCLUDES(Lock) {
    TLockHold Hold(Lock);
    for (TFigures* F : {&Second, &Total}) {
      // The first reply of a period sets FewestClients outright, because the zero it starts at
      // would otherwise stay the minimum; replies seeing 3, 5 and 4 clients give 3 and 5.
      F->FewestClients = F->Replies == 0 ? Clients : std::min(F->FewestClients, Clients);
      F->MostClients = std::max(F->MostClients, Clients);
      ++F->Replies;
      F->Unseen += Seen ? 0 : 1;
      F->Taken += Taken;
      F->Scored += Scored;
    }
  }
  // The figures since the last call, and the figures of the whole run.
  std::pair<TFigures, TFigures> TakeSecond() EXCLUDES(Lock) {
    TLockHold Hold(Lock);
    // The second's figures are swapped for zeros in the same hold that copies the totals, so a
    // reply added meanwhile lands in exactly one report.
    return {std::exchange(Second, TFigures{}), Total};
  }

 private:
  TLock Lock;
  TFigures Second GUARDED_BY(Lock);
  TFigures Total GUARDED_BY(Lock);
};

// Holds the bots' threads to their pace, and lets the main thread end every pause at once.
class TPacer {
 public:
  // Waits until When; false once Stop has been called. Any thread.
  bool SleepUntil(TClock::time_point When) EXCLUDES(Lock) {
    TLockHold Hold(Lock);
    // A wake that is not a stop loops back to waiting; a false from WaitUntil ends the wait, and
    // the result is still false if Stop came at that moment.
    while (!Stopped)
      if (!Woken.WaitUntil(Lock, When)) return !Stopped;
    return false;
  }
  void Stop() EXCLUDES(Lock) {
    TLockHold Hold(Lock);
    Stopped = true;
    // Every bot sleeping in SleepUntil is woken, so none waits out the rest of its period before
    // it sees the stop.
    Woken.NotifyAll();
  }

 private:
  TLock Lock;
  TCondition Woken;
  bool Stopped GUARDED_BY(Lock) = false;
};

// The first failure of any bot; it ends the run.
class TFirstFailure {
 public:
  void Set(std::string Text) EXCLUDES(Lock) {
    {
      TLockHold Hold(Lock);
      // Only the first text is kept; later bots failing in the same shutdown do not overwrite it.
      if (Failure.empty()) Failure = std::move(Text);
    }
    // RequestStop wakes the main thread's wait in StopComesBefore, which ends the report loop and
    // so starts the shutdown of every other bot.
    RequestStop();
  }
  std::string Get() EXCLUDES(Lock) {
    TLockHold Hold(Lock);
    return Failure;
  }

 private:
  TLock Lock;
  std::string Failure GUARDED_BY(Lock);
};

struct TPlayShared {
  TPlayTally Tally;
  TPacer Pacer;
  TFirstFailure Failure;
  // The time between one bot's requests, set once from --rate before any thread starts and only
  // read afterwards.
  TClock::duration Period;
};

struct TBotSeat {
  TBotSeat(int Index, uint32_t Seed) : Number(Index + 1), Bot(Index, Seed) {}
  int Number;  // 1 first, as the report names bots
  TBot Bot;
  TGameConnection Connection;
  std::thread Thread;
};

// One bot's life: step, exchange, read the reply, wait for the next tick. Lost ticks are skipped.
void BotThread(TBotSeat& Seat, TPlayShared& Shared) {
  NameThisThread(("bot " + std::to_string(Seat.Number)).c_str());
  TServerReply Reply;
  std::string Error;
  auto Next = TClock::now();
  const double StepSeconds = std::chrono::duration<double>(Shared.Period).count();
  while (Shared.Pacer.SleepUntil(Next)) {
    // A late exchange does not cause a burst of catch-up requests: at 20 Hz (50 ms) an exchange
    // that took 180 ms makes the next tick now, not three ticks in a row.
    Next = std::max(Next + Shared.Period, TClock::now());
    Seat.Bot.Step(StepSeconds);
    const TTankState Sent = Seat.Bot.State();
    if (!Seat.Connection.Exchange(Sent, Reply, ReplyTimeoutMs, Error)) {
      // An exchange ended by the main thread's Interrupt is the shutdown, not a failure, so it is
      // not recorded.
      if (!Seat.Connection.Interrupted()) Shared.Failure.Set("bot " + std::to_string(Seat.Number) + ": " + Error);
      return;
    }
    // The bot's hit counts only grow, so counts read before See and after it give the hits this
    // one reply brought.
    const int Taken = Seat.Bot.HitsTaken(), Scored = Seat.Bot.HitsScored();
    Seat.Bot.See(Reply, Sent);
    Shared.Tally.Add(Reply.Count, Seat.Bot.SeenInLastReply(), Seat.Bot.HitsTaken() - Taken,
                     Seat.Bot.HitsScored() - Scored);
  }
}

std::string ClientsText(const TPlayTally::TFigures& F) {
  if (F.Replies == 0) return "-";
  // One number when every reply saw the same count, a range such as 3-5 otherwise, and "-" for a
  // second with no replies.
  if (F.FewestClients == F.MostClients) return std::to_string(F.MostClients);
  return std::to_string(F.FewestClients) + "-" + std::to_string(F.MostClients);
}

std::string ReportLine(double Elapsed, const TPlayTally::TFigures& Second, const TPlayTally::TFigures& Total) {
  char Line[256];
  // The hit counts are run totals while replies and clients are this second's; the table warning
  // shows only for a second in which some reply lacked the bot's own record.
  std::snprintf(Line, sizeof Line, "%6.0f s  %5ld replies/s  clients in replies %s  hits taken %ld  scored %ld%s",
                Elapsed, Second.Replies, ClientsText(Second).c_str(), Total.Taken, Total.Scored,
                Second.Unseen ? "  (some bots found no room in the server's table)" : "");
  return Line;
}

std::string SummaryLine(double Elapsed, int Bots, const TPlayTally::TFigures& Total) {
  char Line[256];
  std::snprintf(Line, sizeof Line,
                "played %.1f s with %d bot%s: %ld replies, clients in replies %s, hits taken %ld, scored %ld", Elapsed,
                Bots, Bots == 1 ? "" : "s", Total.Replies, ClientsText(Total).c_str(), Total.Taken, Total.Scored);
  return Line;
}

// Connects every bot, from its own loopback address where the server is on this machine.
bool SeatBots(const TPlayOptions& O, in_addr Server, std::vector<std::unique_ptr<TBotSeat>>& Seats) {
  // One random base per run, offset by 7919 per bot, gives each bot its own seed; bot 3 (I = 2)
  // gets base + 15838, wrapping as unsigned arithmetic.
  const uint32_t Seed = std::random_device{}();
  for (int I = 0; I < O.Bots; ++I) {
    auto Seat = std::make_unique<TBotSeat>(I, Seed + 7919u * static_cast<uint32_t>(I));
    // Only for a server on this machine does each bot get its own source address; across a LAN the
    // system picks one.
    const auto Source = IsLoopback(Server) ? std::optional<in_addr>(LoopbackSource(I)) : std::nullopt;
    std::string Error;
    if (!Seat->Connection.Connect(Server, Source, ConnectTimeoutMs, Error)) {
      const std::string Who = O.Bots > 1 ? "bot " + std::to_string(I + 1) + ": " : "";
      std::fprintf(stderr, "tankbots play: %s%s\n", Who.c_str(), Error.c_str());
      // The seats connected so far are dropped with the vector when RunPlay returns; no thread has
      // started yet, so there is nothing to join.
      return false;
    }
    Seats.push_back(std::move(Seat));
  }
  return true;
}

void Announce(std::FILE* Out, const TPlayOptions& O, in_addr Server) {
  std::fprintf(Out, "playing %d bot%s against %s:%u at %s requests a second each\n", O.Bots, O.Bots == 1 ? "" : "s",
               AddressText(Server).c_str(), GamePort, NumberText(O.Rate).c_str());
  if (IsLoopback(Server))
    std::fprintf(Out, "the bots speak from %s to %s\n", AddressText(LoopbackSource(0)).c_str(),
                 AddressText(LoopbackSource(O.Bots - 1)).c_str());
  else if (O.Bots > 1)
    std::fprintf(Out,
                 "note: across a LAN the server tells clients apart by address alone, so these %d bots are one client "
                 "to it and overwrite one another's state\n",
                 O.Bots);
  std::fflush(Out);
}

// Waits until When; true if a stop was asked for first (Ctrl-C, a failed bot).
bool StopComesBefore(TClock::time_point When) {
  for (;;) {
    const auto Left = When - TClock::now();
    // Once the deadline has passed, a stop that arrived by then still counts as first.
    if (Left <= TClock::duration::zero()) return StopRequested();
    // The time left is rounded up to whole milliseconds, so 0.4 ms left waits 1 ms rather than 0;
    // a wait that ends early without a stop loops to measure again.
    if (WaitForStop(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(Left).count()))) return true;
  }
}

// Reports once a second until the time is up or a stop is asked for.
void ReportUntilDone(std::FILE* Out, const TPlayOptions& O, TPlayTally& Tally, TClock::time_point Start) {
  // On a terminal each report overwrites the last in place (carriage return, then erase the line);
  // in a file or pipe each report is a line of its own.
  const bool Terminal = ::isatty(::fileno(Out));
  const auto End = O.Seconds > 0
                       ? Start + std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(O.Seconds))
                       : TClock::time_point::max();
  for (auto Next = Start + std::chrono::seconds(1);; Next += std::chrono::seconds(1)) {
    // With --seconds 2.5 reports come at 1 s and 2 s; the next wait ends at 2.5 s, Next (3 s) is
    // past End, and the loop ends with no third report.
    if (StopComesBefore(std::min(Next, End)) || Next >= End) break;
    const auto [Second, Total] = Tally.TakeSecond();
    // Elapsed is read after the wait and may be slightly past the whole second.
    const double Elapsed = std::chrono::duration<double>(TClock::now() - Start).count();
    std::fprintf(Out, Terminal ? "\r\033[K%s" : "%s\n", ReportLine(Elapsed, Second, Total).c_str());
    std::fflush(Out);
  }
  // Clears the last in-place report so the summary line takes its place.
  if (Terminal) std::fprintf(Out, "\r\033[K");
}

nlohmann::json TotalsJson(const TPlayOptions& O, in_addr Server, double Elapsed, const TPlayTally::TFigures& Total,
                          const std::string& Failure) {
  return {{"host", AddressText(Server)},
          {"bots", O.Bots},
          {"rate_hz", O.Rate},
          {"seconds", Elapsed},
          {"replies", Total.Replies},
          {"replies_without_own_record", Total.Unseen},
          {"fewest_clients_in_a_reply", Total.FewestClients},
          {"most_clients_in_a_reply", Total.MostClients},
          {"hits_taken", Total.Taken},
          {"hits_scored", Total.Scored},
          {"failure", Failure.empty() ? nlohmann::json(nullptr) : nlohmann::json(Failure)}};
}
}  // namespace

int RunPlay(TArguments& Args) {
  if (Args.WantsHelp()) {
    std::fputs(PlayHelp, stdout);
    return 0;
  }
  const TPlayOptions O = ParsePlayOptions(Args);
  std::string Error;
  const auto Server = ResolveHost(O.Host, Error);
  TJsonOutput Json(O.JsonFile);
  // The JSON destination is opened before any bot connects, so a file that cannot be written fails
  // the run before play begins.
  if (!Server || !Json.Open(Error)) {
    std::fprintf(stderr, "tankbots play: %s\n", Error.c_str());
    return 1;
  }
  // Per the help text, this is standard error when the JSON goes to standard output.
  std::FILE* Out = Json.ReportStream();
  std::vector<std::unique_ptr<TBotSeat>> Seats;
  if (!SeatBots(O, *Server, Seats)) return 1;
  Announce(Out, O, *Server);
  TPlayShared Shared;
  // The period is one request interval: 20 Hz gives 50 ms and 0.5 Hz gives 2 s.
  Shared.Period = std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(1.0 / O.Rate));
  const auto Start = TClock::now();
  // Each thread holds references to its seat and to Shared; both stay valid because the threads
  // are joined below before either goes away, and unique_ptr keeps each seat at one address.
  for (auto& Seat : Seats) Seat->Thread = std::thread(BotThread, std::ref(*Seat), std::ref(Shared));
  ReportUntilDone(Out, O, Shared.Tally, Start);
  // Stop in order: the flag, then wake every bot (pause and socket), then join.
  Shared.Pacer.Stop();
  // Interrupting the connection ends an exchange already waiting for its reply, and makes
  // Interrupted true so the bot records no failure.
  for (auto& Seat : Seats) Seat->Connection.Interrupt();
  for (auto& Seat : Seats) Seat->Thread.join();
  const double Elapsed = std::chrono::duration<double>(TClock::now() - Start).count();
  // Read after every join, so no bot can add to the totals any more.
  const TPlayTally::TFigures Total = Shared.Tally.TakeSecond().second;
  std::fprintf(Out, "%s\n", SummaryLine(Elapsed, O.Bots, Total).c_str());
  std::fflush(Out);
  const std::string Failure = Shared.Failure.Get();
  if (!Json.Write(TotalsJson(O, *Server, Elapsed, Total, Failure), Error)) {
    std::fprintf(stderr, "tankbots play: %s\n", Error.c_str());
    return 1;
  }
  // A failed bot makes the exit code 1, named after the summary and the JSON have been written.
  if (Failure.empty()) return 0;
  std::fprintf(stderr, "tankbots play: %s\n", Failure.c_str());
  return 1;
}
