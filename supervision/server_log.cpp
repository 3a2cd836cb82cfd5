// The log. The ring is a single-producer, single-consumer queue: the table's lock makes the
// producers take turns, and the log thread is the one consumer, so a release store of each side's
// count is all the two need to agree on which entries are full.
#include "supervision/server_log.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/ticks.h"

namespace {
// Turns the client table's events and the program's own lines into log text, written from a thread
// of its own. The table's callbacks bump counters and push fixed-size events into the ring without
// locking, while Say queues a stamped line under the lock and wakes the log thread. Each turn of
// Run waits in AwaitTurn, then WritePending drains both sources, merges them by time, adds any
// dropped count and a due summary, and hands the text to the sink in one call. Stop asks for a
// last turn and waits for Done, detaching the thread when the sink outlasts Patience.
std::string Quantity(uint64_t Count, const char* One, const char* Many) {
  return std::to_string(Count) + " " + (Count == 1 ? One : Many);
}
}  // namespace

std::string EventText(const TLogEvent& Event) {
  const std::string Address(Event.Address.Text());
  switch (Event.Kind) {
    case TLogEvent::TKind::Joined:
      return "joined: " + Address + ", slot " + std::to_string(Event.Slot) + ", " +
             Quantity(static_cast<uint64_t>(Event.Number), "client", "clients") + " now";
    case TLogEvent::TKind::Left:
      return "left: " + Address + ", slot " + std::to_string(Event.Slot) + ", silent " + std::to_string(Event.Number) +
             " ms";
    case TLogEvent::TKind::Hit:
      return "hit: " + Address + " hit " + std::string(Event.Target.Text());
  }
  return "unknown event";
}

std::string LocalTimestamp(TLogClock::time_point When) {
  const std::time_t Seconds = TLogClock::to_time_t(When);
  const auto Millis = std::chrono::duration_cast<std::chrono::milliseconds>(When.time_since_epoch()).count() % 1000;
  // A flood of events falls mostly within one second: its date and time are worked out once.
  thread_local std::time_t CachedSecond = -1;
  thread_local char Cached[32] = {};
  thread_local std::size_t CachedLength = 0;
  if (Seconds != CachedSecond) {
    const std::tm Local = LocalTime(Seconds);
    // The format yields 19 characters, so CachedLength is 19, and the 21 bytes left in Text hold
    // ".123" and its terminator.
    CachedLength = std::strftime(Cached, sizeof Cached, "%Y-%m-%d %H:%M:%S", &Local);
    CachedSecond = Seconds;
  }
  char Text[40];
  std::memcpy(Text, Cached, CachedLength);
  std::snprintf(Text + CachedLength, sizeof Text - CachedLength, ".%03d",
                static_cast<int>(Millis < 0 ? Millis + 1000 : Millis));
  return Text;
}

std::string LogLine(bool Stamped, TLogClock::time_point When, std::string_view Text) {
  std::string Line;
  if (Stamped) Line = LocalTimestamp(When) + " ";
  Line += Text;
  Line += '\n';
  return Line;
}

std::string SummaryText(int32_t ClientCount, double ExchangesPerSecond, uint64_t Hits, std::chrono::seconds Over) {
  // Exactly 60 s reads "minute"; any other period reads as its seconds, such as "30 s".
  const std::string Period = Over == std::chrono::seconds(60) ? "minute" : std::to_string(Over.count()) + " s";
  // A negative client count is shown as 0 clients, and the rate is rounded to the nearest whole
  // number: 5011.5 prints as 5012.
  return "summary: " + Quantity(static_cast<uint64_t>(ClientCount < 0 ? 0 : ClientCount), "client", "clients") + ", " +
         std::to_string(std::llround(ExchangesPerSecond)) + " exchanges a second, " + Quantity(Hits, "hit", "hits") +
         " in the last " + Period;
}

std::string DroppedText(uint64_t Dropped) {
  return "log fell behind: " + Quantity(Dropped, "event", "events") + " dropped";
}

void TEventRing::Push(const TLogEvent& Event) {
  const uint64_t Pushed = Head.load(std::memory_order_relaxed);
  // Head minus Tail is the number of events waiting, and at 4096 the event is dropped. Dropped
  // feeds the next turn's line, while DroppedCount keeps the total.
  if (Pushed - Tail.load(std::memory_order_acquire) >= Capacity) {
    Bump(Dropped);
    Bump(DroppedCount);
    return;
  }
  // Head and Tail only count up, so the slot is the count modulo Capacity: the 4097th push, with
  // Pushed at 4096, lands in slot 0.
  Events[Pushed % Capacity] = Event;
  // The release store makes the event's bytes visible before the consumer's acquire load of Head
  // sees the new count.
  Head.store(Pushed + 1, std::memory_order_release);
}

void TEventRing::Joined(const TClientIP& Address, int Slot, int32_t ClientCount) {
  TLogEvent Event;
  Bump(JoinCount);
  Event.Kind = TLogEvent::TKind::Joined;
  Event.Slot = static_cast<uint8_t>(Slot);
  Event.Number = ClientCount;
  Event.Address = Address;
  Event.When = TLogClock::now();
  ClientsNow.store(ClientCount, std::memory_order_relaxed);
  Push(Event);
}

void TEventRing::Left(const TClientIP& Address, int Slot, int32_t SilentMs) {
  TLogEvent Event;
  Bump(LeaveCount);
  Event.Kind = TLogEvent::TKind::Left;
  Event.Slot = static_cast<uint8_t>(Slot);
  Event.Number = SilentMs;
  Event.Address = Address;
  Event.When = TLogClock::now();
  // Left is given no count, so it lowers the last one by one. A plain load and store is enough
  // because only the producer writes it.
  ClientsNow.store(ClientsNow.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
  Push(Event);
}

void TEventRing::Hit(const TClientIP& Shooter, const TClientIP& Target) {
  Bump(HitCount);
  TLogEvent Event;
  Event.Kind = TLogEvent::TKind::Hit;
  Event.Address = Shooter;
  Event.Target = Target;
  Event.When = TLogClock::now();
  Push(Event);
}

void TEventRing::Exchanged(int32_t ClientCount) {
  // No event is pushed here: exchanges are only counted, for the summary's rate.
  Bump(ExchangeCount);
  ClientsNow.store(ClientCount, std::memory_order_relaxed);
}

std::size_t TEventRing::Take(TLogEvent* Into, std::size_t Room) {
  const uint64_t From = Tail.load(std::memory_order_relaxed);
  const uint64_t Available = Head.load(std::memory_order_acquire) - From;
  const std::size_t Count = static_cast<std::size_t>(Available < Room ? Available : Room);
  for (std::size_t I = 0; I < Count; ++I) Into[I] = Events[(From + I) % Capacity];
  // The release store frees the slots only after they are copied, so Push's acquire load of Tail
  // never lets the producer overwrite one still being read.
  Tail.store(From + Count, std::memory_order_release);
  return Count;
}

TServerLog::TServerLog(TLogSink LineSink, bool StampLines, std::chrono::seconds Summaries)
    : Sink(std::move(LineSink)), Stamped(StampLines), SummaryPeriod(Summaries) {}

TServerLog::~TServerLog() {
  // Twenty-four hours makes the destructor wait, in effect, for however long the sink takes.
  if (Thread.joinable()) Stop(std::chrono::hours(24));
}

void TServerLog::Say(std::string Text) {
  {
    TLockHold Hold(Lock);
    Said.emplace_back(TLogClock::now(), std::move(Text));
  }
  Woken.NotifyAll();
}

void TServerLog::Start() {
  Thread = CreateThread([this] { Run(); }, "bc-log");
}

bool TServerLog::Stop(std::chrono::milliseconds Patience) {
  if (!Thread.joinable()) {
    // With no thread started, the pending lines are written on the caller's thread.
    WritePending(TLogClock::now());
    return true;
  }
  if (!AwaitDone(Patience)) {
    // The thread is still inside the sink and goes on using this object after the detach.
    Thread.detach();
    return false;
  }
  JoinThread(Thread);
  return true;
}

bool TServerLog::AwaitDone(std::chrono::milliseconds Patience) {
  TLockHold Hold(Lock);
  const auto Deadline = std::chrono::steady_clock::now() + Patience;
  Stopping = true;
  Woken.NotifyAll();
  while (!Done)
    if (!Finished.WaitUntil(Lock, Deadline)) return Done;
  return true;
}

void TServerLog::WritePending(TLogClock::time_point Now) {
  std::vector<std::pair<TLogClock::time_point, std::string>> Lines;
  {
    TLockHold Hold(Lock);
    Lines.swap(Said);
  }
  // One write for the whole turn: a flood of hits costs one system call per turn, not per line.
  std::string Out;
  // Both are in time order already; merged, a line said after an event comes after it.
  std::size_t Next = 0;
  for (;;) {
    const std::size_t Count = Ring.Take(Taken.data(), Taken.size());
    for (std::size_t I = 0; I < Count; ++I) {
      // A line said at or before an event's time goes first: a line said at 10.000 precedes an
      // event stamped 10.000.
      for (; Next < Lines.size() && Lines[Next].first <= Taken[I].When; ++Next)
        Out += LogLine(Stamped, Lines[Next].first, Lines[Next].second);
      Out += LogLine(Stamped, Taken[I].When, EventText(Taken[I]));
    }
    // A full batch of 256 may leave more behind, so Take is called again. A short batch means the
    // ring was empty, and later pushes wait for the next turn.
    if (Count < Taken.size()) break;
  }
  for (; Next < Lines.size(); ++Next) Out += LogLine(Stamped, Lines[Next].first, Lines[Next].second);
  if (const uint64_t Lost = Ring.TakeDropped()) Out += LogLine(Stamped, Now, DroppedText(Lost));
  // A zero SummaryDue marks the first turn, which only records the counts as baselines, so the
  // first summary comes one period later.
  if (SummaryDue == TLogClock::time_point{}) {
    SummaryDue = Now + SummaryPeriod;
    ExchangesThen = Ring.Exchanges();
    HitsThen = Ring.Hits();
  } else if (Now >= SummaryDue) {
    const uint64_t Exchanges = Ring.Exchanges(), Hits = Ring.Hits();
    const double Seconds = static_cast<double>(SummaryPeriod.count());
    Out += LogLine(Stamped, Now,
                   SummaryText(Ring.Clients(), static_cast<double>(Exchanges - ExchangesThen) / Seconds,
                               Hits - HitsThen, SummaryPeriod));
    ExchangesThen = Exchanges;
    HitsThen = Hits;
    SummaryDue += SummaryPeriod;
    // If turns fell more than a period behind (due at 60 s, now 130 s, so 120 s is still past),
    // the schedule restarts from Now.
    if (SummaryDue <= Now) SummaryDue = Now + SummaryPeriod;
  }
  if (!Out.empty()) Sink(Out);
}

bool TServerLog::AwaitTurn() {
  TLockHold Hold(Lock);
  const auto Due = std::chrono::steady_clock::now() + TurnPause;
  // Only a said line or a stop cuts the wait short, because Push does not notify. Ring events
  // therefore wait up to TurnPause, 50 ms.
  while (!Stopping && Said.empty())
    if (!Woken.WaitUntil(Lock, Due)) break;
  return Stopping;
}

void TServerLog::Run() {
  for (;;) {
    const bool Ending = AwaitTurn();
    WritePending(TLogClock::now());
    // Ending was read before this turn, so the last turn still writes everything recorded before
    // the stop was asked for.
    if (Ending) break;
  }
  TLockHold Hold(Lock);
  // Done is set under the lock, so AwaitDone cannot test it and then miss this notify.
  Done = true;
  Finished.NotifyAll();
}
