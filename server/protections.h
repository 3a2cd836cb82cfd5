// What the server's protections against a misbehaving machine have done: counts since the program
// started, and one log line when a protection acts, at most once a minute for each kind (for the
// connection cap, for each address).
#ifndef SERVER_PROTECTIONS_H
#define SERVER_PROTECTIONS_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/lock.h"

struct TProtectionCounts {
  uint64_t OverCap;        // connections closed at once: their address held the cap already
  uint64_t SpareDrains;    // connections taken with the spare descriptor and closed unserved
  uint64_t ThreadLimit;    // connections closed unserved for want of a thread
  uint64_t StalledClosed;  // stalled connections closed to make room at the descriptor or thread limit
  uint64_t SendTimeouts;   // sessions ended because their peer read nothing for SendTimeout
};

// The kinds of line, so that a front end may pick which to show.
enum class TProtection { OverCap, DescriptorLimit, ThreadLimit, StalledClosed, SessionTimedOut };

// Where the protections' lines go: the text of one line, without a newline. Called on the
// listener's thread or a session's, with no lock of the server held.
using TProtectionSink = std::function<void(TProtection Kind, const std::string& Line)>;

// One kind's line rate: the first event says a line at once, later ones are counted, and the next
// event once a minute has passed since the last line says a line with them all. Not thread safe: its owner locks.
class TLineRate {
 public:
  static constexpr uint32_t Period = 60000;  // ms between two lines of one kind
  // Counts By events at the tick Now; the events since the last line if a line is due now.
  std::optional<uint64_t> Event(uint32_t Now, uint64_t By = 1);

 private:
  bool Said = false;
  uint32_t LastLine = 0;  // tick of the last line
  uint64_t Pending = 0;   // events since the last line
};

// The counts and the lines of one server. The counts are atomics, read without a lock; the lines'
// rates are under a lock of their own, released before Sink is called, so that no lock of the
// server is held across a log write. Thread safe.
class TProtections {
 public:
  // Sink takes the lines (empty: they are dropped, the counts go on) for as long as this lives;
  // Cap and StalledLimitMs are the limits the lines name.
  TProtections(TProtectionSink Sink, uint32_t Cap, uint32_t StalledLimitMs);

  // The counts now, each read on its own.
  TProtectionCounts Counts() const;

  // A connection of Address (IPv4, host order) was closed at once for the cap. Listener thread.
  void CountOverCap(uint32_t Address) EXCLUDES(LinesLock);
  // A waiting connection was taken with the spare descriptor and closed. Listener thread.
  void CountSpareDrain() EXCLUDES(LinesLock);
  // A connection was closed unserved for want of a thread. Listener thread.
  void CountThreadLimit() EXCLUDES(LinesLock);
  // Count stalled connections were cut to make room. Listener thread.
  void CountStalledClosed(uint64_t Count) EXCLUDES(LinesLock);
  // A session ended on its send's time-out. Any session's thread.
  void CountSendTimeout() EXCLUDES(LinesLock);

 private:
  struct TLines {
    std::unordered_map<uint32_t, TLineRate> OverCap;  // by address
    TLineRate DescriptorLimit, ThreadLimit, Stalled, SendTimeout;
  };
  // Counts By events against the rate RateOf picks and, if a line is due, hands Sink the text
  // MakeText gives for the events since the last line, outside the lock.
  template <class TRateOf, class TMakeText>
  void Tell(TProtection Kind, uint64_t By, TRateOf RateOf, TMakeText MakeText) EXCLUDES(LinesLock);

  const TProtectionSink Sink;
  const uint32_t Cap;
  const uint32_t StalledLimitMs;
  std::atomic<uint64_t> OverCap{0}, SpareDrains{0}, ThreadLimit{0}, StalledClosed{0}, SendTimeouts{0};
  TLock LinesLock;
  TLines Lines GUARDED_BY(LinesLock);
};

// The lines, Count being the events since the kind's last line:
// "over the connection cap: 10.0.0.7 holds 32 connections, 1 more closed at once"
std::string OverCapText(const std::string& Address, uint32_t Cap, uint64_t Count);
// "at the descriptor limit: 1 waiting connection closed unserved to keep the accept queue moving"
std::string DescriptorLimitText(uint64_t Count);
// "at the thread limit: 1 connection closed unserved"
std::string ThreadLimitText(uint64_t Count);
// "stalled: 1 connection closed to make room, no whole request for 120 s"
std::string StalledClosedText(uint64_t Count, uint32_t LimitMs);
// "send timed out: 1 session ended, its client read nothing for 10 s"
std::string SendTimeoutText(uint64_t Count, uint32_t TimeoutMs);

#endif
