// The load generator's clients, each from its own loopback address, every reply checked, round
// trips counted in a histogram. Two shapes: many connections driven from few threads with epoll,
// or a thread and a blocking socket for each client, as separate machines would be.
#ifndef TOOLS_LOAD_CLIENTS_H
#define TOOLS_LOAD_CLIENTS_H

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/wire_format.h"
#include "tools/latency_histogram.h"

using TLoadClock = std::chrono::steady_clock;

struct TLoadPlan {
  in_addr Server{};
  bool FromLoopback = true;  // each client binds 127.0.0.2, 127.0.0.3, ...
  int Clients = 1;
  double Rate = 0;                     // requests a second per client; 0 is lockstep
  int Threads = 1;                     // epoll threads; unused when Blocking
  bool Blocking = false;               // a thread and a blocking socket per client instead of epoll threads
  int ConnectGapMs = 0;                // pause after each connection is made, so a short accept queue keeps up
  bool Hits = false;                   // every request's bullet lies in the sender's own box: a hit per exchange
  TLoadClock::time_point MeasureFrom;  // set by Start: requests meant before it are not counted
  TLoadClock::time_point End;          // set by Start
};

struct TLoadResult {
  TLatencyHistogram RoundTrips;  // nanoseconds, from each request's intended send time
  std::string Failure;           // empty when every reply was right
};

// What is wrong with Reply as the answer to Sent, or empty: the sender's own record must be among
// the records unless the table was full (201 records), when the server may have dropped it.
// Thread safe.
std::string CheckOwnRecord(const TServerReply& Reply, const TTankState& Sent);

class TLoadDriver;

// One run: connect every client, drive them from the plan's threads, collect the results.
class TLoadRun {
 public:
  explicit TLoadRun(const TLoadPlan& APlan);
  ~TLoadRun();
  TLoadRun(const TLoadRun&) = delete;
  TLoadRun& operator=(const TLoadRun&) = delete;

  // Connects every client, one after another; false with Error set at the first that fails (or when
  // the run has no halt event), or without an error at a stop request. Main thread.
  bool Connect(std::string& Error);
  // Starts the threads: replies count from Warmup on, and the run ends Seconds later, or at a stop
  // request or the first failure. Main thread, once, after Connect.
  void Start(TLoadClock::duration Warmup, TLoadClock::duration Seconds);
  // When counting begins and when the run ends; valid after Start. Thread safe.
  TLoadClock::time_point MeasureFrom() const { return Plan.MeasureFrom; }
  TLoadClock::time_point End() const { return Plan.End; }
  // Exchanges so far, warm-up included, for a progress line. Thread safe.
  uint64_t Exchanges() const { return Done.load(std::memory_order_relaxed); }
  // Whether every thread has ended (time up, a stop, or a failure). Thread safe.
  bool Finished() const { return Running.load() == 0; }
  // Waits for the threads; the merged round trips and the first failure. Main thread.
  TLoadResult Join();

 private:
  TLoadPlan Plan;
  int Halt;                         // readable once any client has failed, for the epoll threads
  int HaltError;                    // errno when Halt could not be made (-1)
  std::atomic<bool> Halted{false};  // the same, for the blocking clients
  std::atomic<uint64_t> Done{0};
  std::atomic<int> Running{0};                        // threads not yet ended
  std::vector<std::unique_ptr<TLoadDriver>> Drivers;  // one per thread
  std::vector<std::thread> Threads;
};

#endif
