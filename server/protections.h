// What the server's protections against a misbehaving machine have done: counts since the program
// started, and one log line when a protection acts, at most once a minute for each kind (for the
// connection cap, for each address).
#ifndef SERVER_PROTECTIONS_H
#define SERVER_PROTECTIONS_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct TProtectionCounts {
  uint64_t OverCap;        // connections closed at once: their address held the cap already
  uint64_t SpareDrains;    // connections taken with the spare descriptor and closed unserved
  uint64_t StalledClosed;  // stalled connections closed to make room at the descriptor or thread limit
  uint64_t SendTimeouts;   // sessions ended because their peer read nothing for SendTimeout
};

// The counts now, each read on its own. Thread safe.
TProtectionCounts ProtectionCounts();

// The kinds of line, so that a front end may pick which to show.
enum class TProtection { OverCap, DescriptorLimit, ThreadLimit, StalledClosed, SessionTimedOut };

// Where the protections' lines go: the text of one line, without a newline. Called on the
// listener's thread or a session's, with no lock of the server held.
using TProtectionSink = std::function<void(TProtection Kind, const std::string& Line)>;

// Installs Sink (empty: lines are dropped; the counts go on). Thread safe; a front end sets it
// before it serves and clears it once every session has ended.
void SetProtectionSink(TProtectionSink Sink);

// A connection of Address (IPv4, network order) was closed at once for the cap. Listener thread.
void CountOverCap(uint32_t Address);
// A waiting connection was taken with the spare descriptor and closed. Listener thread.
void CountSpareDrain();
// A connection was closed unserved for want of a thread. Listener thread.
void CountThreadLimit();
// Count stalled connections were cut to make room. Listener thread.
void CountStalledClosed(uint64_t Count);
// A session ended on its send's time-out. Any session's thread.
void CountSendTimeout();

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
