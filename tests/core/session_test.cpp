// Sessions over real loopback sockets, each client from its own 127.0.0.x.
#include "server/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "platform/beep.h"
#include "platform/os_error.h"
#include "platform/plain_sockets.h"
#include "platform/sockets.h"
#include "server/server_core.h"

namespace {
std::atomic<int> Beeps{0};
void CountBeep(uint32_t) { ++Beeps; }

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetBeepSink(CountBeep);
    Beeps = 0;
    StartTestServer();
  }
  void TearDown() override {
    StopTestServer();
    SetBeepSink(nullptr);
  }
};

TEST_F(SessionTest, FirstRequestIntoAnEmptyTableIsEchoedInA12ByteReply) {
  TTestClient Client(2);
  ASSERT_TRUE(Client.Connected());
  const TTankState Mine{-1, -32768, 32767, 0, 'T', ' '};
  const auto Bytes = EncodeRequest(Mine);
  Client.SendBytes(Bytes.data(), Bytes.size());
  const auto Reply = Client.ReadReply();
  ASSERT_TRUE(Reply);
  EXPECT_EQ(Reply->Count, 1);
  ASSERT_EQ(Reply->Records.size(), 1u);
  EXPECT_TRUE(Reply->Records[0] == Mine);
  EXPECT_FALSE(Client.AnythingArrives(100)) << "a reply longer than 12 bytes";
  EXPECT_EQ(Beeps.load(), 1);
}

TEST_F(SessionTest, RepliesListEveryActiveClientInSlotOrderAndOneAddressSharesASlot) {
  TTestClient A(2), B(3), ASecond(2);
  ASSERT_TRUE(A.Exchange({10, 10, 0, 0, 'a', ' '}));
  ASSERT_TRUE(B.Exchange({20, 20, 0, 0, 'b', ' '}));
  const auto Reply = ASecond.Exchange({30, 30, 0, 0, 'c', ' '});
  ASSERT_TRUE(Reply);
  ASSERT_EQ(Reply->Count, 2);
  EXPECT_TRUE((Reply->Records[0] == TTankState{30, 30, 0, 0, 'c', ' '})) << "the second connection overwrote slot 0";
  EXPECT_TRUE((Reply->Records[1] == TTankState{20, 20, 0, 0, 'b', ' '}));
}

TEST_F(SessionTest, SplitRequestIsServedOnceWholeAndPipelinedRequestsGetTwoReplies) {
  TTestClient Client(2);
  const auto Bytes = EncodeRequest({1, 2, 3, 4, 'T', ' '});
  Client.SendBytes(Bytes.data(), 4);
  EXPECT_FALSE(Client.AnythingArrives(150)) << "a reply to a part of a request";
  Client.SendBytes(Bytes.data() + 4, 6);
  const auto Whole = Client.ReadReply();
  ASSERT_TRUE(Whole);
  EXPECT_TRUE((Whole->Records[0] == TTankState{1, 2, 3, 4, 'T', ' '}));

  std::array<uint8_t, 20> Two{};
  EncodeTankState({5, 6, 7, 8, 'U', ' '}, Two.data());
  EncodeTankState({9, 10, 11, 12, 'V', ' '}, Two.data() + 10);
  Client.SendBytes(Two.data(), Two.size());
  const auto First = Client.ReadReply();
  const auto Second = Client.ReadReply();
  ASSERT_TRUE(First && Second);
  EXPECT_TRUE((First->Records[0] == TTankState{5, 6, 7, 8, 'U', ' '}));
  EXPECT_TRUE((Second->Records[0] == TTankState{9, 10, 11, 12, 'V', ' '}));
}

TEST_F(SessionTest, FullTableAnswersANewAddressWithAllOthersAndNoneOfItsOwn) {
  std::vector<std::unique_ptr<TTestClient>> Others;
  for (int Host = 2; Host < 2 + MaxClients; ++Host) {
    Others.push_back(std::make_unique<TTestClient>(Host));
    ASSERT_TRUE(Others.back()->Exchange({static_cast<int16_t>(Host), 0, 0, 0, 'o', ' '}));
  }
  TTestClient Late(2 + MaxClients);
  const auto Reply = Late.Exchange({-5, -5, 0, 0, 'L', ' '});
  ASSERT_TRUE(Reply);
  EXPECT_EQ(Reply->Count, MaxClients);
  ASSERT_EQ(Reply->Records.size(), static_cast<std::size_t>(MaxClients));
  for (int I = 0; I < MaxClients; ++I) EXPECT_EQ(Reply->Records[static_cast<std::size_t>(I)].TankX, I + 2);
}

TEST_F(SessionTest, PeerCloseEndsItsSessionAndStopCutsEveryClientAndFreesThePort) {
  {
    TTestClient Gone(2);
    ASSERT_TRUE(Gone.Exchange({1, 1, 1, 1, 'g', ' '}));
  }
  TConnections& Connections = TestCore().Connections;
  for (int I = 0; I < 200 && Connections.Count() != 0; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(Connections.Count(), 0u);

  TTestClient A(3), B(4);
  ASSERT_TRUE(A.Exchange({1, 1, 1, 1, 'a', ' '}));
  ASSERT_TRUE(B.Exchange({1, 1, 1, 1, 'b', ' '}));
  const std::size_t HeldBefore = HeldSocketCount();
  EXPECT_EQ(HeldBefore, 3u) << "the listening socket and two sessions";
  StopTestServer();
  // A reset, not an orderly end: the client learns the server went away, not that it finished.
  // Under Wine, which ends every close in order, the clients are at least cut off.
  if (ResetsReachPeers()) {
    EXPECT_TRUE(A.Reset(1000));
    EXPECT_TRUE(B.Reset(1000));
  } else {
    EXPECT_TRUE(A.CutOff(1000));
    EXPECT_TRUE(B.CutOff(1000));
  }
  EXPECT_EQ(HeldSocketCount(), 0u);
  EXPECT_TRUE(PortRefusesConnections());
  // Reset connections leave nothing in TIME_WAIT: the port binds, even without address reuse. A
  // connection of the port whose close is still being acknowledged holds it for a moment on a busy
  // machine, so the bind is tried for up to a second; one in TIME_WAIT would hold it for a minute.
  TSocket Plain = PlainBind(GamePort, false, false);
  for (int I = 0; I < 100 && Plain == INVALID_SOCKET; ++I) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Plain = PlainBind(GamePort, false, false);
  }
  EXPECT_NE(Plain, INVALID_SOCKET) << "port still held a second after Stop";
  PlainClose(Plain);
  StartTestServer();  // Start, Stop, Start listens again
  TTestClient C(5);
  EXPECT_TRUE(C.Exchange({1, 1, 1, 1, 'c', ' '}));
}

// A connection accepted on the game port from 127.0.0.2, as the listener takes one, with its client.
struct TAcceptedPair {
  TSocket Listening = INVALID_SOCKET, Accepted = INVALID_SOCKET, Client = INVALID_SOCKET;
  TAcceptedPair() {
    WSAStartup();
    Listening = Socket(AF_INET, SOCK_STREAM, 0);
    if (Listening == INVALID_SOCKET || !AllowAddressReuse(Listening) ||
        !Bind(Listening, IPv4Address(AnyAddress, GamePort)) || !Listen(Listening, 1))
      return;
    Client = PlainConnect(0x7F000002u, 0x7F000001u, GamePort);
    if (Client != INVALID_SOCKET) Accepted = Accept(Listening);
  }
  ~TAcceptedPair() {
    CloseSocket(Listening);
    PlainClose(Client);
  }
};

TEST(SessionEndTest, EveryConnectionIsForgottenAndClosedOnceWhateverBecomesOfItsSession) {
  TServerCore Core;
  const std::size_t HeldBefore = HeldSocketCount();
  {
    // Never served, as when no thread can be had for it: the listener closes the record itself.
    TAcceptedPair Pair;
    ASSERT_NE(Pair.Accepted, INVALID_SOCKET);
    TRefusal Refused = TRefusal::None;
    TConnection* Record = Core.Connections.Admit(Pair.Accepted, 0x7F000002u, Refused);
    ASSERT_NE(Record, nullptr);
    EXPECT_EQ(Core.Connections.Count(), 1u);
    Core.Connections.Close(Record, true);
    EXPECT_EQ(Core.Connections.Count(), 0u);
  }
  EXPECT_EQ(HeldSocketCount(), HeldBefore) << "the record's socket was not closed";
  {
    // Served by a session whose peer leaves at once: the session closes the record as it ends.
    TAcceptedPair Pair;
    ASSERT_NE(Pair.Accepted, INVALID_SOCKET);
    TRefusal Refused = TRefusal::None;
    TConnection* Record = Core.Connections.Admit(Pair.Accepted, 0x7F000002u, Refused);
    ASSERT_NE(Record, nullptr);
    PlainClose(Pair.Client);
    Pair.Client = INVALID_SOCKET;
    ASSERT_TRUE(StartSession(Core, *Record));
    Core.Connections.AwaitNone();
  }
  EXPECT_EQ(HeldSocketCount(), HeldBefore) << "the session did not close its socket";
}

#if defined(BC_CHECKED_BUILD)
constexpr bool CheckedBuild = true;  // the project's test builds: see SortSocketFailure
#else
constexpr bool CheckedBuild = false;
#endif

// A socket the program never made: far above any descriptor number or handle value it holds.
constexpr TSocket NeverHeld = 1000000;

// The last error a failed receive on S leaves; fails the test if the receive does not fail.
uint32_t RecvFailure(TSocket S) {
  uint8_t Byte = 0;
  SetLastError(0);
  EXPECT_EQ(Recv(S, &Byte, 1), SOCKET_ERROR);
  return GetLastError();
}

// Text as a pattern that matches it in either flavour of GoogleTest's regular expressions.
std::string AsPattern(std::string Text) {
  for (char& C : Text)
    if (!std::isalnum(static_cast<unsigned char>(C))) C = '.';
  return Text;
}

TEST(SessionSocketFailureTest, AConnectionCutOffByTheCleanUpFailsAsAPeerGoneOnEveryCall) {
  WSAStartup();
  const TSocket Listening = Socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_NE(Listening, INVALID_SOCKET);
  ASSERT_TRUE(AllowAddressReuse(Listening));
  ASSERT_TRUE(Bind(Listening, IPv4Address(AnyAddress, GamePort)) && Listen(Listening, 1));
  const TSocket Client = PlainConnect(0x7F000002u, 0x7F000001u, GamePort);  // 127.0.0.2 to 127.0.0.1
  ASSERT_NE(Client, INVALID_SOCKET);
  const TSocket Accepted = Accept(Listening);
  ASSERT_NE(Accepted, INVALID_SOCKET);
  WSACleanup();
  EXPECT_EQ(ClassifySocketFailure(RecvFailure(Accepted)), TSocketFailure::PeerGone) << "the receive after it";
  EXPECT_EQ(ClassifySocketFailure(RecvFailure(Accepted)), TSocketFailure::PeerGone) << "a receive after that";
  const uint8_t Byte = 1;
  SetLastError(0);
  EXPECT_EQ(Send(Accepted, &Byte, 1), SOCKET_ERROR);
  EXPECT_EQ(ClassifySocketFailure(GetLastError()), TSocketFailure::PeerGone) << "a send";
  CloseSocket(Accepted);
  CloseSocket(Listening);
  PlainClose(Client);
  EXPECT_EQ(ClassifySocketFailure(RecvFailure(NeverHeld)), TSocketFailure::Unexpected) << "a socket never made";
}

TEST(SessionSocketFailureTest, ASendToAPeerThatReadsNothingTimesOutAsAPeerGone) {
  WSAStartup();
  const TSocket Listening = Socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_NE(Listening, INVALID_SOCKET);
  ASSERT_TRUE(AllowAddressReuse(Listening));
  ASSERT_TRUE(Bind(Listening, IPv4Address(AnyAddress, GamePort)) && Listen(Listening, 1));
  const TSocket Client = PlainConnect(0x7F000002u, 0x7F000001u, GamePort);  // never reads
  ASSERT_NE(Client, INVALID_SOCKET);
  const TSocket Accepted = Accept(Listening);
  ASSERT_NE(Accepted, INVALID_SOCKET);
  ASSERT_TRUE(LimitSendWait(Accepted, 200));
  uint8_t Reply[MaxReplySize] = {};
  long Sent = 0;
  auto Waited = std::chrono::steady_clock::duration{};
  // Bounded: the buffers of both ends hold a few megabytes at the most. A send that finds them
  // full waits its limit, then returns what went in, or fails if nothing did.
  for (int I = 0; I < 100000 && Sent != SOCKET_ERROR; ++I) {
    SetLastError(0);
    const auto Began = std::chrono::steady_clock::now();
    Sent = Send(Accepted, Reply, sizeof Reply);
    Waited = std::chrono::steady_clock::now() - Began;
  }
  ASSERT_EQ(Sent, SOCKET_ERROR) << "the send never failed";
  EXPECT_TRUE(SendTimedOut(GetLastError())) << SysErrorMessage(GetLastError());
  EXPECT_EQ(ClassifySocketFailure(GetLastError()), TSocketFailure::PeerGone);
  EXPECT_GE(Waited, std::chrono::milliseconds(150)) << "the send failed before its limit";
  CloseWithReset(Accepted);  // no TIME_WAIT on the game port for the tests after this one
  CloseSocket(Listening);
  PlainClose(Client);
}

TEST(SessionSocketFailureTest, ASessionWhoseSocketFailsForNoLegitimateReasonStopsTheTestBuild) {
  TServerCore Core;
  TRefusal Refused = TRefusal::None;
  TConnection* Record = Core.Connections.Admit(NeverHeld, 0x7F000002u, Refused);
  ASSERT_NE(Record, nullptr);
  if (!CheckedBuild) {
    // A user's build ends that session quietly.
    ASSERT_TRUE(StartSession(Core, *Record));
    Core.Connections.AwaitNone();
    EXPECT_EQ(Core.Connections.Count(), 0u);
    return;
  }
  // What the session is to write: the call and the system's text for the code it met.
  const std::string Expected = "recv failed unexpectedly.*" + AsPattern(SysErrorMessage(RecvFailure(NeverHeld)));
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        StartSession(Core, *Record);
        Core.Connections.AwaitNone();
      },
      Expected);
}
}  // namespace
