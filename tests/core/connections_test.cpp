// The connections' records: which connections count as stalled at exact ticks, the limit from the
// environment's text, the per-address cap, the cut of the stalled ones with the wait for their
// close, the operator's kick and the ban list; and the listener turning away a connection over the
// cap or from a banned address while it serves the others.
#include "server/connections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "loopback.h"
#include "platform/plain_sockets.h"
#include "server/connection_limits.h"
#include "server/server_core.h"

namespace {
constexpr uint32_t Limit = 120000;

struct TStalledCase {
  const char* Name;
  uint32_t LastRequest;
  uint32_t Now;
  bool Stalled;
};
const TStalledCase StalledCases[] = {
    {"just now", 5000, 5000, false},
    {"a game client's pause", 5000, 5016, false},
    {"a long pause, under the limit", 5000, 5000 + Limit - 1, false},
    {"at the limit", 5000, 5000 + Limit, false},
    {"just past the limit", 5000, 5000 + Limit + 1, true},
    {"long past the limit", 5000, 5000 + 10 * Limit, true},
    {"past the limit across the wrap", 0xFFFFF000u, 0xFFFFF000u + Limit + 1, true},
    {"under the limit across the wrap", 0xFFFFFF00u, 0x100u, false},
    {"a request stored after Now was read", 5001, 5000, false},
};

TEST(ConnectionLimitsTest, AConnectionIsStalledOnlyPastTheLimit) {
  for (const TStalledCase& Case : StalledCases)
    EXPECT_EQ(StalledAt(Case.LastRequest, Case.Now, Limit), Case.Stalled) << Case.Name;
}

struct TLimitCase {
  const char* Text;
  uint32_t Ms;
};
const TLimitCase LimitCases[] = {
    {nullptr, 120000},
    {"", 120000},
    {"abc", 120000},
    {"12x", 120000},
    {"-5", 120000},
    {" 5", 120000},
    {"0", 120000},
    {"1", 1000},
    {"2", 2000},
    {"300", 300000},
    {"86400", 86400000},
    {"86401", 120000},
    {"99999999999999999999", 120000},
};

TEST(ConnectionLimitsTest, TheEnvironmentsLimitIsTakenOnlyWhenItIsAWholeNumberOfSeconds) {
  EXPECT_EQ(StalledRequestLimit, std::chrono::seconds(120));
  for (const TLimitCase& Case : LimitCases)
    EXPECT_EQ(StalledRequestLimitFrom(Case.Text), Case.Ms) << (Case.Text ? Case.Text : "unset");
}

// Connections accepted from chosen loopback addresses on a port of the test's own, as the listener
// accepts them, each beside its client's end.
class TLoopbackLine {
 public:
  TLoopbackLine() {
    WSAStartup();
    Listening = Socket(AF_INET, SOCK_STREAM, 0);
    AllowAddressReuse(Listening);
    Ready = Bind(Listening, IPv4Address(0x7F000001u, Port)) && Listen(Listening, 16);
  }
  ~TLoopbackLine() {
    for (const TSocket Client : Clients) PlainClose(Client);
    CloseSocket(Listening);
  }
  // A connection from From (host order): the server's end, or INVALID_SOCKET. Its client is Client(I).
  TSocket Connect(uint32_t From) {
    const TSocket Client = PlainConnect(From, 0x7F000001u, Port);
    if (Client == INVALID_SOCKET) return INVALID_SOCKET;
    Clients.push_back(Client);
    return Accept(Listening);
  }
  TSocket Client(std::size_t I) const { return Clients[I]; }
  // Whether the client's end of connection I learns within TimeoutMs that the server's end was shut
  // down or reset.
  bool Ended(std::size_t I, int TimeoutMs) const {
    if (!PlainWaitReadable(Clients[I], TimeoutMs)) return false;
    char Byte = 0;
    return PlainRecv(Clients[I], &Byte, 1).What != TPlainReceived::Bytes;
  }
  bool Ready = false;

 private:
  static constexpr uint16_t Port = 47311;
  TSocket Listening = INVALID_SOCKET;
  std::vector<TSocket> Clients;
};

// A record for a socket number the program never made: Admit and the counts never touch it.
TConnection* AdmitFake(TConnections& Connections, TSocket S, uint32_t Address, uint32_t LastRequest = 0) {
  TRefusal Refused = TRefusal::None;
  TConnection* Record = Connections.Admit(S, Address, Refused);
  if (Record) Record->LastRequest.store(LastRequest);
  return Record;
}

constexpr uint32_t Home = 0x7F000002u;  // 127.0.0.2
constexpr uint32_t Other = 0x7F000003u;

struct TCapCase {
  uint32_t Cap;
  uint32_t Tries;
  uint32_t Admitted;  // of the Tries from one address
};
const TCapCase CapCases[] = {{1, 3, 1}, {2, 2, 2}, {16, 17, 16}, {MaxConnectionsPerAddress, 40, 32}, {0, 2, 0}};

TEST(ConnectionsTest, AnAddressIsAdmittedUpToTheCapAndEachCloseMakesRoomForOneMore) {
  for (const TCapCase& Case : CapCases) {
    TConnections Connections(Case.Cap, Limit);
    std::vector<TConnection*> Admitted;
    for (uint32_t I = 0; I < Case.Tries; ++I) {
      TRefusal Refused = TRefusal::None;
      if (TConnection* Record = Connections.Admit(static_cast<TSocket>(1000000 + I), Home, Refused))
        Admitted.push_back(Record);
      else
        EXPECT_EQ(Refused, TRefusal::OverCap) << "cap " << Case.Cap;
    }
    EXPECT_EQ(Admitted.size(), Case.Admitted) << "cap " << Case.Cap;
    EXPECT_EQ(Connections.HeldBy(Home), Case.Admitted) << "cap " << Case.Cap;
    EXPECT_EQ(Connections.Count(), Case.Admitted) << "cap " << Case.Cap;
    if (Admitted.empty()) continue;
    Connections.Close(Admitted.back());
    EXPECT_EQ(Connections.HeldBy(Home), Case.Admitted - 1) << "cap " << Case.Cap;
    EXPECT_NE(AdmitFake(Connections, 2000000, Home), nullptr) << "no room after a close, cap " << Case.Cap;
  }
}

TEST(ConnectionsTest, AddressesAreCountedApart) {
  TConnections Connections(3, Limit);
  for (uint32_t A = 1; A <= 1000; ++A)
    for (int I = 0; I < 3; ++I) ASSERT_NE(AdmitFake(Connections, static_cast<TSocket>(A * 4 + I), A), nullptr) << A;
  EXPECT_EQ(Connections.Count(), 3000u);
  for (uint32_t A = 1; A <= 1000; ++A) EXPECT_EQ(AdmitFake(Connections, 1, A), nullptr) << A;
  EXPECT_NE(AdmitFake(Connections, 5000, 1001), nullptr);
  EXPECT_EQ(Connections.HeldBy(500), 3u);
  EXPECT_EQ(Connections.HeldBy(1001), 1u);
  EXPECT_EQ(Connections.HeldBy(1002), 0u);
}

TEST(ConnectionsTest, ARecordKeepsItsPeersAddressInOneByteOrderAndAsText) {
  TConnections Connections(1, Limit);
  const TConnection* Record = AdmitFake(Connections, 1000000, 0xC0A80A07u, 0);
  ASSERT_NE(Record, nullptr);
  EXPECT_EQ(Record->Address, 0xC0A80A07u);
  EXPECT_EQ(Record->AddressName(), "192.168.10.7");
}

TEST(ConnectionsTest, OnlyTheStalledAreCutAndEachOnce) {
  TLoopbackLine Line;
  ASSERT_TRUE(Line.Ready);
  TConnections Connections(MaxConnectionsPerAddress, Limit);
  const uint32_t Now = 1000000;
  const uint32_t LastRequests[] = {
      Now - Limit - 1,  // 0: stalled
      Now - 16,         // 1: exchanges at 60 Hz
      Now - 2 * Limit,  // 2: stalled long since
      Now - Limit,      // 3: at the limit: not yet
      Now,              // 4: just started
  };
  std::vector<TConnection*> Records;
  for (const uint32_t LastRequest : LastRequests) {
    const TSocket S = Line.Connect(Home);
    ASSERT_NE(S, INVALID_SOCKET);
    Records.push_back(AdmitFake(Connections, S, Home, LastRequest));
  }
  // The connections cut so far, and no other, see their end.
  const auto EndedNow = [&Line](std::vector<std::size_t> Expected) {
    for (std::size_t I = 0; I < 5; ++I) {
      const bool Wanted = std::find(Expected.begin(), Expected.end(), I) != Expected.end();
      EXPECT_EQ(Line.Ended(I, Wanted ? 2000 : 0), Wanted) << "connection " << I;
    }
  };
  EXPECT_EQ(Connections.CutStalled(Now), 2u);
  EndedNow({0, 2});
  EXPECT_EQ(Connections.CutStalled(Now), 0u) << "a connection cut already was cut again";
  EXPECT_EQ(Connections.CutStalled(Now + 1), 1u);
  EndedNow({0, 2, 3});
  // A request that comes in time keeps a connection from being cut, however long it stalled before.
  Records[1]->LastRequest.store(Now + Limit);
  EXPECT_EQ(Connections.CutStalled(Now + Limit + 1), 1u);
  EndedNow({0, 2, 3, 4});
  EXPECT_EQ(Connections.Count(), 5u) << "a cut connection was forgotten before its close";
  for (TConnection* Record : Records) Connections.Close(Record);
}

TEST(ConnectionsTest, TheListenerWaitsUntilEveryCutConnectionIsClosed) {
  TConnections Connections(MaxConnectionsPerAddress, Limit);
  const uint32_t Now = 1000000;
  TConnection* A = AdmitFake(Connections, 1000020, Home, 0);
  TConnection* B = AdmitFake(Connections, 1000021, Home, 0);
  TConnection* Live = AdmitFake(Connections, 1000022, Home, Now);
  EXPECT_TRUE(Connections.AwaitCutClosed(std::chrono::milliseconds(0))) << "nothing cut, yet something to wait for";
  ASSERT_EQ(Connections.CutStalled(Now), 2u);
  EXPECT_FALSE(Connections.AwaitCutClosed(std::chrono::milliseconds(0)));
  Connections.Close(Live);
  EXPECT_FALSE(Connections.AwaitCutClosed(std::chrono::milliseconds(0))) << "a live connection's close counted as cut";
  Connections.Close(A);
  EXPECT_FALSE(Connections.AwaitCutClosed(std::chrono::milliseconds(0))) << "one cut connection is still open";
  // The close from another thread, as a session's end, wakes the wait.
  std::thread Closer([&] { Connections.Close(B); });
  EXPECT_TRUE(Connections.AwaitCutClosed(std::chrono::seconds(10)));
  Closer.join();
  EXPECT_EQ(Connections.Count(), 0u);
}

TEST(ConnectionsTest, AKickResetsEveryConnectionOfThatAddressAndNoOther) {
  TLoopbackLine Line;
  ASSERT_TRUE(Line.Ready);
  TConnections Connections(MaxConnectionsPerAddress, Limit);
  const std::vector<uint32_t> From = {0x7F000007u, 0x7F000008u, 0x7F000007u};
  std::vector<TConnection*> Records;
  for (const uint32_t Address : From) {
    const TSocket S = Line.Connect(Address);
    ASSERT_NE(S, INVALID_SOCKET);
    Records.push_back(AdmitFake(Connections, S, Address, 0));
  }
  EXPECT_EQ(Connections.ResetFrom(0x7F000009u), 0u);
  EXPECT_EQ(Connections.ResetFrom(0x7F000007u), 2u);
  // The server's end of a kicked connection fails at once, so its session wakes and ends; the other
  // one still carries bytes.
  for (std::size_t I = 0; I < From.size(); ++I)
    EXPECT_EQ(Send(Records[I]->Socket, "x", 1) == 1, From[I] != 0x7F000007u) << I;
  EXPECT_EQ(Connections.Count(), 3u) << "a kick forgot a record its session still holds";
  // The sessions' ends: a kicked client learns of a reset (under Wine, which ends every close in
  // order, of an end), the other of an orderly end after the byte it was sent.
  for (TConnection* Record : Records) Connections.Close(Record);
  for (std::size_t I = 0; I < From.size(); ++I) {
    ASSERT_TRUE(PlainWaitReadable(Line.Client(I), 2000)) << I;
    char Byte = 0;
    const TPlainReceived What = PlainRecv(Line.Client(I), &Byte, 1).What;
    if (From[I] != 0x7F000007u)
      EXPECT_EQ(What, TPlainReceived::Bytes) << I;
    else
      EXPECT_EQ(What, ResetsReachPeers() ? TPlainReceived::Reset : TPlainReceived::End) << I;
  }
}

TEST(ConnectionsTest, EachAddressIsBannedOnceInTheOrderOfItsBanUpToTheListsLength) {
  TConnections Connections(MaxConnectionsPerAddress, Limit);
  using TKind = TBanOutcome::TKind;
  EXPECT_EQ(Connections.Ban(0x0A000003u).Kind, TKind::Added);
  EXPECT_EQ(Connections.Ban(0x0A000001u).Kind, TKind::Added);
  EXPECT_EQ(Connections.Ban(0x0A000003u).Kind, TKind::Already);
  EXPECT_EQ(Connections.Bans(), (std::vector<uint32_t>{0x0A000003u, 0x0A000001u}));
  EXPECT_TRUE(Connections.Unban(0x0A000003u));
  EXPECT_FALSE(Connections.Unban(0x0A000003u)) << "an address not banned";
  EXPECT_EQ(Connections.Bans(), (std::vector<uint32_t>{0x0A000001u}));
  for (uint32_t I = 1; I < MaxBans; ++I) ASSERT_EQ(Connections.Ban(0x0B000000u + I).Kind, TKind::Added) << I;
  EXPECT_EQ(Connections.Ban(0x0C000000u).Kind, TKind::ListFull);
  EXPECT_EQ(Connections.Ban(0x0A000001u).Kind, TKind::Already) << "a full list still knows its own";
  EXPECT_EQ(Connections.Bans().size(), MaxBans);
  EXPECT_TRUE(Connections.Unban(0x0B000001u));
  EXPECT_EQ(Connections.Ban(0x0C000000u).Kind, TKind::Added) << "room again after an unban";
}

TEST(ConnectionsTest, ABanResetsTheAddresssConnectionsAndRefusesItsNewOnesUntilTheUnban) {
  TLoopbackLine Line;
  ASSERT_TRUE(Line.Ready);
  TConnections Connections(MaxConnectionsPerAddress, Limit);
  const TSocket Held = Line.Connect(0x7F000005u);
  ASSERT_NE(Held, INVALID_SOCKET);
  TConnection* Record = AdmitFake(Connections, Held, 0x7F000005u);
  ASSERT_NE(Record, nullptr);
  const TBanOutcome Outcome = Connections.Ban(0x7F000005u);
  EXPECT_EQ(Outcome.Kind, TBanOutcome::TKind::Added);
  EXPECT_EQ(Outcome.Reset, 1u);
  EXPECT_NE(Send(Held, "x", 1), 1) << "the banned address's connection was not reset";
  EXPECT_EQ(Connections.Ban(0x7F000005u).Reset, 1u) << "a second ban resets what the address still holds";
  TRefusal Refused = TRefusal::None;
  EXPECT_EQ(Connections.Admit(1000001, 0x7F000005u, Refused), nullptr);
  EXPECT_EQ(Refused, TRefusal::Banned);
  EXPECT_NE(AdmitFake(Connections, 1000002, 0x7F000006u), nullptr) << "another address was refused";
  EXPECT_TRUE(Connections.Unban(0x7F000005u));
  EXPECT_NE(AdmitFake(Connections, 1000003, 0x7F000005u), nullptr) << "refused after the unban";
  Connections.Close(Record);
}

// Waits up to two seconds for Done.
template <class TDone>
bool WaitFor(TDone Done) {
  for (int I = 0; I < 400; ++I) {
    if (Done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return Done();
}

TEST(ConnectionsListenerTest, AConnectionOverTheCapIsClosedAtOnceWhileOtherAddressesAreServed) {
  StartTestServer();
  TConnections& Connections = TestCore().Connections;
  std::vector<std::unique_ptr<TTestClient>> Held;
  for (uint32_t I = 0; I < MaxConnectionsPerAddress; ++I) {
    Held.push_back(std::make_unique<TTestClient>(2));
    ASSERT_TRUE(Held.back()->Exchange({1, static_cast<int16_t>(I), 0, 0, 'a', ' '})) << "connection " << I;
  }
  EXPECT_EQ(Connections.HeldBy(Home), MaxConnectionsPerAddress);
  TTestClient OverCap(2);
  ASSERT_TRUE(OverCap.Connected());
  EXPECT_TRUE(OverCap.CutOff(2000)) << "the connection over the cap stayed open";
  EXPECT_EQ(TestCore().Protections.Counts().OverCap, 1u);
  TTestClient Newcomer(3);
  EXPECT_TRUE(Newcomer.Exchange({2, 2, 0, 0, 'b', ' '})) << "another address was not served";
  EXPECT_TRUE(Held.front()->Exchange({1, 1, 0, 0, 'a', ' '})) << "a connection under the cap was cut";
  // One connection closed makes room for one more.
  Held.front()->Close();
  EXPECT_TRUE(WaitFor([&] { return Connections.HeldBy(Home) < MaxConnectionsPerAddress; }));
  TTestClient Again(2);
  EXPECT_TRUE(Again.Exchange({1, 3, 0, 0, 'a', ' '})) << "the room a closed connection left was not given";
  Held.clear();
  Again.Close();
  Newcomer.Close();
  EXPECT_TRUE(WaitFor([&] { return Connections.HeldBy(Home) == 0 && Connections.HeldBy(Other) == 0; }))
      << "sessions that ended were not forgotten";
  StopTestServer();
  EXPECT_EQ(Connections.Count(), 0u);
}

TEST(ConnectionsListenerTest, ABannedAddresssConnectionIsResetAtOnceWhileOthersAreServed) {
  StartTestServer();
  ASSERT_EQ(TestCore().Connections.Ban(0x7F000005u).Kind, TBanOutcome::TKind::Added);
  TTestClient Banned(5), Welcome(6);
  ASSERT_TRUE(Welcome.Exchange({6, 6, 0, 0, 'w', ' '})) << "another address was not served";
  // A banned connection may be reset before its connect returns.
  EXPECT_TRUE(!Banned.Connected() || Banned.CutOff(2000)) << "the banned address's connection stayed open";
  EXPECT_EQ(TestCore().Protections.Counts().OverCap, 0u) << "a banned connection was counted over the cap";
  StopTestServer();
}
}  // namespace
