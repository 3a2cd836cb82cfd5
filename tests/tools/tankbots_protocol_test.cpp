// The client side of the protocol as tankbots and the benchmark use it: a reply is believed only
// when its length is 2 + 10 x count with count 1 to 201, a stream is cut into replies without
// reading into the next one, and the beacon's name survives Windows-1251 both ways.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/loopback.h"
#include "platform/plain_sockets.h"
#include "server/client_table.h"
#include "server/wire_format.h"
#include "tools/game_connection.h"

namespace {
using TBytes = std::vector<uint8_t>;

// A reply of Count records, each 10 bytes of Fill, then Extra bytes more (negative: fewer).
TBytes ReplyBytes(uint16_t Count, int Extra = 0, uint8_t Fill = 0x20) {
  // Made at its full length first: growing a two-byte vector here made GCC 12 at -O3 warn of an
  // out-of-bounds copy that cannot happen (-Warray-bounds).
  TBytes Bytes(static_cast<std::size_t>(static_cast<int>(ReplySize(Count)) + Extra), Fill);
  // The count is little-endian: the low byte goes first, then the high byte.
  Bytes.at(0) = static_cast<uint8_t>(Count);
  Bytes.at(1) = static_cast<uint8_t>(Count >> 8);
  return Bytes;
}

// Name labels the case in test output. Expected is what DecodeReply must return for Bytes.
struct TFaultCase {
  const char* Name;
  TBytes Bytes;
  TReplyFault Expected;
};

class ReplyCheck : public ::testing::TestWithParam<TFaultCase> {};

TEST_P(ReplyCheck, LengthAndCountAreCheckedBeforeAnythingIsBelieved) {
  TServerReply Reply;
  // 77 is a marker. It is not a count any case produces, so a decoder that wrote into Reply before
  // rejecting it would change it.
  Reply.Count = 77;
  const TBytes& Bytes = GetParam().Bytes;
  EXPECT_EQ(DecodeReply(Bytes.data(), Bytes.size(), Reply), GetParam().Expected);
  if (GetParam().Expected != TReplyFault::None) {
    EXPECT_EQ(Reply.Count, 77) << "a rejected reply was taken in";
  }
}

// Count 0x0101 is 257, whose low byte alone reads as 1. That case fails only if both count bytes
// are read. CountZeroWithARecord has the 12 bytes that count 1 would need, yet it must still be
// rejected for its count. HeaderAlone is the bare 2-byte header of a reply that claims one record.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyCheck,
    ::testing::Values(TFaultCase{"Empty", {}, TReplyFault::Short}, TFaultCase{"OneByte", {1}, TReplyFault::Short},
                      TFaultCase{"CountZero", ReplyBytes(0), TReplyFault::CountZero},
                      TFaultCase{"CountZeroWithARecord", ReplyBytes(0, 10), TReplyFault::CountZero},
                      TFaultCase{"Count202", ReplyBytes(202), TReplyFault::CountTooLarge},
                      TFaultCase{"CountAbove255", ReplyBytes(0x0101), TReplyFault::CountTooLarge},
                      TFaultCase{"OneByteShort", ReplyBytes(1, -1), TReplyFault::LengthMismatch},
                      TFaultCase{"OneByteLong", ReplyBytes(1, 1), TReplyFault::LengthMismatch},
                      TFaultCase{"CountsTwoHoldsOne", ReplyBytes(2, -10), TReplyFault::LengthMismatch},
                      TFaultCase{"HeaderAlone", ReplyBytes(1, -10), TReplyFault::LengthMismatch},
                      TFaultCase{"Smallest", ReplyBytes(1), TReplyFault::None},
                      TFaultCase{"Largest", ReplyBytes(201), TReplyFault::None}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(ReplyDecode, RecordsComeOutInOrderWithTheirExtremeValues) {
  // The first record's fields are little-endian signed 16-bit values. FF FF gives -1, 00 80 gives
  // -32768, FF 7F gives 32767, and 34 12 gives 0x1234. The two direction bytes are taken as they
  // are, including 0x00 and 0xFF in the second record.
  const TBytes Bytes{2,   0,    0xFF, 0xFF, 0x00, 0x80, 0xFF, 0x7F, 0x34, 0x12, 'E',
                     ' ', 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0xFF};
  TServerReply Reply;
  ASSERT_EQ(DecodeReply(Bytes.data(), Bytes.size(), Reply), TReplyFault::None);
  ASSERT_EQ(Reply.Count, 2);
  const TTankState& A = Reply.Records[0];
  EXPECT_EQ(A.TankX, -1);
  EXPECT_EQ(A.TankY, -32768);
  EXPECT_EQ(A.BulletX, 32767);
  EXPECT_EQ(A.BulletY, 0x1234);
  EXPECT_EQ(A.TankD, 'E');
  EXPECT_EQ(A.BulletD, ' ');
  const TTankState& B = Reply.Records[1];
  EXPECT_EQ(B.TankX, 1);
  EXPECT_EQ(B.BulletY, 4);
  EXPECT_EQ(B.TankD, '\0');
  EXPECT_EQ(static_cast<uint8_t>(B.BulletD), 0xFF);
}

TEST(ReplyDecode, RequestIsTheTenLittleEndianBytesOfTheState) {
  // Encoding mirrors decoding: -32768 becomes 00 80, 32767 becomes FF 7F, -2 becomes FE FF and 16
  // becomes 10 00. The two direction characters follow unchanged.
  const TRequestBytes Expected{0x00, 0x80, 0xFF, 0x7F, 0xFE, 0xFF, 0x10, 0x00, 'T', '*'};
  EXPECT_EQ(EncodeRequest(TTankState{-32768, 32767, -2, 16, 'T', '*'}), Expected);
}

// Feeds Stream to a framer in pieces of at most Piece bytes, never more than it asks for.
std::vector<TServerReply> Frame(const TBytes& Stream, std::size_t Piece, TReplyFault& Fault) {
  TReplyFramer Framer;
  std::vector<TServerReply> Replies;
  TServerReply Reply;
  Fault = TReplyFault::None;
  for (std::size_t At = 0; At < Stream.size();) {
    // Each piece is the smallest of Piece, what the framer still wants and what is left of the
    // stream. With Piece = 4096 the framer's own Wanted sets every cut.
    const std::size_t N = std::min({Piece, Framer.Wanted(), Stream.size() - At});
    std::copy_n(Stream.begin() + static_cast<long>(At), N, Framer.Space());
    At += N;
    // One Reply is reused. Each complete reply is copied into Replies, and the next Commit may
    // overwrite it.
    const auto Step = Framer.Commit(N, Reply, Fault);
    // Broken ends the feed, so the bytes after a bad header are never offered to the framer.
    if (Step == TReplyFramer::TStep::Broken) break;
    if (Step == TReplyFramer::TStep::Complete) Replies.push_back(Reply);
  }
  return Replies;
}

class ReplyFraming : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ReplyFraming, BackToBackRepliesAreCutAtTheirOwnEnds) {
  // The stream is three replies with counts 1, 3 and 201, so 12 + 32 + 2012 = 2056 bytes. Each has
  // its own fill byte, which shows which reply a record came from.
  TBytes Stream = ReplyBytes(1, 0, 0x01);
  const TBytes Second = ReplyBytes(3, 0, 0x02);
  const TBytes Third = ReplyBytes(201, 0, 0x03);
  Stream.insert(Stream.end(), Second.begin(), Second.end());
  Stream.insert(Stream.end(), Third.begin(), Third.end());
  TReplyFault Fault;
  const std::vector<TServerReply> Replies = Frame(Stream, GetParam(), Fault);
  EXPECT_EQ(Fault, TReplyFault::None);
  ASSERT_EQ(Replies.size(), 3u);
  EXPECT_EQ(Replies[0].Count, 1);
  EXPECT_EQ(Replies[1].Count, 3);
  // Every byte of the second reply is 0x02, so a 16-bit field reads 0x0202. Getting a 0x01 or 0x03
  // byte here would mean a neighbouring reply's bytes were mixed in.
  EXPECT_EQ(Replies[1].Records[2].TankX, 0x0202);
  EXPECT_EQ(Replies[2].Count, 201);
  EXPECT_EQ(Replies[2].Records[200].BulletD, 0x03);
}

// Piece 1 splits even the two-byte header. Piece 7 never lines up with the 10-byte records. Piece
// 4096 leaves the framer alone to choose the cuts.
INSTANTIATE_TEST_SUITE_P(PieceSizes, ReplyFraming, ::testing::Values(1u, 2u, 7u, 4096u));

TEST(ReplyFraming, AnImpossibleCountBreaksTheStreamAtItsHeader) {
  // For each bad count, a good reply comes first and must still come out. The bad header after it
  // stops the framer before any record is asked for, even for 0xFFFF, whose full body would be
  // 655350 bytes.
  for (const uint16_t Count : {uint16_t{0}, uint16_t{202}, uint16_t{0xFFFF}}) {
    TBytes Stream = ReplyBytes(1);
    const TBytes Bad = ReplyBytes(Count);
    Stream.insert(Stream.end(), Bad.begin(), Bad.end());
    TReplyFault Fault;
    EXPECT_EQ(Frame(Stream, 4096, Fault).size(), 1u) << Count;
    EXPECT_EQ(Fault, Count == 0 ? TReplyFault::CountZero : TReplyFault::CountTooLarge) << Count;
  }
}

TEST(OwnRecord, FoundWithTheServersMarksAndNotOtherwise) {
  // Bullet coordinates and the tank code take part in the match. The direction bytes are allowed
  // to come back changed by the server, as the records below show.
  const TTankState Sent{100, 200, 300, 400, 'A', '*'};
  TServerReply Reply;
  Reply.Count = 4;
  Reply.Records[0] = TTankState{100, 200, 300, 401, 'A', '*'};  // another bullet
  Reply.Records[1] = TTankState{100, 200, 300, 400, 'B', '*'};  // another tank code
  Reply.Records[2] = TTankState{100, 200, 300, 400, 'E', ' '};  // ours, hit and its bullet used up
  Reply.Records[3] = Sent;
  // Records 2 and 3 both match, and the answer is 2, the earlier index.
  EXPECT_EQ(FindOwnRecord(Reply, Sent), 2);
  Reply.Count = 2;
  // Only the first Count records are searched. With Count at 2, the matching records at indexes 2
  // and 3 are out of reach and the result is -1.
  EXPECT_EQ(FindOwnRecord(Reply, Sent), -1);
}

TEST(BeaconName, Windows1251RoundTrip) {
  const std::string Utf8 = "Сервер №1 «Brindlecart»";
  const std::string Payload = EncodeBeaconName(Utf8);
  EXPECT_EQ(Payload,
            "\xD1\xE5\xF0\xE2\xE5\xF0 \xB9"
            "1 \xAB"
            "Brindlecart\xBB");
  EXPECT_EQ(DecodeBeaconName(Payload), Utf8);
  EXPECT_EQ(DecodeBeaconName("Brindlecart test server"), "Brindlecart test server");
  // An empty name stays empty both ways, and plain ASCII passes unchanged.
  EXPECT_EQ(DecodeBeaconName(""), "");
  // Each character with no single-byte form becomes one '?', so two characters give two.
  EXPECT_EQ(EncodeBeaconName("日本"), "??");
}

TEST(BeaconName, EveryDefinedByteComesBackAndTheUndefinedOneIsMarked) {
  // Byte 0 is left out of the loop. Every other single byte must survive decoding and then
  // re-encoding, except 0x98, which has no character to come back as.
  for (int B = 1; B < 256; ++B) {
    const std::string Byte(1, static_cast<char>(B));
    if (B == 0x98) {
      EXPECT_EQ(DecodeBeaconName(Byte), "\xEF\xBF\xBD");  // no character in Windows-1251
      continue;
    }
    EXPECT_EQ(EncodeBeaconName(DecodeBeaconName(Byte)), Byte) << B;
  }
}

TEST(ClientAddresses, EachBotHasItsOwnLoopbackAddress) {
  EXPECT_EQ(AddressText(LoopbackSource(0)), "127.0.0.2");
  EXPECT_EQ(AddressText(LoopbackSource(200)), "127.0.0.202");
  EXPECT_EQ(AddressText(LoopbackSource(252)), "127.0.0.254");
  EXPECT_EQ(AddressText(LoopbackSource(253)), "127.0.1.2");
  EXPECT_TRUE(IsLoopback(LoopbackSource(0)));
  std::string Error;
  EXPECT_TRUE(IsLoopback(*ResolveHost("127.9.8.7", Error)));
  EXPECT_FALSE(IsLoopback(*ResolveHost("10.99.0.1", Error)));
  // A name that cannot be resolved yields an empty result, and the host's name appears in Error.
  EXPECT_FALSE(ResolveHost("no-such-host.invalid", Error));
  EXPECT_NE(Error.find("no-such-host.invalid"), std::string::npos);
}

// The real server, in process: a connection's exchange reaches it from the bot's own address.
class GameConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server is started fresh for each test, and TearDown stops it.
    StartTestServer();
    // The listener may still be setting up.
    for (int Tries = 0; Tries < 200 && PortRefusesConnections(); ++Tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  void TearDown() override { StopTestServer(); }
  in_addr Server{htonl(INADDR_LOOPBACK)};
};

// Different source addresses make the two connections two clients of the server. The second reply
// holds both records in the order the clients first sent, so A is at 0 and B at 1.
TEST_F(GameConnectionTest, TwoBotsAreTwoClientsAndEachFindsItsOwnRecord) {
  TGameConnection First, Second;
  std::string Error;
  ASSERT_TRUE(First.Connect(Server, LoopbackSource(0), 2000, Error)) << Error;
  ASSERT_TRUE(Second.Connect(Server, LoopbackSource(1), 2000, Error)) << Error;
  const TTankState A{10, 20, 0, 0, 'A', ' '}, B{-300, 400, 0, 0, 'B', ' '};
  TServerReply Reply;
  ASSERT_TRUE(First.Exchange(A, Reply, 2000, Error)) << Error;
  EXPECT_EQ(Reply.Count, 1);
  ASSERT_TRUE(Second.Exchange(B, Reply, 2000, Error)) << Error;
  ASSERT_EQ(Reply.Count, 2);
  EXPECT_EQ(FindOwnRecord(Reply, A), 0);
  EXPECT_EQ(FindOwnRecord(Reply, B), 1);
}

TEST_F(GameConnectionTest, StoppedServerAndRefusedConnectionAreNamed) {
  TGameConnection Bot;
  std::string Error;
  ASSERT_TRUE(Bot.Connect(Server, LoopbackSource(0), 2000, Error)) << Error;
  // The connection stays open on the client side after StopTestServer, so the next Exchange finds
  // it closed. A new Connect finds nothing listening and is refused.
  StopTestServer();
  TServerReply Reply;
  EXPECT_FALSE(Bot.Exchange(TTankState{1, 2, 0, 0, 'A', ' '}, Reply, 2000, Error));
  EXPECT_NE(Error.find("closed"), std::string::npos) << Error;
  TGameConnection Refused;
  EXPECT_FALSE(Refused.Connect(Server, LoopbackSource(1), 2000, Error));
  EXPECT_NE(Error.find("refused"), std::string::npos) << Error;
  // TearDown stops the server unconditionally, so one is started again here for it to stop.
  StartTestServer();  // for TearDown
}

// A server that reads one request and answers with Answer, then waits for the client to go.
class TScriptedServer {
 public:
  // Answer is sent as given, with no framing. An empty Answer sends nothing and leaves the client
  // waiting.
  explicit TScriptedServer(TBytes AAnswer) : Answer(std::move(AAnswer)) {
    Listening = PlainBind(GamePort, true, true);
    Bound = Listening != INVALID_SOCKET;
    if (Bound) Thread = std::thread([this] { Serve(); });
  }
  ~TScriptedServer() {
    ::shutdown(Listening, SHUT_RDWR);
    if (Thread.joinable()) Thread.join();
    ::close(Listening);
  }
  bool Bound = false;

 private:
  void Serve() {
    const int Peer = ::accept(Listening, nullptr, nullptr);
    if (Peer < 0) return;
    uint8_t Request[10];
    // Exactly one request of 10 bytes is awaited before answering. A short or failed read sends
    // nothing.
    if (::recv(Peer, Request, sizeof Request, MSG_WAITALL) == 10) ::send(Peer, Answer.data(), Answer.size(), 0);
    char Rest;
    // The server reads until the client closes, so its silence is what the client sees as "no
    // reply".
    while (::recv(Peer, &Rest, 1, 0) > 0) {
    }
    ::close(Peer);
  }
  TBytes Answer;
  int Listening = -1;
  std::thread Thread;
};

struct TBadAnswer {
  const char* Name;
  TBytes Answer;
  const char* Said;
};

class BadServer : public ::testing::TestWithParam<TBadAnswer> {};

TEST_P(BadServer, ExchangeFailsWithTheReason) {
  TScriptedServer Fake(GetParam().Answer);
  ASSERT_TRUE(Fake.Bound);
  TGameConnection Bot;
  std::string Error;
  ASSERT_TRUE(Bot.Connect(in_addr{htonl(INADDR_LOOPBACK)}, LoopbackSource(0), 2000, Error)) << Error;
  TServerReply Reply;
  // The 300 timeout keeps the two silent cases short. It does not apply to the bad-count cases,
  // which fail on the header as soon as it arrives.
  EXPECT_FALSE(Bot.Exchange(TTankState{1, 2, 0, 0, 'A', ' '}, Reply, 300, Error));
  EXPECT_NE(Error.find(GetParam().Said), std::string::npos) << Error;
}

// ReplyBytes(2, -1) is 21 bytes, one short of the 22 that count 2 needs. The client must then wait
// out its timeout instead of taking a partial reply.
INSTANTIATE_TEST_SUITE_P(Answers, BadServer,
                         ::testing::Values(TBadAnswer{"CountZero", ReplyBytes(0, 10), "count 0"},
                                           TBadAnswer{"Count202", ReplyBytes(202), "above 201"},
                                           TBadAnswer{"TruncatedThenSilent", ReplyBytes(2, -1), "no reply within"},
                                           TBadAnswer{"Nothing", {}, "no reply within"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(Interrupt, EndsAnExchangeThatWaitsForASilentServer) {
  TScriptedServer Fake({});
  ASSERT_TRUE(Fake.Bound);
  TGameConnection Bot;
  std::string Error;
  ASSERT_TRUE(Bot.Connect(in_addr{htonl(INADDR_LOOPBACK)}, LoopbackSource(0), 2000, Error)) << Error;
  // Interrupt is called from another thread while Exchange is blocked. The 20000 timeout is far
  // beyond the 100 ms wait, so only the interrupt can end the exchange in time.
  std::thread Stopper([&Bot] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Bot.Interrupt();
  });
  TServerReply Reply;
  EXPECT_FALSE(Bot.Exchange(TTankState{1, 2, 0, 0, 'A', ' '}, Reply, 20000, Error));
  Stopper.join();
  EXPECT_EQ(Error, "interrupted");
}
}  // namespace
