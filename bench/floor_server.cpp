// The floor: the least any server can do for the game's exchange with the server's own threading (a
// thread per connection, a blocking read of one 10-byte request, one send of a reply as long as the
// real server's). No table, no lock, no hit pass: what the real server spends beyond this is its own.
// With --yield each session also gives up the processor once after every reply, as the real
// server's sessions do, so that the price of that yield and the server's own cost show apart.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {
constexpr std::size_t RequestSize = 10;  // one tank state
constexpr std::size_t RecordSize = 10;
constexpr int MaxRecords = 201;  // the real server's table
constexpr std::size_t MaxReplySize = 2 + RecordSize * MaxRecords;

std::atomic<int> Connected{0};  // live connections; written by the session threads
int Backlog = SOMAXCONN;        // pending connections the listener holds, as the real server's (--backlog)
bool YieldEachReply = false;    // set once before any session starts

// The reply the real server would send to a table of Count clients, the sender's request among them.
std::size_t PrepareReply(uint8_t* Reply, const uint8_t* Request, int Slot) {
  const int Count = std::min(Connected.load(std::memory_order_relaxed), MaxRecords);
  Reply[0] = static_cast<uint8_t>(Count & 0xff);
  Reply[1] = static_cast<uint8_t>(Count >> 8);
  std::memcpy(Reply + 2 + RecordSize * static_cast<std::size_t>(Slot % Count), Request, RequestSize);
  return 2 + RecordSize * static_cast<std::size_t>(Count);
}

// Reads exactly one request; false when the peer has gone.
bool ReadRequest(int Peer, uint8_t* Request) {
  std::size_t Have = 0;
  while (Have < RequestSize) {
    const ssize_t N = ::recv(Peer, Request + Have, RequestSize - Have, 0);
    if (N <= 0) return false;
    Have += static_cast<std::size_t>(N);
  }
  return true;
}

// One connection's thread, to its end. Its reply buffer is its own, prepared once (zero records).
void Session(int Peer, int Slot) {
  ::pthread_setname_np(::pthread_self(), "floor-session");
  const int On = 1;
  ::setsockopt(Peer, IPPROTO_TCP, TCP_NODELAY, &On, sizeof On);
  uint8_t Request[RequestSize];
  uint8_t Reply[MaxReplySize] = {};
  while (ReadRequest(Peer, Request)) {
    const std::size_t Length = PrepareReply(Reply, Request, Slot);
    if (::send(Peer, Reply, Length, MSG_NOSIGNAL) != static_cast<ssize_t>(Length)) break;
    if (YieldEachReply) ::sched_yield();
  }
  Connected.fetch_sub(1);
  ::close(Peer);
}

int Listen(int Port) {
  const int S = ::socket(AF_INET, SOCK_STREAM, 0);
  const int On = 1;
  ::setsockopt(S, SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_port = htons(static_cast<uint16_t>(Port));
  Address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (S < 0 || ::bind(S, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 || ::listen(S, Backlog) != 0) {
    std::fprintf(stderr, "floor_server: cannot listen on port %d: %s\n", Port, std::strerror(errno));
    std::exit(1);
  }
  return S;
}

// Ends the whole process after Seconds, so that a forgotten floor never outlives its benchmark.
void EndAfter(double Seconds) {
  std::thread([Seconds] {
    std::this_thread::sleep_for(std::chrono::duration<double>(Seconds));
    std::_Exit(0);
  }).detach();
}

[[noreturn]] void Usage() {
  std::fputs(
      "usage: floor_server [--port P] [--lifetime S] [--backlog N] [--yield]\n"
      "Serves the game's exchange on port P (default 65432) with no game in it, for S seconds\n"
      "(default 1800), then exits. --backlog: the listen backlog (default SOMAXCONN). --yield: each session\n"
      "yields the processor after every reply.\n",
      stderr);
  std::exit(2);
}
}  // namespace

int main(int Argc, char** Argv) {
  int Port = 65432;
  double Lifetime = 1800;
  for (int I = 1; I < Argc; ++I) {
    const std::string Arg = Argv[I];
    if (Arg == "--yield") {
      YieldEachReply = true;
      continue;
    }
    if (I + 1 >= Argc) Usage();
    if (Arg == "--port")
      Port = std::atoi(Argv[++I]);
    else if (Arg == "--lifetime")
      Lifetime = std::atof(Argv[++I]);
    else if (Arg == "--backlog")
      Backlog = std::atoi(Argv[++I]);
    else
      Usage();
  }
  if (Port <= 0 || Port > 65535 || Lifetime <= 0 || Backlog <= 0) Usage();
  EndAfter(Lifetime);
  const int Listening = Listen(Port);
  std::printf("floor_server listening on port %d\n", Port);
  std::fflush(stdout);
  for (int Slot = 0;; ++Slot) {
    const int Peer = ::accept(Listening, nullptr, nullptr);
    if (Peer < 0) continue;
    Connected.fetch_add(1);
    std::thread(Session, Peer, Slot).detach();
  }
}
