// The status's three forms. The rows come as the window's list has them; the text keeps each
// character code as it came (as the list does), while JSON escapes every byte outside printable
// ASCII as the code point of the same number, so that a client's odd codes keep the document valid.
#include "operator/operator_status.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace {
constexpr std::array<const char*, 9> Columns = {"ClientIP", "tankX",   "tankY",   "TankD",        "BulletX",
                                                "BulletY",  "BulletD", "Latency", "LastTimestamp"};
// Which columns are numbers (their texts are signed decimals), the others being texts.
constexpr std::array<bool, 9> Numeric = {false, true, true, false, true, true, false, true, true};

std::string Rate(double PerSecond) { return std::to_string(std::llround(PerSecond)); }

std::string Cell(const TClientLine& Line, std::size_t Column) {
  if (Column == 0) return Line.Row.Caption;
  return Column - 1 < Line.Row.SubItems.size() ? Line.Row.SubItems[Column - 1] : std::string();
}

std::string Padded(const std::string& Text, std::size_t Width, bool Right) {
  if (Text.size() >= Width) return Text;
  const std::string Fill(Width - Text.size(), ' ');
  return Right ? Fill + Text : Text + Fill;
}

std::string JsonText(const std::string& Text) {
  std::string Out = "\"";
  for (const char C : Text) {
    const auto Code = static_cast<unsigned char>(C);
    if (C == '"' || C == '\\') {
      Out += '\\';
      Out += C;
    } else if (Code < 0x20 || Code > 0x7E) {
      char Escaped[8];
      std::snprintf(Escaped, sizeof Escaped, "\\u%04x", Code);
      Out += Escaped;
    } else {
      Out += C;
    }
  }
  return Out + "\"";
}

std::string ProtectionsLine(const TProtectionFigures& P) {
  return "protections: " + std::to_string(P.OverCap) + " over the cap, " + std::to_string(P.SpareDrains) +
         " spare drains, " + std::to_string(P.ThreadLimit) + " at the thread limit, " +
         std::to_string(P.StalledClosed) + " stalled closed, " + std::to_string(P.SendTimeouts) + " send time-outs\n";
}

std::string ProtectionsJson(const TProtectionFigures& P) {
  return "{\"over_cap\":" + std::to_string(P.OverCap) + ",\"spare_drains\":" + std::to_string(P.SpareDrains) +
         ",\"thread_limit\":" + std::to_string(P.ThreadLimit) +
         ",\"stalled_closed\":" + std::to_string(P.StalledClosed) +
         ",\"send_timeouts\":" + std::to_string(P.SendTimeouts) + "}";
}

std::string ClientsTableText(const std::vector<TClientLine>& Clients) {
  std::array<std::size_t, 9> Width{};
  std::size_t SlotWidth = 4;
  for (std::size_t C = 0; C < Columns.size(); ++C) Width[C] = std::string(Columns[C]).size();
  for (const TClientLine& Line : Clients) {
    SlotWidth = std::max(SlotWidth, std::to_string(Line.Slot).size());
    for (std::size_t C = 0; C < Columns.size(); ++C) Width[C] = std::max(Width[C], Cell(Line, C).size());
  }
  auto Row = [&](const std::string& Slot, auto&& CellText) {
    std::string Out = Padded(Slot, SlotWidth, true);
    for (std::size_t C = 0; C < Columns.size(); ++C) Out += "  " + Padded(CellText(C), Width[C], Numeric[C]);
    while (!Out.empty() && Out.back() == ' ') Out.pop_back();
    return Out + "\n";
  };
  std::string Out = Row("slot", [](std::size_t C) { return std::string(Columns[C]); });
  for (const TClientLine& Line : Clients)
    Out += Row(std::to_string(Line.Slot), [&Line](std::size_t C) { return Cell(Line, C); });
  return Out;
}

void Metric(std::string& Out, const char* Name, const char* Type, const char* Help, const std::string& Value) {
  Out +=
      std::string("# HELP ") + Name + " " + Help + "\n# TYPE " + Name + " " + Type + "\n" + Name + " " + Value + "\n";
}
}  // namespace

std::string StatusText(const TStatusSnapshot& Status) {
  const TServerFigures& F = Status.Figures;
  std::string Out;
  // Appended piece by piece: GCC 12 at -O3 warns of an overlapping copy that cannot happen when a
  // literal is put in front of a temporary string (-Wrestrict).
  auto Add = [&Out](const char* Label, const std::string& Value) {
    Out += Label;
    Out += ": ";
    Out += Value;
    Out += '\n';
  };
  Add("uptime", std::to_string(F.UptimeSeconds) + " s");
  Add("clients", std::to_string(F.Clients));
  Add("exchanges a second", Rate(F.ExchangesPerSecond));
  Add("exchanges", std::to_string(F.Exchanges));
  Add("hits", std::to_string(F.Hits));
  Add("joins", std::to_string(F.Joins));
  Add("leaves", std::to_string(F.Leaves));
  Add("beacon adapters", F.Beacon ? std::to_string(F.BeaconAdapters) : std::string("no beacon"));
  Add("log drops", std::to_string(F.LogDrops));
  Add("bans", std::to_string(F.Bans));
  Out += ProtectionsLine(Status.Protections);
  Out += '\n';
  Out += ClientsTableText(Status.Clients);
  return Out;
}

std::string StatusJson(const TStatusSnapshot& Status) {
  const TServerFigures& F = Status.Figures;
  char RateText[32];
  std::snprintf(RateText, sizeof RateText, "%.1f", F.ExchangesPerSecond);
  std::string Out = "{\"uptime_seconds\":" + std::to_string(F.UptimeSeconds) +
                    ",\"clients\":" + std::to_string(F.Clients) + ",\"exchanges_per_second\":" + RateText +
                    ",\"exchanges\":" + std::to_string(F.Exchanges) + ",\"hits\":" + std::to_string(F.Hits) +
                    ",\"joins\":" + std::to_string(F.Joins) + ",\"leaves\":" + std::to_string(F.Leaves) +
                    ",\"beacon\":" + (F.Beacon ? "true" : "false") +
                    ",\"beacon_adapters\":" + std::to_string(F.BeaconAdapters) +
                    ",\"log_drops\":" + std::to_string(F.LogDrops) + ",\"bans\":" + std::to_string(F.Bans) +
                    ",\"protections\":" + ProtectionsJson(Status.Protections) + ",\"slots\":[";
  for (std::size_t I = 0; I < Status.Clients.size(); ++I) {
    const TClientLine& Line = Status.Clients[I];
    Out += (I ? ",{\"slot\":" : "{\"slot\":") + std::to_string(Line.Slot);
    for (std::size_t C = 0; C < Columns.size(); ++C) {
      const std::string Value = Cell(Line, C);
      Out += std::string(",\"") + Columns[C] + "\":" + (Numeric[C] && !Value.empty() ? Value : JsonText(Value));
    }
    Out += "}";
  }
  return Out + "]}\n";
}

std::string MetricsText(const TStatusSnapshot& Status) {
  const TServerFigures& F = Status.Figures;
  char RateText[32];
  std::snprintf(RateText, sizeof RateText, "%.3f", F.ExchangesPerSecond);
  std::string Out;
  Metric(Out, "brindlecart_uptime_seconds", "gauge", "Seconds since the server started.",
         std::to_string(F.UptimeSeconds));
  Metric(Out, "brindlecart_clients", "gauge", "Clients in the client table at the last watchdog pass.",
         std::to_string(F.Clients));
  Metric(Out, "brindlecart_exchanges_per_second", "gauge", "Exchanges served a second, over about the last second.",
         RateText);
  Metric(Out, "brindlecart_exchanges_total", "counter", "Exchanges served.", std::to_string(F.Exchanges));
  Metric(Out, "brindlecart_hits_total", "counter", "Hits decided.", std::to_string(F.Hits));
  Metric(Out, "brindlecart_joins_total", "counter", "Clients that took a free slot.", std::to_string(F.Joins));
  Metric(Out, "brindlecart_leaves_total", "counter", "Slots freed after their client fell silent.",
         std::to_string(F.Leaves));
  Metric(Out, "brindlecart_beacon_adapters", "gauge", "Network adapters the latest beacon went out on.",
         std::to_string(F.BeaconAdapters));
  Metric(Out, "brindlecart_log_dropped_events_total", "counter", "Log events lost to a full log ring.",
         std::to_string(F.LogDrops));
  Metric(Out, "brindlecart_bans", "gauge", "Addresses banned.", std::to_string(F.Bans));
  const TProtectionFigures& P = Status.Protections;
  Out +=
      "# HELP brindlecart_protection_actions_total Times each protection acted.\n"
      "# TYPE brindlecart_protection_actions_total counter\n";
  const std::array<std::pair<const char*, uint64_t>, 5> Acted = {{{"over_cap", P.OverCap},
                                                                  {"spare_drains", P.SpareDrains},
                                                                  {"thread_limit", P.ThreadLimit},
                                                                  {"stalled_closed", P.StalledClosed},
                                                                  {"send_timeouts", P.SendTimeouts}}};
  for (const auto& [Name, Count] : Acted)
    Out += std::string("brindlecart_protection_actions_total{protection=\"") + Name + "\"} " + std::to_string(Count) +
           "\n";
  return Out;
}

void TStatusBoard::RecordPass(std::vector<int> Slots, TListRows Rows, uint64_t Exchanges, TClock::time_point Now) {
  std::vector<TClientLine> Lines;
  Lines.reserve(Rows.size());
  for (std::size_t I = 0; I < Rows.size() && I < Slots.size(); ++I) Lines.push_back({Slots[I], std::move(Rows[I])});
  TLockHold Hold(Lock);
  Last.swap(Lines);
  Recent[Recorded % Samples] = TSample{Now, Exchanges};
  ++Recorded;
}

TStatusBoard::TPassView TStatusBoard::Read() {
  TLockHold Hold(Lock);
  TPassView View{Last, 0};
  if (Recorded >= 2) {
    const TSample& Newest = Recent[(Recorded - 1) % Samples];
    const TSample& Oldest = Recent[Recorded >= Samples ? Recorded % Samples : 0];
    const double Seconds = std::chrono::duration<double>(Newest.When - Oldest.When).count();
    if (Seconds > 0) View.ExchangesPerSecond = static_cast<double>(Newest.Exchanges - Oldest.Exchanges) / Seconds;
  }
  return View;
}
