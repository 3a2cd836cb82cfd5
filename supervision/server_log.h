// The dedicated server's log: one line per event, written by a thread of its own. Events of the
// client table (joins, leaves, hits) arrive with the table's lock held, in the middle of an
// exchange, so they go into a fixed ring that the exchange fills without waiting, allocating or
// writing; a full ring drops the event and counts it, and the log says how many it lost.
#ifndef SUPERVISION_SERVER_LOG_H
#define SUPERVISION_SERVER_LOG_H

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/lock.h"
#include "platform/thread.h"
#include "server/table_events.h"

using TLogClock = std::chrono::system_clock;

// One event of the client table, as the ring keeps it: fixed size, no pointers.
struct TLogEvent {
  enum class TKind : uint8_t { Joined, Left, Hit };
  TKind Kind = TKind::Joined;
  uint8_t Slot = 0;     // Joined, Left
  int32_t Number = 0;   // Joined: clients now; Left: ms silent
  TClientIP Address{};  // Joined, Left: the client; Hit: the shooter
  TClientIP Target{};   // Hit: the tank hit
  TLogClock::time_point When{};
};

// The event's text without its timestamp: "joined: 127.0.0.2, slot 0, 1 client now",
// "left: 127.0.0.2, slot 0, silent 1004 ms", "hit: 127.0.0.2 hit 127.0.0.3".
std::string EventText(const TLogEvent& Event);

// A local time with milliseconds: "2026-12-16 15:07:47.123".
std::string LocalTimestamp(TLogClock::time_point When);

// One whole line: the timestamp (when Stamped), a space, the text, a newline.
std::string LogLine(bool Stamped, TLogClock::time_point When, std::string_view Text);

// "summary: 3 clients, 5012 exchanges a second, 7 hits in the last minute"; the rate rounded.
std::string SummaryText(int32_t ClientCount, double ExchangesPerSecond, uint64_t Hits, std::chrono::seconds Over);

// "log fell behind: 12 events dropped".
std::string DroppedText(uint64_t Dropped);

// The ring between the table and the log thread. Its producer side is called only with the table's
// lock held, so there is one producer at a time; its consumer is the log thread alone.
class TEventRing final : public TTableEvents {
 public:
  static constexpr std::size_t Capacity = 4096;

  void Joined(const TClientIP& Address, int Slot, int32_t ClientsNow) override;
  void Left(const TClientIP& Address, int Slot, int32_t SilentMs) override;
  void Hit(const TClientIP& Shooter, const TClientIP& Target) override;
  void Exchanged(int32_t ClientsNow) override;

  // Moves up to Room of the oldest events into Into; returns how many. Consumer only.
  std::size_t Take(TLogEvent* Into, std::size_t Room);
  // The events dropped since the last call, for want of room. Consumer only.
  uint64_t TakeDropped() { return Dropped.exchange(0, std::memory_order_relaxed); }
  // Counts since the start, and the clients as of the latest exchange, join or leave. Any thread.
  uint64_t Exchanges() const { return ExchangeCount.load(std::memory_order_relaxed); }
  uint64_t Hits() const { return HitCount.load(std::memory_order_relaxed); }
  uint64_t Joins() const { return JoinCount.load(std::memory_order_relaxed); }
  uint64_t Leaves() const { return LeaveCount.load(std::memory_order_relaxed); }
  uint64_t DroppedSinceStart() const { return DroppedCount.load(std::memory_order_relaxed); }
  int32_t Clients() const { return ClientsNow.load(std::memory_order_relaxed); }

 private:
  void Push(const TLogEvent& Event);
  // Adds one to a counter that only the producer writes, without a locked instruction.
  static void Bump(std::atomic<uint64_t>& Counter) {
    Counter.store(Counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }

  std::array<TLogEvent, Capacity> Events{};
  std::atomic<uint64_t> Head{0};  // events pushed; written by the producer
  std::atomic<uint64_t> Tail{0};  // events taken; written by the consumer
  std::atomic<uint64_t> Dropped{0};
  std::atomic<uint64_t> ExchangeCount{0};
  std::atomic<uint64_t> HitCount{0};
  std::atomic<uint64_t> JoinCount{0};
  std::atomic<uint64_t> LeaveCount{0};
  std::atomic<uint64_t> DroppedCount{0};  // as Dropped, but never taken back
  std::atomic<int32_t> ClientsNow{0};
};

// Where the log's lines go: one or more whole lines, each with its newline, at a time; called on
// the log thread only.
using TLogSink = std::function<void(std::string_view Line)>;

class TServerLog {
 public:
  // Stamped: lines begin with a local timestamp (not when the journal, which stamps them itself,
  // takes the output). A summary line comes every SummaryPeriod.
  TServerLog(TLogSink Sink, bool Stamped, std::chrono::seconds SummaryPeriod = std::chrono::seconds(60));
  ~TServerLog();  // Stop, however long the output takes
  TServerLog(const TServerLog&) = delete;
  TServerLog& operator=(const TServerLog&) = delete;

  // Where the table's events go: give it to the server's core (TCoreSettings::Events).
  TEventRing& Events() { return Ring; }
  // A line of the program's own (started, a listener error, stopped), stamped now. Any thread but
  // inside an exchange: it takes a lock the log thread holds briefly.
  void Say(std::string Text) EXCLUDES(Lock);
  // Starts the log thread. Raises std::system_error if no thread can be had.
  void Start();
  // Writes everything said and recorded so far and ends the log thread, waiting at most Patience
  // for the output to take it. False when the output is blocked: the thread is then left running,
  // and the process must end at once (std::_Exit) without destroying the log.
  bool Stop(std::chrono::milliseconds Patience) EXCLUDES(Lock);
  // One turn of the log thread: every line said, every event recorded, the dropped count if any,
  // the summary if due at Now. The log thread's own; for tests, with no thread started.
  void WritePending(TLogClock::time_point Now) EXCLUDES(Lock);

 private:
  void Run() EXCLUDES(Lock);
  // Waits until a line is said, a stop is asked for or a turn's pause has passed; whether the log
  // thread is to end after this turn. The log thread's.
  bool AwaitTurn() EXCLUDES(Lock);
  // Asks the log thread to end after a last turn and waits at most Patience for it to finish that
  // turn; whether it did.
  bool AwaitDone(std::chrono::milliseconds Patience) EXCLUDES(Lock);

  static constexpr std::size_t Batch = 256;
  static constexpr std::chrono::milliseconds TurnPause{50};

  TEventRing Ring;
  const TLogSink Sink;
  const bool Stamped;
  const std::chrono::seconds SummaryPeriod;
  TLock Lock;
  TCondition Woken;     // a line was said, or Stopping set
  TCondition Finished;  // Done set
  // The lines of Say, oldest first, until the log thread takes them.
  std::vector<std::pair<TLogClock::time_point, std::string>> Said GUARDED_BY(Lock);
  bool Stopping GUARDED_BY(Lock) = false;  // set by Stop
  bool Done GUARDED_BY(Lock) = false;      // set by the log thread after its last turn
  TThreadHandle Thread;
  // The log thread's own.
  std::array<TLogEvent, Batch> Taken{};
  TLogClock::time_point SummaryDue{};
  uint64_t ExchangesThen = 0, HitsThen = 0;
};

#endif
