// The status's three forms. The text keeps each character code of a client's texts as it came (as
// the window's list does); JSON reads each byte as the code point of the same number (Latin-1) and
// is written with every code point outside printable ASCII escaped, so that a client's odd codes
// keep the document valid whatever code page its reader assumes.
#include "operator/operator_status.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>

namespace {
using TJson = nlohmann::ordered_json;  // keeps the keys in the order they are written

// One cell of the clients' table: a number (right-aligned in the text), a character or a text.
using TCell = std::variant<int32_t, char, std::string_view>;

struct TColumn {
  const char* Heading;  // the text's heading, and the JSON key that scripts of the last release read
  const char* Key;      // the JSON key
  TCell (*Of)(const TClientLine& Line);
};

constexpr std::array<TColumn, 9> Columns = {{
    {"ClientIP", "client_ip", [](const TClientLine& L) -> TCell { return std::string_view(L.ClientIP); }},
    {"tankX", "tank_x", [](const TClientLine& L) -> TCell { return L.TankX; }},
    {"tankY", "tank_y", [](const TClientLine& L) -> TCell { return L.TankY; }},
    {"TankD", "tank_d", [](const TClientLine& L) -> TCell { return L.TankD; }},
    {"BulletX", "bullet_x", [](const TClientLine& L) -> TCell { return L.BulletX; }},
    {"BulletY", "bullet_y", [](const TClientLine& L) -> TCell { return L.BulletY; }},
    {"BulletD", "bullet_d", [](const TClientLine& L) -> TCell { return L.BulletD; }},
    {"Latency", "latency_ms", [](const TClientLine& L) -> TCell { return L.Latency; }},
    {"LastTimestamp", "last_timestamp", [](const TClientLine& L) -> TCell { return L.LastTimestamp; }},
}};

// One case a type, for std::visit.
template <class... TCases>
struct TVisit : TCases... {
  using TCases::operator()...;
};
// Spelt out for clang 14, which deduces no aggregate's arguments.
template <class... TCases>
TVisit(TCases...) -> TVisit<TCases...>;

// Whole-number rates in the text, as the window's figures are.
std::string Rounded(double Value) { return std::to_string(std::llround(Value)); }

// Value with Decimals decimals, as printf writes it (the C locale's point: the program sets no other).
std::string Fixed(double Value, int Decimals) {
  char Text[64];
  std::snprintf(Text, sizeof Text, "%.*f", Decimals, Value);
  return Text;
}

// Bytes read as Latin-1, as UTF-8: each byte is the code point of the same number.
std::string Utf8FromLatin1(std::string_view Bytes) {
  std::string Out;
  Out.reserve(Bytes.size());
  for (const char C : Bytes) {
    const auto Code = static_cast<unsigned char>(C);
    if (Code < 0x80) {
      Out += C;
    } else {
      Out += static_cast<char>(0xC0 | Code >> 6);
      Out += static_cast<char>(0x80 | (Code & 0x3F));
    }
  }
  return Out;
}

std::string TextValue(const TFigure& F) {
  return std::visit(TVisit{[&F](uint64_t N) { return *F.Unit ? std::to_string(N) + " " + F.Unit : std::to_string(N); },
                           [](double D) { return Rounded(D); }, [](bool B) { return std::string(B ? "yes" : "no"); },
                           [](TOff Off) { return std::string(Off.Text); }},
                    F.Value);
}

// A rate with the one decimal the JSON has always had: the nearest double to its printf text,
// which the JSON writer gives back as that text.
TJson JsonValue(const TFigureValue& Value) {
  return std::visit(TVisit{[](uint64_t N) { return TJson(N); },
                           [](double D) { return TJson(std::strtod(Fixed(D, 1).c_str(), nullptr)); },
                           [](bool B) { return TJson(B); }, [](TOff) { return TJson(0); }},
                    Value);
}

std::string MetricValue(const TFigureValue& Value) {
  return std::visit(TVisit{[](uint64_t N) { return std::to_string(N); }, [](double D) { return Fixed(D, 3); },
                           [](bool B) { return std::string(B ? "1" : "0"); }, [](TOff) { return std::string("0"); }},
                    Value);
}

std::string CellText(const TCell& Cell) {
  return std::visit(TVisit{[](int32_t N) { return std::to_string(N); }, [](char C) { return std::string(1, C); },
                           [](std::string_view S) { return std::string(S); }},
                    Cell);
}

TJson CellJson(const TCell& Cell) {
  return std::visit(
      TVisit{[](int32_t N) { return TJson(N); }, [](char C) { return TJson(Utf8FromLatin1(std::string_view(&C, 1))); },
             [](std::string_view S) { return TJson(Utf8FromLatin1(S)); }},
      Cell);
}

// Numbers line up at their right in the text, texts at their left.
bool RightAligned(const TColumn& Column) { return std::holds_alternative<int32_t>(Column.Of(TClientLine{})); }

std::string Padded(const std::string& Text, std::size_t Width, bool Right) {
  if (Text.size() >= Width) return Text;
  const std::string Fill(Width - Text.size(), ' ');
  return Right ? Fill + Text : Text + Fill;
}

// The figures, one line each; a group's on one line, begun at its first figure.
std::string FiguresText(const std::vector<TFigure>& Figures) {
  std::string Out;
  std::string_view Open;  // the group whose line is begun
  for (const TFigure& F : Figures) {
    if (!*F.Label) continue;
    if (!Open.empty() && Open != F.Group) Out += '\n';
    if (!*F.Group) {
      Out.append(F.Label).append(": ").append(TextValue(F)).append("\n");
    } else {
      Out.append(Open == F.Group ? ", " : std::string(F.Group) + ": ");
      Out.append(TextValue(F)).append(" ").append(F.Label);
    }
    Open = F.Group;
  }
  if (!Open.empty()) Out += '\n';
  return Out;
}

std::string ClientsTableText(const std::vector<TClientLine>& Clients) {
  std::array<std::size_t, Columns.size()> Width{};
  std::size_t SlotWidth = 4;
  for (std::size_t C = 0; C < Columns.size(); ++C) Width[C] = std::strlen(Columns[C].Heading);
  for (const TClientLine& Line : Clients) {
    SlotWidth = std::max(SlotWidth, std::to_string(Line.Slot).size());
    for (std::size_t C = 0; C < Columns.size(); ++C)
      Width[C] = std::max(Width[C], CellText(Columns[C].Of(Line)).size());
  }
  auto Row = [&](const std::string& Slot, auto&& TextOf) {
    std::string Out = Padded(Slot, SlotWidth, true);
    for (std::size_t C = 0; C < Columns.size(); ++C)
      Out.append("  ").append(Padded(TextOf(Columns[C]), Width[C], RightAligned(Columns[C])));
    while (!Out.empty() && Out.back() == ' ') Out.pop_back();
    return Out + "\n";
  };
  std::string Out = Row("slot", [](const TColumn& C) { return std::string(C.Heading); });
  for (const TClientLine& Line : Clients)
    Out += Row(std::to_string(Line.Slot), [&Line](const TColumn& C) { return CellText(C.Of(Line)); });
  return Out;
}

// A client's object: the snake_case keys, then the keys of the last release with the same values.
TJson ClientJson(const TClientLine& Line) {
  TJson Slot = {{"slot", Line.Slot}};
  for (const TColumn& C : Columns) Slot[C.Key] = CellJson(C.Of(Line));
  for (const TColumn& C : Columns) Slot[C.Heading] = CellJson(C.Of(Line));
  return Slot;
}

// Text with backslash, double quote and line feed escaped, as the text format has label values.
std::string Escaped(std::string_view Text) {
  std::string Out;
  for (const char C : Text) {
    if (C == '\\' || C == '"') Out += '\\';
    Out += C == '\n' ? std::string("\\n") : std::string(1, C);
  }
  return Out;
}

// The length of the valid UTF-8 sequence that Text (not empty) begins with, or 0.
std::size_t SequenceLength(std::string_view Text) {
  constexpr uint32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};  // the smallest code point of each length
  const auto Byte = [&Text](std::size_t I) { return static_cast<uint32_t>(static_cast<unsigned char>(Text[I])); };
  const uint32_t Lead = Byte(0);
  const std::size_t Length = Lead < 0x80             ? 1
                             : (Lead & 0xE0) == 0xC0 ? 2
                             : (Lead & 0xF0) == 0xE0 ? 3
                             : (Lead & 0xF8) == 0xF0 ? 4
                                                     : 0;
  if (Length < 2) return Length;
  if (Text.size() < Length) return 0;
  uint32_t Point = Lead & (0x7Fu >> Length);
  for (std::size_t I = 1; I < Length; ++I) {
    if ((Byte(I) & 0xC0) != 0x80) return 0;
    Point = Point << 6 | (Byte(I) & 0x3F);
  }
  const bool Valid = Point >= Least[Length] && Point <= 0x10FFFF && (Point < 0xD800 || Point > 0xDFFF);
  return Valid ? Length : 0;
}

// A label's value: UTF-8, each byte that begins no valid sequence replaced by U+FFFD (a scraper
// refuses the whole page for one byte that is not), then Escaped.
std::string LabelValue(std::string_view Text) {
  std::string Out;
  for (std::size_t I = 0; I < Text.size();) {
    const std::size_t Length = SequenceLength(Text.substr(I));
    Out.append(Length ? Text.substr(I, Length) : std::string_view("\xEF\xBF\xBD"));
    I += Length ? Length : 1;
  }
  return Escaped(Out);
}

void MetricHeader(std::string& Out, const char* Name, const char* Help, TFigureKind Kind) {
  Out.append("# HELP ").append(Name).append(" ").append(Help).append("\n");
  Out.append("# TYPE ").append(Name).append(Kind == TFigureKind::Counter ? " counter\n" : " gauge\n");
}
}  // namespace

TClientLine ClientLineOf(int Slot, const TClientRec& Record) {
  return TClientLine{Slot,           std::string(Record.ClientIP.Text()),
                     Record.TankX,   Record.TankY,
                     Record.TankD,   Record.BulletX,
                     Record.BulletY, Record.BulletD,
                     Record.Latency, static_cast<int32_t>(Record.LastTimestamp)};
}

std::string StatusText(const TStatusSnapshot& Status) {
  std::string Out;
  Out.append("name: ").append(Status.Name).append("\nversion: ").append(Status.Version).append("\n");
  Out += FiguresText(Status.Figures);
  Out += '\n';
  Out += ClientsTableText(Status.Clients);
  return Out;
}

std::string StatusJson(const TStatusSnapshot& Status) {
  TJson Out = {{"name", Status.Name}, {"version", Status.Version}};
  for (const TFigure& F : Status.Figures) (*F.Group ? Out[F.Group] : Out)[F.Name] = JsonValue(F.Value);
  TJson& Slots = Out["slots"] = TJson::array();
  for (const TClientLine& Line : Status.Clients) Slots.push_back(ClientJson(Line));
  // An announced name that is not UTF-8 (a Linux command line may hold any bytes) gets U+FFFD
  // where it breaks, rather than no status at all.
  return Out.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string MetricsText(const TStatusSnapshot& Status) {
  std::string Out;
  std::string_view Family;  // the metric whose HELP and TYPE are written
  for (const TFigure& F : Status.Figures) {
    if (!*F.Metric) continue;
    if (Family != F.Metric) MetricHeader(Out, F.Metric, F.Help, F.Kind);
    Family = F.Metric;
    Out += F.Metric;
    if (*F.MetricLabel) Out.append("{").append(F.MetricLabel).append("=\"").append(LabelValue(F.Name)).append("\"}");
    Out.append(" ").append(MetricValue(F.Value)).append("\n");
  }
  MetricHeader(Out, "brindlecart_info", "The server's announced name and its program's version.", TFigureKind::Gauge);
  Out.append("brindlecart_info{name=\"").append(LabelValue(Status.Name)).append("\",version=\"");
  Out.append(LabelValue(Status.Version)).append("\"} 1\n");
  return Out;
}

void TStatusBoard::RecordPass(std::vector<TClientLine> Lines, uint64_t Exchanges, TClock::time_point Now) {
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
