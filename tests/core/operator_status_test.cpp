// The operator's status: the text's counters and its table in slot order, JSON that a parser reads
// whatever codes a client sent, Prometheus' text format, and the board's exchange rate.
#include "operator/operator_status.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

namespace {
TClientLine Line(int Slot, const char* Address, const char* TankD, const char* Latency) {
  return TClientLine{Slot, TListRow{Address, {"100", "-5", TankD, "0", "-32768", " ", Latency, "-123456"}}};
}

TStatusSnapshot Sample() {
  TStatusSnapshot S;
  S.Figures = TServerFigures{75, 2, 119.6, 9000, 3, 4, 2, true, 1, 5, 1};
  S.Clients = {Line(0, "10.0.0.2", "T", "12"), Line(7, "10.0.0.10", "E", "1000")};
  return S;
}

std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> All;
  std::istringstream In(Text);
  for (std::string L; std::getline(In, L);) All.push_back(L);
  return All;
}

TEST(StatusText, CountersThenTheClientsInSlotOrder) {
  const std::vector<std::string> Got = Lines(StatusText(Sample()));
  const std::vector<std::string> Head = {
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
  ASSERT_GE(Got.size(), Head.size() + 3);
  EXPECT_EQ(std::vector<std::string>(Got.begin(), Got.begin() + static_cast<long>(Head.size())), Head);
  EXPECT_EQ(Got[Head.size()],
            "slot  ClientIP   tankX  tankY  TankD  BulletX  BulletY  BulletD  Latency  LastTimestamp");
  EXPECT_EQ(Got[Head.size() + 1],
            "   0  10.0.0.2     100     -5  T            0   -32768                12        -123456");
  EXPECT_EQ(Got[Head.size() + 2],
            "   7  10.0.0.10    100     -5  E            0   -32768              1000        -123456");
}

TEST(StatusText, SaysWhenThereIsNoBeaconAndWhatTheProtectionsDid) {
  TStatusSnapshot S = Sample();
  S.Figures.Beacon = false;
  S.Protections = TProtectionFigures{1, 2, 5, 3, 4};
  const std::string Text = StatusText(S);
  EXPECT_NE(Text.find("\nbeacon adapters: no beacon\n"), std::string::npos) << Text;
  EXPECT_NE(
      Text.find(
          "\nprotections: 1 over the cap, 2 spare drains, 5 at the thread limit, 3 stalled closed, 4 send time-outs\n"),
      std::string::npos)
      << Text;
}

TEST(StatusJson, IsOneObjectWithTheRowsAsNumbersAndTexts) {
  EXPECT_EQ(StatusJson(Sample()),
            "{\"uptime_seconds\":75,\"clients\":2,\"exchanges_per_second\":119.6,\"exchanges\":9000,\"hits\":3,"
            "\"joins\":4,\"leaves\":2,\"beacon\":true,\"beacon_adapters\":1,\"log_drops\":5,\"bans\":1,"
            "\"protections\":{\"over_cap\":0,\"spare_drains\":0,\"thread_limit\":0,\"stalled_closed\":0,"
            "\"send_timeouts\":0},\"slots\":["
            "{\"slot\":0,\"ClientIP\":\"10.0.0.2\",\"tankX\":100,\"tankY\":-5,\"TankD\":\"T\",\"BulletX\":0,"
            "\"BulletY\":-32768,\"BulletD\":\" \",\"Latency\":12,\"LastTimestamp\":-123456},"
            "{\"slot\":7,\"ClientIP\":\"10.0.0.10\",\"tankX\":100,\"tankY\":-5,\"TankD\":\"E\",\"BulletX\":0,"
            "\"BulletY\":-32768,\"BulletD\":\" \",\"Latency\":1000,\"LastTimestamp\":-123456}]}\n");
}

TEST(StatusJson, EscapesEveryCodeOutsidePrintableAscii) {
  TStatusSnapshot S;
  const std::pair<std::string, std::string> Codes[] = {
      {"\"", "\\\""},      {"\\", "\\\\"},      {std::string(1, '\0'), "\\u0000"},
      {"\n", "\\u000a"},   {"\x7f", "\\u007f"}, {"\xe9", "\\u00e9"},
      {"\xff", "\\u00ff"}, {"~", "~"}};
  for (const auto& [Code, Escaped] : Codes) {
    S.Clients = {TClientLine{0, TListRow{"10.0.0.1", {"0", "0", Code, "0", "0", " ", "0", "0"}}}};
    EXPECT_NE(StatusJson(S).find("\"TankD\":\"" + Escaped + "\""), std::string::npos) << Escaped;
  }
  S.Protections = TProtectionFigures{1, 2, 5, 3, 4};
  EXPECT_NE(
      StatusJson(S).find("\"protections\":{\"over_cap\":1,\"spare_drains\":2,\"thread_limit\":5,\"stalled_closed\":3,"
                         "\"send_timeouts\":4}"),
      std::string::npos);
}

// Whether Name is a metric name as Prometheus' text format allows it: [a-zA-Z_:][a-zA-Z0-9_:]*.
bool IsMetricName(const std::string& Name) {
  auto Letter = [](char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || C == '_' || C == ':'; };
  if (Name.empty() || !Letter(Name[0])) return false;
  for (const char C : Name)
    if (!Letter(C) && !(C >= '0' && C <= '9')) return false;
  return true;
}

// The words of a line, split at single spaces.
std::vector<std::string> Words(const std::string& Line) {
  std::vector<std::string> All{""};
  for (const char C : Line) {
    if (C == ' ')
      All.emplace_back();
    else
      All.back().push_back(C);
  }
  return All;
}

TEST(MetricsText, FollowsPrometheusTextFormat) {
  {
    const TStatusSnapshot S = Sample();
    std::set<std::string> Helped, Typed, Counters;
    int Samples = 0;
    for (const std::string& L : Lines(MetricsText(S))) {
      const std::vector<std::string> W = Words(L);
      if (L.starts_with("# HELP ")) {
        ASSERT_GE(W.size(), 4u) << L;
        EXPECT_TRUE(IsMetricName(W[2])) << L;
        EXPECT_TRUE(Helped.insert(W[2]).second) << L;
      } else if (L.starts_with("# TYPE ")) {
        ASSERT_EQ(W.size(), 4u) << L;
        EXPECT_TRUE(IsMetricName(W[2])) << L;
        EXPECT_TRUE(W[3] == "counter" || W[3] == "gauge") << L;
        EXPECT_TRUE(Typed.insert(W[2]).second) << L;
        if (W[3] == "counter") Counters.insert(W[2]);
        EXPECT_EQ(W[3] == "counter", W[2].ends_with("_total")) << L;
      } else {
        ASSERT_EQ(W.size(), 2u) << "'" << L << "'";
        const std::string Name = W[0].substr(0, W[0].find('{'));
        EXPECT_TRUE(IsMetricName(Name)) << L;
        if (Name != W[0]) {
          EXPECT_TRUE(W[0].starts_with(Name + "{protection=\"") && W[0].ends_with("\"}")) << L;
        }
        EXPECT_TRUE(Helped.count(Name) && Typed.count(Name)) << "a sample before its HELP and TYPE: " << L;
        std::size_t Used = 0;
        std::stod(W[1], &Used);
        EXPECT_EQ(Used, W[1].size()) << L;
        ++Samples;
      }
    }
    EXPECT_EQ(Counters.count("brindlecart_protection_actions_total"), 1u);
    EXPECT_EQ(Samples, 15);
  }
  EXPECT_NE(MetricsText(Sample()).find("\nbrindlecart_exchanges_total 9000\n"), std::string::npos);
  EXPECT_NE(MetricsText(Sample()).find("\nbrindlecart_exchanges_per_second 119.600\n"), std::string::npos);
}

TEST(StatusBoard, KeepsTheLastPassAndTheRateOverAboutASecond) {
  TStatusBoard Board;
  const auto Start = TStatusBoard::TClock::now();
  EXPECT_TRUE(Board.Read().Clients.empty());
  EXPECT_EQ(Board.Read().ExchangesPerSecond, 0);
  // Passes 200 ms apart, 100 exchanges each: 500 a second, whatever the start.
  for (int Pass = 0; Pass < 12; ++Pass) {
    TListRows Rows{TListRow{"10.0.0." + std::to_string(Pass), {}}};
    Board.RecordPass({Pass}, std::move(Rows), 7000 + 100u * static_cast<uint64_t>(Pass),
                     Start + std::chrono::milliseconds(200 * Pass));
    if (Pass == 0) continue;
    const TStatusBoard::TPassView View = Board.Read();
    ASSERT_EQ(View.Clients.size(), 1u);
    EXPECT_EQ(View.Clients[0].Slot, Pass);
    EXPECT_EQ(View.Clients[0].Row.Caption, "10.0.0." + std::to_string(Pass));
    EXPECT_NEAR(View.ExchangesPerSecond, 500.0, 1e-6) << Pass;
  }
  // No exchange for a while: the rate falls to nothing within about a second.
  for (int Pass = 12; Pass < 18; ++Pass) Board.RecordPass({}, {}, 8100, Start + std::chrono::milliseconds(200 * Pass));
  EXPECT_EQ(Board.Read().ExchangesPerSecond, 0);
  EXPECT_TRUE(Board.Read().Clients.empty());
}
}  // namespace
