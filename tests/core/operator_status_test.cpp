// The operator's status: the text's name, version and figures and its table in slot order, JSON
// that a parser reads whatever codes a client sent, Prometheus' text format, the watchdog's rows
// read back into typed lines, and the board's exchange rate. The figures are the server's own list
// (TOperatorAccess::Status) with the values each test sets.
#include "operator/operator_status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "operator/operator_access.h"
#include "server/server_core.h"
#include "supervision/server_log.h"
#include "supervision/watchdog.h"

namespace {
// A client row in which only slot, address, tank direction and latency vary; the fixed fields keep
// a negative Y, a negative BulletY and a negative timestamp, so signs and column widths are
// exercised in each form.
TClientLine Line(int Slot, const char* Address, char TankD, int32_t Latency) {
  return TClientLine{Slot, Address, 100, -5, TankD, 0, -32768, ' ', Latency, -123456};
}

using TCounts = std::vector<std::pair<const char*, TFigureValue>>;

// The server's figures with the values of Counts set by name.
TStatusSnapshot Figures(bool Beacon, const TCounts& Counts, const std::string& Name = "Brindlecart test server") {
  // The log's lines go to a sink that drops them; it is static, so one log serves every call.
  static TServerLog Log([](std::string_view) {}, false);
  // A fresh core for each call; only the figures named in Counts are overwritten below, so only
  // those are fixed whatever the core held.
  TServerCore Core;
  TStatusSnapshot S = TOperatorAccess(Core, Log, Beacon, Name, "1.2").Status();
  for (const auto& Count : Counts) {
    // Names are compared as C strings with strcmp, since a pointer comparison of F.Name would miss
    // equal texts held at different addresses.
    const auto Found = std::find_if(S.Figures.begin(), S.Figures.end(),
                                    [&Count](const TFigure& F) { return std::strcmp(F.Name, Count.first) == 0; });
    // A name not on the server's list fails the test but the snapshot is still returned, so a
    // misspelling shows as one failure and the other checks still run.
    if (Found == S.Figures.end())
      ADD_FAILURE() << "no figure " << Count.first;
    else
      Found->Value = Count.second;
  }
  return S;
}

// Each figure gets a value no neighbour shares; the rate 119.6 shows each form's rounding: 120 in
// the text, 119.6 in the JSON, 119.600 in the metrics.
const TCounts SampleCounts = {{"uptime_seconds", uint64_t{75}},
                              {"clients", uint64_t{2}},
                              {"exchanges_per_second", 119.6},
                              {"exchanges", uint64_t{9000}},
                              {"hits", uint64_t{3}},
                              {"joins", uint64_t{4}},
                              {"leaves", uint64_t{2}},
                              {"beacon_adapters", uint64_t{1}},
                              {"log_drops", uint64_t{5}},
                              {"bans", uint64_t{1}},
                              // The protections' counts are the process's own, which other tests may have raised.
                              {"over_cap", uint64_t{0}},
                              {"spare_drains", uint64_t{0}},
                              {"thread_limit", uint64_t{0}},
                              {"stalled_closed", uint64_t{0}},
                              {"send_timeouts", uint64_t{0}}};
// A distinct nonzero count for each protection, so each can be found in its own place in the text
// and the JSON.
const TCounts ActedCounts = {{"over_cap", uint64_t{1}},
                             {"spare_drains", uint64_t{2}},
                             {"thread_limit", uint64_t{5}},
                             {"stalled_closed", uint64_t{3}},
                             {"send_timeouts", uint64_t{4}}};

// Slots 0 and 7 show the table in slot order with a gap, the two addresses of different length
// check the column padding, and latency 1000 needs four digits.
TStatusSnapshot Sample() {
  TStatusSnapshot S = Figures(true, SampleCounts);
  S.Clients = {Line(0, "10.0.0.2", 'T', 12), Line(7, "10.0.0.10", 'E', 1000)};
  return S;
}

// getline drops each newline and a trailing newline adds no last element, so the blank line inside
// the status text stays as one empty string.
std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> All;
  std::istringstream In(Text);
  for (std::string L; std::getline(In, L);) All.push_back(L);
  return All;
}

TEST(StatusText, NameVersionCountersThenTheClientsInSlotOrder) {
  const std::vector<std::string> Got = Lines(StatusText(Sample()));
  const std::vector<std::string> Head = {
      "name: Brindlecart test server",
      "version: 1.2",
      "uptime: 75 s",
      "clients: 2",
      "exchanges a second: 120",
      "exchanges: 9000",
      "hits: 3",
      "joins: 4",
      "leaves: 2",
      "beacon adapters: 1",
      "log drops: 5",
      "bans: 1",
      "protections: 0 over the cap, 0 spare drains, 0 at the thread limit, 0 stalled closed, 0 send time-outs",
      ""};
  // The head plus the column header and the two client rows must all be there before they are
  // indexed.
  ASSERT_GE(Got.size(), Head.size() + 3);
  EXPECT_EQ(std::vector<std::string>(Got.begin(), Got.begin() + static_cast<long>(Head.size())), Head);
  EXPECT_EQ(Got[Head.size()],
            "slot  ClientIP   tankX  tankY  TankD  BulletX  BulletY  BulletD  Latency  LastTimestamp");
  EXPECT_EQ(Got[Head.size() + 1],
            "   0  10.0.0.2     100     -5  T            0   -32768                12        -123456");
  EXPECT_EQ(Got[Head.size() + 2],
            "   7  10.0.0.10    100     -5  E            0   -32768              1000        -123456");
}

// With the beacon off the adapters line says no beacon instead of a count, and the protections
// line keeps its order (cap, spare drains, thread limit, stalled, send time-outs) whatever the
// values.
TEST(StatusText, SaysWhenThereIsNoBeaconAndWhatTheProtectionsDid) {
  TStatusSnapshot S = Figures(false, ActedCounts);
  const std::string Text = StatusText(S);
  EXPECT_NE(Text.find("\nbeacon adapters: no beacon\n"), std::string::npos) << Text;
  EXPECT_NE(
      Text.find(
          "\nprotections: 1 over the cap, 2 spare drains, 5 at the thread limit, 3 stalled closed, 4 send time-outs\n"),
      std::string::npos)
      << Text;
}

// The whole document at once: keys in a fixed order, the rate as given, the beacon switch as a
// boolean, and every slot value twice, under snake_case keys and under the list's own column
// names, with one newline at the end.
TEST(StatusJson, IsOneObjectWithTheRowsAsNumbersAndTextsUnderBothKeys) {
  EXPECT_EQ(StatusJson(Sample()),
            "{\"name\":\"Brindlecart test server\",\"version\":\"1.2\","
            "\"uptime_seconds\":75,\"clients\":2,\"exchanges_per_second\":119.6,\"exchanges\":9000,\"hits\":3,"
            "\"joins\":4,\"leaves\":2,\"beacon\":true,\"beacon_adapters\":1,\"log_drops\":5,\"bans\":1,"
            "\"protections\":{\"over_cap\":0,\"spare_drains\":0,\"thread_limit\":0,\"stalled_closed\":0,"
            "\"send_timeouts\":0},\"slots\":["
            "{\"slot\":0,\"client_ip\":\"10.0.0.2\",\"tank_x\":100,\"tank_y\":-5,\"tank_d\":\"T\",\"bullet_x\":0,"
            "\"bullet_y\":-32768,\"bullet_d\":\" \",\"latency_ms\":12,\"last_timestamp\":-123456,"
            "\"ClientIP\":\"10.0.0.2\",\"tankX\":100,\"tankY\":-5,\"TankD\":\"T\",\"BulletX\":0,"
            "\"BulletY\":-32768,\"BulletD\":\" \",\"Latency\":12,\"LastTimestamp\":-123456},"
            "{\"slot\":7,\"client_ip\":\"10.0.0.10\",\"tank_x\":100,\"tank_y\":-5,\"tank_d\":\"E\",\"bullet_x\":0,"
            "\"bullet_y\":-32768,\"bullet_d\":\" \",\"latency_ms\":1000,\"last_timestamp\":-123456,"
            "\"ClientIP\":\"10.0.0.10\",\"tankX\":100,\"tankY\":-5,\"TankD\":\"E\",\"BulletX\":0,"
            "\"BulletY\":-32768,\"BulletD\":\" \",\"Latency\":1000,\"LastTimestamp\":-123456}]}\n");
}

TEST(StatusJson, EscapesEveryCodeOutsidePrintableAscii) {
  TStatusSnapshot S = Figures(true, ActedCounts);
  // Control characters with a short escape of their own get it ("\n"), which reads as the same text.
  const std::pair<std::string, std::string> Codes[] = {
      {"\"", "\\\""},      {"\\", "\\\\"},      {std::string(1, '\0'), "\\u0000"},
      {"\n", "\\n"},       {"\x1f", "\\u001f"}, {"\x7f", "\\u007f"},
      {"\xe9", "\\u00e9"}, {"\xff", "\\u00ff"}, {"~", "~"}};
  // S.Clients is replaced each round, so only the current code's row is in the document.
  for (const auto& [Code, Escaped] : Codes) {
    S.Clients = {TClientLine{0, "10.0.0.1", 0, 0, Code[0], 0, 0, ' ', 0, 0}};
    EXPECT_NE(StatusJson(S).find("\"TankD\":\"" + Escaped + "\""), std::string::npos) << Escaped;
    EXPECT_NE(StatusJson(S).find("\"tank_d\":\"" + Escaped + "\""), std::string::npos) << Escaped;
  }
  // The protections object keeps its key order with ActedCounts' values.
  EXPECT_NE(
      StatusJson(S).find("\"protections\":{\"over_cap\":1,\"spare_drains\":2,\"thread_limit\":5,\"stalled_closed\":3,"
                         "\"send_timeouts\":4}"),
      std::string::npos);
}

// All 256 byte values at once, in both direction fields and inside the address text; the slot
// number carries the byte so that each row can be matched back.
TEST(StatusJson, EveryByteOfAClientReadsBackAsTheCodePointOfItsNumber) {
  TStatusSnapshot S = Figures(true, {});
  for (int Code = 0; Code < 256; ++Code) {
    const std::string Byte(1, static_cast<char>(Code));
    S.Clients.push_back(TClientLine{Code, "10.0." + Byte, 0, 0, Byte[0], 0, 0, Byte[0], 0, 0});
  }
  const std::string Json = StatusJson(S);
  // Every byte but the last, the closing newline, must be printable ASCII, so the document stays
  // ASCII whatever a client sent.
  for (std::size_t I = 0; I + 1 < Json.size(); ++I)
    ASSERT_TRUE(Json[I] >= 0x20 && Json[I] <= 0x7E) << "byte " << I << " of " << Json.substr(0, 200);
  // The parse itself shows that every escape is valid JSON.
  const nlohmann::json Got = nlohmann::json::parse(Json);
  ASSERT_EQ(Got["slots"].size(), 256u);
  for (const nlohmann::json& Slot : Got["slots"]) {
    const int Code = Slot["slot"];
    // The code point Code, in UTF-8: one byte below 0x80, two from there.
    const std::string Point =
        Code < 0x80 ? std::string(1, static_cast<char>(Code))
                    : std::string{static_cast<char>(0xC0 | Code >> 6), static_cast<char>(0x80 | (Code & 0x3F))};
    // Each byte reads back as the code point of its value: 0xE9 becomes the two UTF-8 bytes 0xC3
    // 0xA9 (0xC0 | 0xE9 >> 6, 0x80 | 0x29).
    for (const char* Key : {"tank_d", "bullet_d", "TankD", "BulletD"}) EXPECT_EQ(Slot[Key], Point) << Key << Code;
    EXPECT_EQ(Slot["client_ip"], "10.0." + Point) << Code;
  }
}

// Whether Name is a metric name as Prometheus' text format allows it: [a-zA-Z_:][a-zA-Z0-9_:]*.
bool IsMetricName(const std::string& Name) {
  // Letter covers the characters allowed first; digits are accepted only after the first
  // character.
  auto Letter = [](char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || C == '_' || C == ':'; };
  if (Name.empty() || !Letter(Name[0])) return false;
  for (const char C : Name)
    if (!Letter(C) && !(C >= '0' && C <= '9')) return false;
  return true;
}

// The words of a line, split at single spaces.
std::vector<std::string> Words(const std::string& Line) {
  // Starting with one empty word makes a doubled space yield an empty word, which the size checks
  // then catch; "# TYPE name gauge" gives four words, the name in W[2].
  std::vector<std::string> All{""};
  for (const char C : Line) {
    if (C == ' ')
      All.emplace_back();
    else
      All.back().push_back(C);
  }
  return All;
}

// Line by line: each HELP and TYPE names a valid metric once, TYPE is counter exactly when the
// name ends in _total, and every sample comes after its name's HELP and TYPE with a value read
// whole as a number.
TEST(MetricsText, FollowsPrometheusTextFormat) {
  {
    const TStatusSnapshot S = Sample();
    std::set<std::string> Helped, Typed, Counters;
    int Samples = 0;
    for (const std::string& L : Lines(MetricsText(S))) {
      const std::vector<std::string> W = Words(L);
      if (L.starts_with("# HELP ")) {
        // HELP needs at least one word of text after the name.
        ASSERT_GE(W.size(), 4u) << L;
        EXPECT_TRUE(IsMetricName(W[2])) << L;
        EXPECT_TRUE(Helped.insert(W[2]).second) << L;
      } else if (L.starts_with("# TYPE ")) {
        // TYPE has exactly four words: the mark, TYPE, the name and the kind.
        ASSERT_EQ(W.size(), 4u) << L;
        EXPECT_TRUE(IsMetricName(W[2])) << L;
        EXPECT_TRUE(W[3] == "counter" || W[3] == "gauge") << L;
        EXPECT_TRUE(Typed.insert(W[2]).second) << L;
        if (W[3] == "counter") Counters.insert(W[2]);
        EXPECT_EQ(W[3] == "counter", W[2].ends_with("_total")) << L;
      } else {
        // A label's value may hold spaces (the name's): the value is after the last one.
        const std::size_t Space = L.rfind(' ');
        ASSERT_NE(Space, std::string::npos) << "'" << L << "'";
        const std::string Series = L.substr(0, Space), Value = L.substr(Space + 1);
        // The metric name is the series up to its first brace, or the whole series when it has no
        // labels.
        const std::string Name = Series.substr(0, Series.find('{'));
        EXPECT_TRUE(IsMetricName(Name)) << L;
        if (Name != Series) {
          // Only two label forms are allowed: a single protection label, or the info series with
          // name and version.
          EXPECT_TRUE((Series.starts_with(Name + "{protection=\"") && Series.ends_with("\"}")) ||
                      Series == "brindlecart_info{name=\"Brindlecart test server\",version=\"1.2\"}")
              << L;
        }
        EXPECT_TRUE(Helped.count(Name) && Typed.count(Name)) << "a sample before its HELP and TYPE: " << L;
        std::size_t Used = 0;
        // stod must use up the whole value; a value with no leading number throws, which fails the
        // test as well.
        std::stod(Value, &Used);
        EXPECT_EQ(Used, Value.size()) << L;
        ++Samples;
      }
    }
    // The protections share one counter, told apart by the protection label.
    EXPECT_EQ(Counters.count("brindlecart_protection_actions_total"), 1u);
    // The Sample snapshot gives exactly sixteen samples, so an added or lost series shows here.
    EXPECT_EQ(Samples, 16);
  }
  // The exchanges counter carries _total, and the rate is written with three decimals.
  EXPECT_NE(MetricsText(Sample()).find("\nbrindlecart_exchanges_total 9000\n"), std::string::npos);
  EXPECT_NE(MetricsText(Sample()).find("\nbrindlecart_exchanges_per_second 119.600\n"), std::string::npos);
}

struct TNameCase {
  const char* Name;
  const char* Json;    // as the JSON writes it
  const char* Metric;  // as brindlecart_info's label has it: UTF-8, which the format asks for
};

class NameTest : public ::testing::TestWithParam<TNameCase> {};

// The name goes raw into the text, JSON-escaped into the JSON, and into the info label with quote,
// backslash and newline escaped but UTF-8 kept as bytes.
TEST_P(NameTest, TheAnnouncedNameAndTheVersionInEachForm) {
  const TNameCase& Case = GetParam();
  const TStatusSnapshot S = Figures(true, {}, Case.Name);
  EXPECT_TRUE(StatusText(S).starts_with("name: " + std::string(Case.Name) + "\nversion: 1.2\n")) << StatusText(S);
  EXPECT_TRUE(StatusJson(S).starts_with("{\"name\":\"" + std::string(Case.Json) + "\",\"version\":\"1.2\","))
      << Case.Json;
  EXPECT_NE(MetricsText(S).find("\nbrindlecart_info{name=\"" + std::string(Case.Metric) + "\",version=\"1.2\"} 1\n"),
            std::string::npos)
      << MetricsText(S);
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameTest,
    ::testing::Values(TNameCase{"Brindlecart test server", "Brindlecart test server", "Brindlecart test server"},
                      TNameCase{"", "", ""},
                      TNameCase{"say \"hi\" \\o/", "say \\\"hi\\\" \\\\o/", "say \\\"hi\\\" \\\\o/"},
                      TNameCase{"two\nlines", "two\\nlines", "two\\nlines"},
                      // UTF-8, as the command line gives it: one code point, not two.
                      TNameCase{"caf\xc3\xa9", "caf\\u00e9", "caf\xc3\xa9"},
                      // Not UTF-8 (a Linux command line may hold any bytes): still a document.
                      TNameCase{"bad\xff", "bad\\ufffd", "bad\xef\xbf\xbd"}));

// Rows at the edges: the int32 limits, a timestamp above INT32_MAX, and direction bytes zero,
// newline, DEL and 0xff.
struct TRowCase {
  int32_t X, Y;
  uint32_t LastTimestamp;
  char TankD, BulletD;
};

class ClientLineTest : public ::testing::TestWithParam<TRowCase> {};

TEST_P(ClientLineTest, TakesTheSlotsValuesAsTheListShowsThem) {
  const TRowCase& Case = GetParam();
  // The bullet gets the tank's Y and X swapped, so a field copied into the wrong place shows.
  TClientRec Rec{};
  Rec.ClientIP.Assign("10.0.0.77");
  Rec.TankX = Case.X;
  Rec.TankY = Case.Y;
  Rec.BulletX = Case.Y;
  Rec.BulletY = Case.X;
  Rec.Latency = 1000;
  Rec.LastTimestamp = Case.LastTimestamp;
  Rec.TankD = Case.TankD;
  Rec.BulletD = Case.BulletD;
  // ClientLineOf takes the slot number as given, here 200.
  const TClientLine Got = ClientLineOf(200, Rec);
  EXPECT_EQ(Got.Slot, 200);
  EXPECT_EQ(Got.ClientIP, "10.0.0.77");
  EXPECT_EQ((std::vector<int32_t>{Got.TankX, Got.TankY, Got.BulletX, Got.BulletY, Got.Latency}),
            (std::vector<int32_t>{Case.X, Case.Y, Case.Y, Case.X, 1000}));
  // The record's timestamp is unsigned and the line's signed: 0x80000000 shows as INT32_MIN and
  // UINT32_MAX as -1.
  EXPECT_EQ(Got.LastTimestamp, static_cast<int32_t>(Case.LastTimestamp));  // as the list shows it
  EXPECT_EQ(Got.TankD, Case.TankD);
  EXPECT_EQ(Got.BulletD, Case.BulletD);
}

INSTANTIATE_TEST_SUITE_P(Rows, ClientLineTest,
                         ::testing::Values(TRowCase{0, 0, 0, 'T', ' '}, TRowCase{-32768, 32767, 123456, 'E', 'U'},
                                           TRowCase{INT32_MIN, INT32_MAX, UINT32_MAX, '\0', '\xff'},
                                           TRowCase{-1, 1, 0x80000000u, '\n', '\x7f'}));

// RecordPass takes a pass's rows, the running total of exchanges and the pass's time; Read gives
// the last pass's rows and a rate worked from the totals over time.
TEST(StatusBoard, KeepsTheLastPassAndTheRateOverAboutASecond) {
  TStatusBoard Board;
  const auto Start = TStatusBoard::TClock::now();
  // Before any pass the board reads empty with a rate of 0.
  EXPECT_TRUE(Board.Read().Clients.empty());
  EXPECT_EQ(Board.Read().ExchangesPerSecond, 0);
  // Passes 200 ms apart, 100 exchanges each: 500 a second, whatever the start.
  for (int Pass = 0; Pass < 12; ++Pass) {
    // The total climbs 100 a pass from 7000 with passes 200 ms apart: 100 / 0.2 s = 500 a second.
    Board.RecordPass({Line(Pass, ("10.0.0." + std::to_string(Pass)).c_str(), 'T', 0)},
                     7000 + 100u * static_cast<uint64_t>(Pass), Start + std::chrono::milliseconds(200 * Pass));
    // After the first pass there is no interval yet, so the rate is checked from the second on.
    if (Pass == 0) continue;
    const TStatusBoard::TPassView View = Board.Read();
    ASSERT_EQ(View.Clients.size(), 1u);
    EXPECT_EQ(View.Clients[0].Slot, Pass);
    EXPECT_EQ(View.Clients[0].ClientIP, "10.0.0." + std::to_string(Pass));
    EXPECT_NEAR(View.ExchangesPerSecond, 500.0, 1e-6) << Pass;
  }
  // No exchange for a while: the rate falls to nothing within about a second.
  for (int Pass = 12; Pass < 18; ++Pass) Board.RecordPass({}, 8100, Start + std::chrono::milliseconds(200 * Pass));
  // The total stays at 8100 (7000 + 100 × 11); after 1.2 s with no change the rate reads 0, and
  // the last, empty pass leaves no rows.
  EXPECT_EQ(Board.Read().ExchangesPerSecond, 0);
  EXPECT_TRUE(Board.Read().Clients.empty());
}
}  // namespace
