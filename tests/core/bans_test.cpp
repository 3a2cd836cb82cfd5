// The ban list: added once, taken off once, listed in the order of the bans, and no longer than its
// limit; and the listener's check, which closes a banned peer's connection and no other.
#include "server/bans.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/plain_sockets.h"

namespace {
class BansTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearBans(); }
  void TearDown() override { ClearBans(); }
};

TEST_F(BansTest, EachAddressIsListedOnceInTheOrderOfItsBan) {
  EXPECT_TRUE(Ban(0x0A000003u));
  EXPECT_TRUE(Ban(0x0A000001u));
  EXPECT_FALSE(Ban(0x0A000003u)) << "a second ban of the same address";
  EXPECT_EQ(Bans(), (std::vector<uint32_t>{0x0A000003u, 0x0A000001u}));
  EXPECT_TRUE(IsBanned(0x0A000001u));
  EXPECT_FALSE(IsBanned(0x0A000002u));
  EXPECT_TRUE(Unban(0x0A000003u));
  EXPECT_FALSE(Unban(0x0A000003u)) << "an address not banned";
  EXPECT_FALSE(IsBanned(0x0A000003u));
  EXPECT_EQ(Bans(), (std::vector<uint32_t>{0x0A000001u}));
}

TEST_F(BansTest, TheListStopsAtItsLimit) {
  for (uint32_t I = 0; I < MaxBans; ++I) ASSERT_TRUE(Ban(0x0B000000u + I));
  EXPECT_FALSE(Ban(0x0C000000u));
  EXPECT_FALSE(IsBanned(0x0C000000u));
  EXPECT_EQ(Bans().size(), MaxBans);
  EXPECT_TRUE(Unban(0x0B000000u));
  EXPECT_TRUE(Ban(0x0C000000u)) << "room again after an unban";
}

TEST_F(BansTest, TheListenersCheckClosesOnlyABannedPeersConnection) {
  // A listening socket of the program's on a port of its own, and connections to it from two
  // loopback addresses.
  constexpr uint16_t Port = 47311;
  const TSocket Listening = Socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_NE(Listening, INVALID_SOCKET);
  AllowAddressReuse(Listening);
  ASSERT_TRUE(Bind(Listening, IPv4Address(0x7F000001u, Port)) && Listen(Listening, 4));
  ASSERT_TRUE(Ban(0x7F000005u));
  for (const uint32_t From : {0x7F000005u, 0x7F000006u}) {
    const TSocket Client = PlainConnect(From, 0x7F000001u, Port);
    ASSERT_NE(Client, INVALID_SOCKET);
    const TSocket Accepted = Accept(Listening);
    ASSERT_NE(Accepted, INVALID_SOCKET);
    const std::size_t Held = HeldSocketCount();
    const bool Refused = RefusedByBan(Accepted);
    EXPECT_EQ(Refused, From == 0x7F000005u);
    EXPECT_EQ(HeldSocketCount(), Refused ? Held - 1 : Held) << "a refused connection is closed, another kept";
    if (Refused) {
      ASSERT_TRUE(PlainWaitReadable(Client, 2000));
      char Byte;
      EXPECT_NE(PlainRecv(Client, &Byte, 1).What, TPlainReceived::Bytes);
    } else {
      CloseSocket(Accepted);
    }
    PlainClose(Client);
  }
  CloseSocket(Listening);
}
}  // namespace
