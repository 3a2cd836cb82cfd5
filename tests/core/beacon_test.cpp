// The beacon's datagram as a client on the LAN receives it: the name's bytes alone, sent to the
// limited broadcast address, from a socket that is gone once the call returns.
#include "supervision/beacon.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/sockets.h"

namespace {
// The beacon broadcasts onto whatever LAN the process sees, so it may only run in the private
// namespace that tests/in-namespace makes: loopback and its veth pair, and no other interface.
bool InPrivateNetworkNamespace() {
  // A failure to list the interfaces counts as not private, so the tests are skipped rather than
  // allowed to broadcast.
  struct if_nameindex* Interfaces = if_nameindex();
  if (!Interfaces) return false;
  bool Private = true, HasVeth = false;
  // The array returned by if_nameindex ends with an entry whose index is zero.
  for (const struct if_nameindex* I = Interfaces; I->if_index != 0; ++I) {
    const std::string Name = I->if_name;
    HasVeth = HasVeth || Name == "v0";
    // Any interface other than lo, v0 or v1 makes the namespace count as not private. Because v0
    // must also be present, a bare namespace with only loopback is refused as well.
    Private = Private && (Name == "lo" || Name == "v0" || Name == "v1");
  }
  if_freenameindex(Interfaces);
  return Private && HasVeth;
}

// What one received datagram carries: the payload, the destination address taken from IP_PKTINFO,
// and the sender's address and port.
struct TDatagram {
  std::string Payload;
  in_addr Destination{};
  in_addr Source{};
  uint16_t SourcePort = 0;
};

// A client's socket on 0.0.0.0:BeaconPort that also learns each datagram's destination address.
class TBeaconReceiver {
 public:
  TBeaconReceiver() {
    // If socket fails, Fd stays negative, and Ready reports that.
    Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int On = 1;
    setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
    // IP_PKTINFO makes recvmsg attach an in_pktinfo control message holding the address each
    // datagram was sent to. That is how the test sees the broadcast destination, which the source
    // address alone cannot show.
    setsockopt(Fd, IPPROTO_IP, IP_PKTINFO, &On, sizeof On);
    sockaddr_in Any{};
    Any.sin_family = AF_INET;
    Any.sin_port = htons(BeaconPort);
    Any.sin_addr.s_addr = htonl(INADDR_ANY);
    Bound = bind(Fd, reinterpret_cast<const sockaddr*>(&Any), sizeof Any) == 0;
  }
  ~TBeaconReceiver() { close(Fd); }
  TBeaconReceiver(const TBeaconReceiver&) = delete;
  TBeaconReceiver& operator=(const TBeaconReceiver&) = delete;

  bool Ready() const { return Fd >= 0 && Bound; }

  // The next datagram, or nothing if none arrives within TimeoutMs.
  std::optional<TDatagram> Receive(int TimeoutMs) {
    // The timeout is split into seconds and microseconds. For example, 2000 ms becomes {2, 0} and
    // 100 ms becomes {0, 100000}.
    timeval Timeout{TimeoutMs / 1000, (TimeoutMs % 1000) * 1000};
    setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &Timeout, sizeof Timeout);
    // 70000 bytes is more than the 65507-byte largest payload, so even the largest case arrives
    // whole and untruncated.
    std::vector<char> Buffer(70000);
    iovec Io{Buffer.data(), Buffer.size()};
    // Room for exactly one in_pktinfo control message, aligned as cmsghdr requires.
    alignas(cmsghdr) char Control[CMSG_SPACE(sizeof(in_pktinfo))];
    sockaddr_in Source{};
    msghdr Message{};
    Message.msg_name = &Source;
    Message.msg_namelen = sizeof Source;
    Message.msg_iov = &Io;
    Message.msg_iovlen = 1;
    Message.msg_control = Control;
    Message.msg_controllen = sizeof Control;
    ssize_t N;
    // The call is retried only when a signal interrupts it. Any other failure, including the
    // receive timeout, gives nullopt.
    do N = recvmsg(Fd, &Message, 0);
    while (N < 0 && errno == EINTR);
    if (N < 0) return std::nullopt;
    TDatagram Got;
    Got.Payload.assign(Buffer.data(), static_cast<size_t>(N));
    Got.SourcePort = ntohs(Source.sin_port);
    Got.Source = Source.sin_addr;
    // If no control message carries IP_PKTINFO, Destination stays all zero, and the broadcast
    // check then fails.
    for (cmsghdr* C = CMSG_FIRSTHDR(&Message); C; C = CMSG_NXTHDR(&Message, C))
      if (C->cmsg_level == IPPROTO_IP && C->cmsg_type == IP_PKTINFO)
        Got.Destination = reinterpret_cast<const in_pktinfo*>(CMSG_DATA(C))->ipi_addr;
    return Got;
  }

 private:
  int Fd = -1;
  bool Bound = false;
};

constexpr size_t LargestUdpPayload = 65507;  // 65535 less the IPv4 and UDP headers

struct TNameCase {
  const char* Label;
  std::string Name;
};

class BeaconFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Members are built before SetUp runs, so the receiver is already bound when the namespace
    // check decides whether to skip.
    if (!InPrivateNetworkNamespace())
      GTEST_SKIP() << "the beacon broadcasts: run inside `unshare --net -- tests/in-namespace`";
    ASSERT_TRUE(Receiver.Ready()) << "cannot bind 0.0.0.0:" << BeaconPort;
  }
  TBeaconReceiver Receiver;
};

class BeaconTest : public BeaconFixture, public ::testing::WithParamInterface<TNameCase> {};

TEST_P(BeaconTest, SendsTheNameBytesAloneToTheLimitedBroadcastAddress) {
  const std::string& Name = GetParam().Name;
  const size_t HeldBefore = HeldSocketCount();
  // SendBeacon must open and close its socket within the call, so the count of held sockets is
  // compared before and after.
  SendBeacon(Name);
  EXPECT_EQ(HeldSocketCount(), HeldBefore) << "the beacon's socket outlives its send";
  const auto Got = Receiver.Receive(2000);
  ASSERT_TRUE(Got) << "no datagram on port " << BeaconPort;
  EXPECT_EQ(Got->Payload.size(), Name.size());
  EXPECT_EQ(Got->Payload, Name);
  // The destination must be the limited broadcast address itself, not some other address the
  // packet might have been sent to.
  EXPECT_EQ(Got->Destination.s_addr, htonl(INADDR_BROADCAST));
  EXPECT_NE(Got->SourcePort, 0);
  // A short second wait shows that one send yields exactly one datagram.
  EXPECT_FALSE(Receiver.Receive(100)) << "more than one datagram for one send";
}

// Each case's Label becomes its test name through the lambda at the end of the list.
INSTANTIATE_TEST_SUITE_P(Names, BeaconTest,
                         ::testing::Values(TNameCase{"Default", "Brindlecart test server"}, TNameCase{"Empty", ""},
                                           // Сервер in Windows-1251, with the code page's last byte: sent as they are.
                                           TNameCase{"EightBit", "\xD1\xE5\xF0\xE2\xE5\xF0 \xFF"},
                                           // A zero byte inside is a byte like any other: the length is the name's own.
                                           TNameCase{"ZeroInside", std::string("ab\0cd", 5)},
                                           TNameCase{"LargestDatagram", std::string(LargestUdpPayload, 'n')}),
                         [](const ::testing::TestParamInfo<TNameCase>& Info) { return std::string(Info.param.Label); });

using BeaconFailureTest = BeaconFixture;

// Expects v0 to be the only adapter that qualifies. SendBeacon returns the adapters it announced
// on, and that list must match too.
TEST_F(BeaconFixture, AnnouncesOnTheAdaptersThatHaveAnAddressAndCanBroadcast) {
  // The namespace's loopback (no broadcast) and v1 (no address) are no place to announce.
  const std::vector<TAdapter> Expected{{"v0", 0x0A630001u}};  // 10.99.0.1
  EXPECT_EQ(BroadcastAdapters(), Expected);
  EXPECT_EQ(SendBeacon("Brindlecart test server"), Expected);
  const auto Got = Receiver.Receive(2000);
  ASSERT_TRUE(Got);
  // The source must be v0's own address, so the datagram is sent from that adapter and not from an
  // address picked elsewhere.
  EXPECT_EQ(Got->Source.s_addr, htonl(0x0A630001u)) << "not sent from the adapter's own address";
}

// The alias gives the failure test a suite name of its own, while it keeps the same namespace skip
// and bound receiver.
TEST_F(BeaconFailureTest, AFailedSendLeavesNothingBehindAndTheNextSendGoesOut) {
  const size_t HeldBefore = HeldSocketCount();
  SendBeacon(std::string(LargestUdpPayload + 1, 'n'));  // too long for one datagram: the send fails
  EXPECT_EQ(HeldSocketCount(), HeldBefore) << "the socket of a failed send is left open";
  // Nothing must arrive for the failed send.
  EXPECT_FALSE(Receiver.Receive(200));
  SendBeacon("Brindlecart test server");
  const auto Got = Receiver.Receive(2000);
  ASSERT_TRUE(Got) << "the send after a failed one did not go out";
  EXPECT_EQ(Got->Payload, "Brindlecart test server");
}
}  // namespace

namespace {
struct TLineCase {
  const char* Label;
  std::vector<TAdapter> Adapters;
  const char* Line;
};

class AdaptersLineTest : public ::testing::TestWithParam<TLineCase> {};

TEST_P(AdaptersLineTest, NamesEachAdapterWithItsAddress) {
  // AdaptersLine joins the name and dotted address of each adapter with ", ", and gives a fixed
  // line when the list is empty.
  EXPECT_EQ(AdaptersLine(GetParam().Adapters), GetParam().Line);
}

INSTANTIATE_TEST_SUITE_P(Sets, AdaptersLineTest,
                         ::testing::Values(TLineCase{"None", {}, "beacon: no network adapter to announce on"},
                                           TLineCase{"One", {{"eth0", 0xC0A80114u}}, "beacon: on eth0 192.168.1.20"},
                                           TLineCase{"Two",
                                                     {{"eth0", 0xC0A80114u}, {"wlan0", 0x0A000007u}},
                                                     "beacon: on eth0 192.168.1.20, wlan0 10.0.0.7"}),
                         [](const ::testing::TestParamInfo<TLineCase>& Info) { return std::string(Info.param.Label); });

// TAdapterChanges gives a line only when the set differs from the last one it saw. The very first
// call counts as a change, even with an empty set.
TEST(AdapterChangesTest, TellsTheFirstSetAndEachChangeOnce) {
  TAdapterChanges Changes;
  const std::vector<TAdapter> One{{"eth0", 0xC0A80114u}};
  const std::vector<TAdapter> Two{{"eth0", 0xC0A80114u}, {"wlan0", 0x0A000007u}};
  const std::vector<TAdapter> Readdressed{{"eth0", 0xC0A80115u}};
  EXPECT_EQ(Changes.Seen({}), "beacon: no network adapter to announce on");
  EXPECT_EQ(Changes.Seen({}), std::nullopt) << "no adapter is told once, not every tick";
  EXPECT_EQ(Changes.Seen(One), "beacon: on eth0 192.168.1.20");
  EXPECT_EQ(Changes.Seen(One), std::nullopt);
  EXPECT_EQ(Changes.Seen(Two), "beacon: on eth0 192.168.1.20, wlan0 10.0.0.7");
  // The same adapter name with a new address counts as a change, and the line names only the
  // adapters now present.
  EXPECT_EQ(Changes.Seen(Readdressed), "beacon: on eth0 192.168.1.21") << "a new address is a change";
  EXPECT_EQ(Changes.Seen({}), "beacon: no network adapter to announce on");
}
}  // namespace
