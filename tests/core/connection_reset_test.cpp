// The reset of one address's connections (the operator's kick): every connection from that peer
// address is reset, the others and the listening socket are left alone.
#include <gtest/gtest.h>

#include <vector>

#include "platform/plain_sockets.h"
#include "platform/sockets.h"

namespace {
constexpr uint16_t Port = 47312;

TEST(ResetConnectionsFrom, ResetsEveryConnectionOfThatPeerAndNoOther) {
  const TSocket Listening = Socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_NE(Listening, INVALID_SOCKET);
  AllowAddressReuse(Listening);
  ASSERT_TRUE(Bind(Listening, IPv4Address(0x7F000001u, Port)) && Listen(Listening, 8));
  EXPECT_TRUE(HoldsListeningSocket());
  const std::vector<uint32_t> From = {0x7F000007u, 0x7F000008u, 0x7F000007u};
  std::vector<TSocket> Clients, Accepted;
  for (const uint32_t Address : From) {
    Clients.push_back(PlainConnect(Address, 0x7F000001u, Port));
    ASSERT_NE(Clients.back(), INVALID_SOCKET);
    Accepted.push_back(Accept(Listening));
    ASSERT_NE(Accepted.back(), INVALID_SOCKET);
  }
  EXPECT_EQ(ResetConnectionsFrom(0x7F000009u), 0u);
  EXPECT_EQ(ResetConnectionsFrom(0x7F000007u), 2u);
  char Byte = 0;
  for (std::size_t I = 0; I < From.size(); ++I) {
    const bool Kicked = From[I] == 0x7F000007u;
    EXPECT_EQ(PlainWaitReadable(Clients[I], Kicked ? 2000 : 100), Kicked) << I;
    if (Kicked) {
      EXPECT_EQ(PlainRecv(Clients[I], &Byte, 1).What, TPlainReceived::Reset) << I;
    }
    // The server's end of a kicked connection fails at once; the other one still carries bytes.
    EXPECT_EQ(Send(Accepted[I], "x", 1) == 1, !Kicked) << I;
  }
  EXPECT_TRUE(HoldsListeningSocket()) << "the listening socket was touched";
  for (std::size_t I = 0; I < From.size(); ++I) {
    CloseSocket(Accepted[I]);
    PlainClose(Clients[I]);
  }
  CloseSocket(Listening);
  EXPECT_FALSE(HoldsListeningSocket());
}
}  // namespace
