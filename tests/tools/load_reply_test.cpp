// The load generator's check of a reply's content: the sender's own record must be there, with
// the hit pass's marks allowed, unless the table was full; and one client's failure ending the run
// on every thread.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <thread>
#include <vector>

#include "platform/plain_sockets.h"
#include "tools/load_clients.h"

namespace {
constexpr TTankState Sent{120, 7, 0, 0, 'T', ' '};

TServerReply ReplyOf(std::initializer_list<TTankState> Records, uint16_t Count = 0) {
  TServerReply R;
  std::size_t I = 0;
  for (const TTankState& S : Records) R.Records[I++] = S;
  R.Count = Count ? Count : static_cast<uint16_t>(I);
  return R;
}

TEST(LoadReplyCheck, OwnRecordAmongOthersPasses) {
  EXPECT_EQ(CheckOwnRecord(ReplyOf({{1, 1, 0, 0, 'T', ' '}, Sent}), Sent), "");
}

TEST(LoadReplyCheck, HitMarkStillCountsAsOwn) {
  EXPECT_EQ(CheckOwnRecord(ReplyOf({{120, 7, 0, 0, 'E', ' '}}), Sent), "");
}

TEST(LoadReplyCheck, StaleOrMissingRecordFailsWithReason) {
  const std::string Why = CheckOwnRecord(ReplyOf({{120, 6, 0, 0, 'T', ' '}}), Sent);
  EXPECT_NE(Why.find("lack the sender's own"), std::string::npos) << Why;
}

TEST(LoadReplyCheck, FullTableMayDropOwnRecord) {
  EXPECT_EQ(CheckOwnRecord(ReplyOf({{1, 1, 0, 0, 'T', ' '}}, 201), Sent), "");
  EXPECT_NE(CheckOwnRecord(ReplyOf({{1, 1, 0, 0, 'T', ' '}}, 200), Sent), "");
}

// A server on the game port for two clients: the first connection to come gets a reply of count 0
// to its first request, the second no reply at all. Each is held open until the client closes it,
// so the fake must outlive the run.
class TOneBadReplyServer {
 public:
  TOneBadReplyServer() {
    Listening = PlainBind(GamePort, true, true);
    Bound = Listening != INVALID_SOCKET;
    if (Bound) Thread = std::thread([this] { Serve(); });
  }
  ~TOneBadReplyServer() {
    // The clients are gone by now (the run is destroyed first), so only an accept may still wait.
    ::shutdown(Listening, SHUT_RDWR);
    if (Thread.joinable()) Thread.join();
    for (const int Peer : Peers) ::close(Peer);
    ::close(Listening);
  }
  bool Bound = false;

 private:
  void Serve() {
    for (int I = 0; I < 2; ++I) {
      const int Peer = ::accept4(Listening, nullptr, nullptr, SOCK_CLOEXEC);
      if (Peer < 0) return;
      Peers.push_back(Peer);
    }
    uint8_t Request[TankStateSize];
    const uint8_t CountZero[12] = {0, 0};
    if (::recv(Peers[0], Request, sizeof Request, MSG_WAITALL) == static_cast<ssize_t>(sizeof Request))
      ::send(Peers[0], CountZero, sizeof CountZero, MSG_NOSIGNAL);
    for (const int Peer : Peers) {
      char Rest;
      while (::recv(Peer, &Rest, 1, 0) > 0) {
      }
    }
  }
  int Listening = -1;
  std::vector<int> Peers;  // the server thread's until it has ended
  std::thread Thread;
};

struct TShapeCase {
  const char* Name;
  bool Blocking;
};

void PrintTo(const TShapeCase& Case, std::ostream* Out) { *Out << Case.Name; }

class LoadRunHalt : public ::testing::TestWithParam<TShapeCase> {};

// Client 2, on a thread of its own, waits for a reply that never comes: only the halt that client
// 1's failure raises can end it before the run's minute is up.
TEST_P(LoadRunHalt, OneClientsFailureEndsEveryThreadAtOnce) {
  TOneBadReplyServer Fake;
  ASSERT_TRUE(Fake.Bound);
  TLoadPlan Plan;
  Plan.Server = in_addr{htonl(INADDR_LOOPBACK)};
  Plan.Clients = 2;
  Plan.Threads = 2;
  Plan.Blocking = GetParam().Blocking;
  TLoadRun Run(Plan);
  std::string Error;
  ASSERT_TRUE(Run.Connect(Error)) << Error;
  const auto Began = TLoadClock::now();
  Run.Start(std::chrono::seconds(0), std::chrono::seconds(60));
  while (!Run.Finished() && TLoadClock::now() - Began < std::chrono::seconds(20))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(Run.Finished()) << "a thread ran on after another's client failed";
  const TLoadResult Result = Run.Join();
  EXPECT_NE(Result.Failure.find("client 1 (127.0.0.2): bad reply"), std::string::npos) << Result.Failure;
}

INSTANTIATE_TEST_SUITE_P(Shapes, LoadRunHalt,
                         ::testing::Values(TShapeCase{"EpollThreads", false}, TShapeCase{"BlockingClients", true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });
}  // namespace
