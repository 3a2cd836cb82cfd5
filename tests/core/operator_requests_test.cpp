// The control socket's requests: the strict IPv4 reading, every request's line read back as the
// same request, the lines that are none, and the replies' two forms.
#include "operator/operator_requests.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {
struct TAddressCase {
  const char* Text;
  std::optional<uint32_t> Address;
};

class IPv4ParseTest : public ::testing::TestWithParam<TAddressCase> {};

// Each row is compared as a whole optional, so a refused text must give nullopt, not a zero
// address; leading zeros up to three digits are read, but a fourth digit, a part above 255, a
// sign, any space, an empty part or a trailing character refuses the whole text.
TEST_P(IPv4ParseTest, ReadsDottedQuadsAndNothingElse) {
  EXPECT_EQ(ParseIPv4(GetParam().Text), GetParam().Address) << GetParam().Text;
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, IPv4ParseTest,
    ::testing::Values(TAddressCase{"127.0.0.1", 0x7F000001u}, TAddressCase{"0.0.0.0", 0u},
                      TAddressCase{"255.255.255.255", 0xFFFFFFFFu}, TAddressCase{"10.99.0.1", 0x0A630001u},
                      TAddressCase{"001.002.003.004", 0x01020304u}, TAddressCase{"256.0.0.1", std::nullopt},
                      TAddressCase{"1.2.3", std::nullopt}, TAddressCase{"1.2.3.4.5", std::nullopt},
                      TAddressCase{"1.2.3.4.", std::nullopt}, TAddressCase{".1.2.3.4", std::nullopt},
                      TAddressCase{"1..2.3", std::nullopt}, TAddressCase{"1.2.3.0004", std::nullopt},
                      TAddressCase{" 1.2.3.4", std::nullopt}, TAddressCase{"1.2.3.4 ", std::nullopt},
                      TAddressCase{"1.2.3.-4", std::nullopt}, TAddressCase{"a.b.c.d", std::nullopt},
                      TAddressCase{"", std::nullopt}, TAddressCase{"1.2.3.4x", std::nullopt}));

// The optional is dereferenced unchecked, so every text listed here must be one ParseIPv4 accepts.
TEST(IPv4Text, IsTheDottedQuadItWasReadFrom) {
  for (const char* Text : {"0.0.0.0", "127.0.0.1", "10.99.0.1", "255.255.255.255", "192.168.100.254"})
    EXPECT_EQ(IPv4Text(*ParseIPv4(Text)), Text);
}

// Each request is written as a line and read back, and Kind, Address and Json are compared field
// by field.
TEST(RequestLine, EveryRequestReadsBackAsItself) {
  const TOperatorRequest Requests[] = {
      {TRequestKind::Status, 0, false},         {TRequestKind::Status, 0, true},
      {TRequestKind::Bans, 0, false},           {TRequestKind::Bans, 0, true},
      {TRequestKind::Kick, 0x0A000007u, false}, {TRequestKind::Ban, 0xC0A80101u, false},
      {TRequestKind::Unban, 0x7F000002u, false}};
  for (const TOperatorRequest& Request : Requests) {
    const std::string Line = RequestLine(Request);
    const auto Read = ParseRequestLine(Line);
    ASSERT_TRUE(Read) << Line;
    EXPECT_EQ(Read->Kind, Request.Kind) << Line;
    EXPECT_EQ(Read->Address, Request.Address) << Line;
    EXPECT_EQ(Read->Json, Request.Json) << Line;
  }
  // The two exact lines pin the form: the kind's word, one space, then the dotted address or the
  // word json.
  EXPECT_EQ(RequestLine({TRequestKind::Kick, 0x0A000007u, false}), "kick 10.0.0.7");
  EXPECT_EQ(RequestLine({TRequestKind::Status, 0, true}), "status json");
}

// Reading is strict: a doubled or trailing space, a missing space, upper case, an extra word, an
// address after bans or an address ParseIPv4 refuses all give no request.
TEST(RequestLine, LinesThatAreNoRequestAreRefused) {
  for (const char* Line :
       {"", "stat", "status  json", "status xml", "statusjson", "kick", "kick ", "kick 10.0.0", "kick 10.0.0.1 now",
        "ban 300.0.0.1", "unban  10.0.0.1", "bans 10.0.0.1", "KICK 10.0.0.1", "kick10.0.0.1", "reboot"})
    EXPECT_FALSE(ParseRequestLine(Line)) << "'" << Line << "'";
}

// ParseReply fills Text whatever the outcome: the body after ok on success, the reason on an error
// reply, and a fixed message when the reply is neither.
TEST(Replies, CarryTheTextOrTheReason) {
  std::string Text;
  EXPECT_TRUE(ParseReply(OkReply("clients: 2\n"), Text));
  EXPECT_EQ(Text, "clients: 2\n");
  EXPECT_TRUE(ParseReply(OkReply(""), Text));
  EXPECT_EQ(Text, "");
  EXPECT_FALSE(ParseReply(ErrorReply("10.0.0.1 is not banned"), Text));
  EXPECT_EQ(Text, "10.0.0.1 is not banned");
  EXPECT_FALSE(ParseReply("", Text));
  EXPECT_EQ(Text, "the server's reply made no sense");
  // A first word that merely starts like ok is still refused; Text is not checked here.
  EXPECT_FALSE(ParseReply("okay\n", Text));
}
}  // namespace
