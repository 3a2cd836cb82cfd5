// The operator's access to the server: every figure of the server's list shows in the status's
// three forms under a snake_case name of its own, and the ban requests' replies, word for word.
#include "operator/operator_access.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>

#include "server/server_core.h"
#include "supervision/server_log.h"

namespace {
bool IsSnakeCase(std::string_view Name) {
  if (Name.empty() || Name.front() < 'a' || Name.front() > 'z') return false;
  for (const char C : Name)
    if (!((C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '_')) return false;
  return true;
}

TServerLog& QuietLog() {
  static TServerLog Log([](std::string_view) {}, false);
  return Log;
}

TEST(OperatorAccess, EveryFigureShowsInTheTextTheJsonAndTheMetrics) {
  TServerCore Core;
  TStatusSnapshot S = TOperatorAccess(Core, QuietLog(), true, "Brindlecart test server", "1.2").Status();
  uint64_t Next = 1001;  // a value no other figure has, so that each is found as its own
  for (TFigure& F : S.Figures)
    if (std::holds_alternative<uint64_t>(F.Value)) F.Value = Next++;
  const std::string Text = StatusText(S), Metrics = MetricsText(S);
  const nlohmann::json Json = nlohmann::json::parse(StatusJson(S));
  std::set<std::string> TopKeys{"name", "version", "slots"}, NotEverywhere;
  std::set<std::pair<std::string, std::string>> Keys;  // group and name
  for (const TFigure& F : S.Figures) {
    EXPECT_TRUE(IsSnakeCase(F.Name) && (!*F.Group || IsSnakeCase(F.Group))) << F.Name;
    EXPECT_TRUE(Keys.emplace(F.Group, F.Name).second) << "two figures named " << F.Name;
    TopKeys.insert(*F.Group ? F.Group : F.Name);
    const nlohmann::json& Object = *F.Group ? Json.at(F.Group) : Json;
    ASSERT_TRUE(Object.contains(F.Name)) << F.Name;
    if (!*F.Label || !*F.Metric) {
      NotEverywhere.insert(F.Name);
      continue;
    }
    EXPECT_EQ(F.Kind == TFigureKind::Counter, std::string_view(F.Metric).ends_with("_total")) << F.Name;
    const auto* Count = std::get_if<uint64_t>(&F.Value);
    if (!Count) {  // the rate, which each form writes in its own way
      EXPECT_NE(Text.find(std::string("\n") + F.Label + ": "), std::string::npos) << F.Name;
      EXPECT_NE(Metrics.find(std::string("\n") + F.Metric + " "), std::string::npos) << F.Name;
      continue;
    }
    const std::string Value = std::to_string(*Count);
    EXPECT_EQ(Object[F.Name], *Count) << F.Name;
    EXPECT_NE(Text.find(*F.Group ? Value + " " + F.Label : std::string(F.Label) + ": " + Value), std::string::npos)
        << F.Name;
    const std::string Series =
        *F.MetricLabel ? std::string(F.Metric) + "{" + F.MetricLabel + "=\"" + F.Name + "\"}" : std::string(F.Metric);
    EXPECT_NE(Metrics.find("\n" + Series + " " + Value + "\n"), std::string::npos) << Series;
  }
  EXPECT_EQ(Json.size(), TopKeys.size()) << Json.dump();
  // The beacon's switch: the text and the metrics say it through its adapters' figure.
  EXPECT_EQ(NotEverywhere, std::set<std::string>{"beacon"});
}

struct TReplyCase {
  TRequestKind Kind;
  const char* Address;
  bool Json;
  const char* Reply;
};

class OperatorReplyTest : public ::testing::TestWithParam<std::vector<TReplyCase>> {};

// Each row's request in turn, on a fresh core: an empty ban list, no connection to reset.
TEST_P(OperatorReplyTest, RepliesWordForWord) {
  TServerCore Core;
  TOperatorAccess Access(Core, QuietLog(), true, "Brindlecart test server", "1.2");
  for (const TReplyCase& Case : GetParam()) {
    const TOperatorRequest Request{Case.Kind, Case.Address ? *ParseIPv4(Case.Address) : 0, Case.Json};
    EXPECT_EQ(Access.Handle(Request, TControlPeer{}), Case.Reply) << RequestLine(Request);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, OperatorReplyTest,
    ::testing::Values(std::vector<TReplyCase>{{TRequestKind::Bans, nullptr, false, "ok\n"},
                                              {TRequestKind::Bans, nullptr, true, "ok\n{\"bans\":[]}\n"}},
                      std::vector<TReplyCase>{
                          {TRequestKind::Kick, "10.9.9.9", false, "ok\nkicked 10.9.9.9: 0 connections reset\n"}},
                      std::vector<TReplyCase>{
                          {TRequestKind::Ban, "10.9.9.9", false, "ok\nbanned 10.9.9.9: 0 connections reset\n"},
                          {TRequestKind::Ban, "10.9.9.9", false, "ok\nbanned already 10.9.9.9: 0 connections reset\n"},
                          {TRequestKind::Ban, "10.0.0.1", false, "ok\nbanned 10.0.0.1: 0 connections reset\n"},
                          {TRequestKind::Bans, nullptr, false, "ok\n10.9.9.9\n10.0.0.1\n"},
                          {TRequestKind::Bans, nullptr, true, "ok\n{\"bans\":[\"10.9.9.9\",\"10.0.0.1\"]}\n"},
                          {TRequestKind::Unban, "10.9.9.9", false, "ok\nunbanned 10.9.9.9\n"},
                          {TRequestKind::Unban, "10.9.9.9", false, "error: 10.9.9.9 is not banned\n"}}));
}  // namespace
