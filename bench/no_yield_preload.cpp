// An experiment, never shipped: preloaded into the real server (bench/run --server-env
// LD_PRELOAD=build/bench/libno_yield_preload.so) it turns every sched_yield into a no-op, so that a
// run shows what the sessions' yield after each exchange costs beside the floor.
extern "C" int sched_yield() noexcept { return 0; }
