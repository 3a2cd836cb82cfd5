// One exchange as a session makes it (decode, lock, store, hit pass, 201 records, unlock), with the
// table already holding N clients. "searched" stores each state by the search of the table, as a
// session's first exchange does; "hinted" passes the slot of the client's last state, as every later
// exchange does. Both land every state in the same slot; the difference is the search. "cold" is
// the hinted exchange with the caches emptied before each one (an 8 MiB buffer written, untimed),
// as when many other threads and the network stack run between two exchanges. "in_flight" is the
// hinted exchange with every tank on a grid 40 apart and every client's bullet in flight in a gap
// between boxes, so that each pass has every bullet to test and none hits: the pass's worst case.
// "handed_over" is the in-flight exchange made by two threads in strict turns, so that every
// exchange follows one made on the other thread's core and each client's reply buffer was last
// written there, as on a server with more sessions than cores: what the lines the exchange touches
// cost when another core wrote them last. Run it on two cores (taskset -c 6,7).
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "server/exchange.h"

namespace {
std::vector<std::string> Addresses(int Count) {
  std::vector<std::string> Result;
  for (int K = 0; K < Count; ++K)
    Result.push_back("10.0." + std::to_string(K / 250) + "." + std::to_string(K % 250 + 2));
  return Result;
}

enum class TWay { Searched, Hinted, Cold, InFlight };

// Client K's request: all at one idle spot, or on the grid with its bullet in flight, missing.
std::vector<std::array<uint8_t, TankStateSize>> Requests(int Count, TWay Way) {
  std::vector<std::array<uint8_t, TankStateSize>> Result(static_cast<std::size_t>(Count));
  for (int K = 0; K < Count; ++K) {
    const auto X = static_cast<int16_t>(-300 + 40 * (K % 15));
    const auto Y = static_cast<int16_t>(-300 + 40 * (K / 15));
    const TTankState Sent = Way == TWay::InFlight
                                ? TTankState{X, Y, static_cast<int16_t>(X + 15), static_cast<int16_t>(Y + 35), 'T', 'B'}
                                : TTankState{100, 100, 0, 0, 'T', NoBullet};
    EncodeTankState(Sent, Result[static_cast<std::size_t>(K)].data());
  }
  return Result;
}

void Exchange(benchmark::State& State, int ClientCount, TWay Way) {
  TClientSlots Table;  // an empty table for each benchmark
  const std::vector<std::string> From = Addresses(ClientCount);
  std::vector<int> Hints(From.size(), -1);
  const auto Sent = Requests(ClientCount, Way);
  static uint8_t Reply[MaxReplySize];
  for (std::size_t K = 0; K < From.size(); ++K) ServeRequest(Table, From[K], Sent[K].data(), Reply, &Hints[K]);
  std::vector<char> Elsewhere(Way == TWay::Cold ? 8 << 20 : 0);
  std::size_t Next = 0;
  for (auto _ : State) {
    if (Way == TWay::Cold) {
      State.PauseTiming();
      for (std::size_t I = 0; I < Elsewhere.size(); I += 64) Elsewhere[I] = static_cast<char>(Elsewhere[I] + 1);
      benchmark::ClobberMemory();
      State.ResumeTiming();
    }
    // The last client to join is the far end of the search; each client in turn, as under load.
    ServeRequest(Table, From[Next], Sent[Next].data(), Reply, Way == TWay::Searched ? nullptr : &Hints[Next]);
    benchmark::DoNotOptimize(Reply);
    if (++Next == From.size()) Next = 0;
  }
}

// What the two threads of "handed_over" share: the clients, their requests and hints, a reply
// buffer for each client as each session has its own, and whose turn it is.
struct THandOver {
  std::unique_ptr<TClientSlots> Table;
  std::vector<std::string> From;
  std::vector<std::array<uint8_t, TankStateSize>> Sent;
  std::vector<int> Hints;
  std::vector<std::array<uint8_t, MaxReplySize>> Replies;
  std::atomic<uint64_t> Turn{0};
  std::atomic<bool> Ready{false};
};

THandOver& HandOver() {
  static THandOver Shared;
  return Shared;
}

// Thread 0 fills the table; then the threads take turns, turn T serving client T mod Count. With an
// odd Count each client's exchange moves to the other thread every round, as a session's thread
// moves between cores, so its reply buffer was last written on the other core too.
void HandedOver(benchmark::State& State, int ClientCount) {
  THandOver& H = HandOver();
  const auto Me = static_cast<uint64_t>(State.thread_index());
  if (Me == 0) {
    H.Table.reset();  // one table writer at a time
    H.Table = std::make_unique<TClientSlots>();
    H.From = Addresses(ClientCount);
    H.Hints.assign(H.From.size(), -1);
    H.Sent = Requests(ClientCount, TWay::InFlight);
    H.Replies.resize(H.From.size());
    for (std::size_t K = 0; K < H.From.size(); ++K)
      ServeRequest(*H.Table, H.From[K], H.Sent[K].data(), H.Replies[K].data(), &H.Hints[K]);
    H.Turn.store(0);
    H.Ready.store(true);
  } else {
    while (!H.Ready.load()) SpinPause();
  }
  for (auto _ : State) {
    uint64_t Turn = H.Turn.load(std::memory_order_acquire);
    while (Turn % 2 != Me) {
      SpinPause();
      Turn = H.Turn.load(std::memory_order_acquire);
    }
    const std::size_t Next = Turn % H.From.size();
    const auto Began = std::chrono::steady_clock::now();
    ServeRequest(*H.Table, H.From[Next], H.Sent[Next].data(), H.Replies[Next].data(), &H.Hints[Next]);
    const auto Took = std::chrono::steady_clock::now() - Began;
    H.Turn.store(Turn + 1, std::memory_order_release);
    State.SetIterationTime(std::chrono::duration<double>(Took).count());
  }
  if (Me == 0) H.Ready.store(false);
}
}  // namespace

int main(int argc, char** argv) {
  for (const int Count : {1, 16, 201}) {
    const std::string Name = "Exchange/" + std::to_string(Count) + "_clients";
    benchmark::RegisterBenchmark((Name + "/searched").c_str(), Exchange, Count, TWay::Searched);
    benchmark::RegisterBenchmark((Name + "/hinted").c_str(), Exchange, Count, TWay::Hinted);
    benchmark::RegisterBenchmark((Name + "/cold").c_str(), Exchange, Count, TWay::Cold)->Iterations(2000);
    benchmark::RegisterBenchmark((Name + "/in_flight").c_str(), Exchange, Count, TWay::InFlight);
  }
  benchmark::RegisterBenchmark("Exchange/201_clients/handed_over", HandedOver, 201)->Threads(2)->UseManualTime();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
