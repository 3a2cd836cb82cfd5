// One beacon tick's cost: reading the adapters afresh (a netlink dump on Linux), and the whole tick
// with its sends. The tick runs on the window's thread, so it must never be long enough to be seen.
// Run it inside a network namespace (bench/run's, or `unshare --net -- tests/in-namespace`): the
// tick broadcasts.
#include <benchmark/benchmark.h>

#include "platform/adapters.h"
#include "supervision/beacon.h"

namespace {
void ReadAdapters(benchmark::State& State) {
  for (auto _ : State) benchmark::DoNotOptimize(BroadcastAdapters());
  State.counters["adapters"] = static_cast<double>(BroadcastAdapters().size());
}
BENCHMARK(ReadAdapters);

void WholeTick(benchmark::State& State) {
  for (auto _ : State) benchmark::DoNotOptimize(SendBeacon("Brindlecart test server"));
}
BENCHMARK(WholeTick);
}  // namespace

BENCHMARK_MAIN();
