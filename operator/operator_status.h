// What the operator sees of a running dedicated server without joining it: the last watchdog pass's
// clients, as the window's list shows them, and the server's counters; as text for a terminal, as
// JSON for scripts and in Prometheus' text format for a monitor.
#ifndef OPERATOR_OPERATOR_STATUS_H
#define OPERATOR_OPERATOR_STATUS_H

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/list_rows.h"
#include "platform/lock.h"

// One client as the last watchdog pass listed it: its slot and the list's row.
struct TClientLine {
  int Slot = 0;
  TListRow Row;  // ClientIP, then tankX, tankY, TankD, BulletX, BulletY, BulletD, Latency, LastTimestamp
};

// The server's counters; the totals count from the program's start and only ever rise.
struct TServerFigures {
  int64_t UptimeSeconds = 0;
  int32_t Clients = 0;  // in the last watchdog pass
  double ExchangesPerSecond = 0;
  uint64_t Exchanges = 0, Hits = 0, Joins = 0, Leaves = 0;
  bool Beacon = true;          // false: --no-beacon
  int32_t BeaconAdapters = 0;  // the adapters the latest beacon went out on
  uint64_t LogDrops = 0;       // log events lost to a full ring
  std::size_t Bans = 0;
};

// What the server's protections did since it started: a block of its own.
struct TProtectionFigures {
  uint64_t OverCap = 0, SpareDrains = 0, ThreadLimit = 0, StalledClosed = 0, SendTimeouts = 0;
};

struct TStatusSnapshot {
  TServerFigures Figures;
  TProtectionFigures Protections;
  std::vector<TClientLine> Clients;  // in slot order
};

// The status for a terminal: one counter a line, then a table of the clients in slot order.
std::string StatusText(const TStatusSnapshot& Status);
// The same as one JSON object, with a newline.
std::string StatusJson(const TStatusSnapshot& Status);
// The counters in Prometheus' text exposition format (version 0.0.4).
std::string MetricsText(const TStatusSnapshot& Status);
// The media type of MetricsText.
constexpr const char* MetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// The last watchdog pass's clients and the exchange rate, kept for readers who must not touch the
// client table: they wait at most for another reader or for a pass's hand-over, never for the table.
class TStatusBoard {
 public:
  using TClock = std::chrono::steady_clock;
  struct TPassView {
    std::vector<TClientLine> Clients;
    double ExchangesPerSecond = 0;
  };

  // One pass: its rows (Slots[I] is the slot of Rows[I]) and the exchange count as it ended.
  // Watchdog thread, with the table unlocked.
  void RecordPass(std::vector<int> Slots, TListRows Rows, uint64_t Exchanges, TClock::time_point Now) EXCLUDES(Lock);
  // The last pass's clients, and the exchanges a second over about the last second. Any thread.
  TPassView Read() EXCLUDES(Lock);

 private:
  struct TSample {
    TClock::time_point When{};
    uint64_t Exchanges = 0;
  };
  static constexpr std::size_t Samples = 6;  // passes 200 ms apart: about a second between the ends

  TLock Lock;
  std::vector<TClientLine> Last GUARDED_BY(Lock);
  std::array<TSample, Samples> Recent GUARDED_BY(Lock){};  // a ring of the latest passes' counts
  std::size_t Recorded GUARDED_BY(Lock) = 0;               // passes so far
};

#endif
