// What the operator sees of a running dedicated server without joining it: the server's figures
// and the last watchdog pass's clients; as text for a terminal, as JSON for scripts and in
// Prometheus' text format for a monitor. Each form is one loop over one list of figures, so a new
// figure is one entry of that list and shows in all three.
#ifndef OPERATOR_OPERATOR_STATUS_H
#define OPERATOR_OPERATOR_STATUS_H

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/lock.h"
#include "server/client_record.h"

// A counter only ever rises from the program's start; a gauge says how things stand now.
enum class TFigureKind { Counter, Gauge };

// The value of something switched off (the beacon's adapters under --no-beacon): the text shows
// Text, and JSON and the metrics, which need a number there, show 0.
struct TOff {
  const char* Text;
};

// A count, a rate (the text rounds it to a whole number, JSON gives one decimal, the metrics
// three), a yes or no, or nothing for something switched off.
using TFigureValue = std::variant<uint64_t, double, bool, TOff>;

// One figure of the server, with everything each form needs to show it.
struct TFigure {
  const char* Name;    // its JSON key, snake_case; in a group, its key in the group's object
  const char* Help;    // one sentence on what it counts: the metric's HELP line
  TFigureKind Kind;    // Counter or Gauge
  const char* Unit;    // what the text writes after the value ("s"), or ""
  const char* Label;   // the text's label; "" for a figure the text leaves out
  const char* Metric;  // the Prometheus name; "" for a figure the metrics leave out
  TFigureValue Value;
  // "" or the group it belongs to, whose figures are listed one after the other: one text line
  // ("GROUP: VALUE LABEL, VALUE LABEL"), one JSON object under the group's name, and one metric
  // whose samples MetricLabel tells apart.
  const char* Group = "";
  const char* MetricLabel = "";  // the label whose value is Name in a grouped figure's sample
};

// One client as the last watchdog pass listed it.
struct TClientLine {
  int Slot = 0;
  std::string ClientIP;  // the address text, its bytes as the table holds them
  int32_t TankX = 0, TankY = 0;
  char TankD = ' ';
  int32_t BulletX = 0, BulletY = 0;
  char BulletD = ' ';
  int32_t Latency = 0;        // ms
  int32_t LastTimestamp = 0;  // the tick of its last state, as signed as the window's list shows it
};

// The line of Slot as a watchdog pass found it.
TClientLine ClientLineOf(int Slot, const TClientRec& Record);

struct TStatusSnapshot {
  std::string Name;                  // the announced name, UTF-8
  std::string Version;               // the program's
  std::vector<TFigure> Figures;      // in the order the forms show them
  std::vector<TClientLine> Clients;  // in slot order
};

// The status for a terminal: the name and the version, one figure a line (a group's on one),
// then a table of the clients in slot order. The client's texts keep their bytes as they came.
std::string StatusText(const TStatusSnapshot& Status);
// The same as one JSON object, with a newline: pure ASCII, every byte of a client's texts outside
// printable ASCII escaped as the code point of the same number, so that odd codes keep it valid.
std::string StatusJson(const TStatusSnapshot& Status);
// The figures in Prometheus' text exposition format (version 0.0.4), and the name and the version
// as the labels of brindlecart_info.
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

  // One pass: its clients in slot order and the exchange count as it ended. Watchdog thread, with
  // the table unlocked.
  void RecordPass(std::vector<TClientLine> Clients, uint64_t Exchanges, TClock::time_point Now) EXCLUDES(Lock);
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
