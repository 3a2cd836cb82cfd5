// One epoll loop per thread over its share of the clients, or one thread per client. A client never
// has two requests in flight; in open loop its next request falls due at a fixed period whether or
// not the last reply came on time, and its round trip is taken from that due time, so a stalled
// server shows as latency instead of as fewer, faster samples.
#include "tools/load_clients.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "platform/os_error.h"
#include "platform/thread.h"
#include "tools/game_connection.h"
#include "tools/stop_signal.h"

namespace {
constexpr int ConnectTimeoutMs = 5000;
constexpr uint64_t TimerTag = UINT64_MAX;
constexpr uint64_t HaltTag = UINT64_MAX - 1;

struct TLoadClient {
  int Index = 0;
  int Fd = -1;
  uint16_t Sequence = 0;
  bool Waiting = false;
  TTankState Sent{};
  TLoadClock::time_point Due;  // the intended send time of the request in flight, or of the next one
  TReplyFramer Framer;
};

std::string ClientName(const TLoadClient& C, const TLoadPlan& Plan) {
  std::string Name = "client " + std::to_string(C.Index + 1);
  if (Plan.FromLoopback) Name += " (" + AddressText(LoopbackSource(C.Index)) + ")";
  return Name;
}

// Opens client Index's connection, waiting until it is made; the socket is left non-blocking. -1
// with Error set.
int ConnectClient(const TLoadPlan& Plan, int Index, std::string& Error) {
  const auto Source = Plan.FromLoopback ? std::optional<in_addr>(LoopbackSource(Index)) : std::nullopt;
  TConnectFailure Failure;
  const int Fd = ConnectToGamePort(Plan.Server, Source, ConnectTimeoutMs, Failure);
  if (Fd < 0)
    Error = "client " + std::to_string(Index + 1) + " cannot connect to " + AddressText(Plan.Server) + ": " +
            SysErrorMessage(static_cast<uint32_t>(Failure.Code));
  return Fd;
}

}  // namespace

// What drives some of the clients from one thread: the request, the reply's check and the round
// trip's count, alike for both shapes.
class TLoadDriver {
 public:
  TLoadDriver(const TLoadPlan& APlan, int AHalt, std::atomic<bool>& AHalted, std::atomic<uint64_t>& AExchanges)
      : Plan(APlan), Halt(AHalt), Halted(AHalted), Exchanges(AExchanges) {}
  virtual ~TLoadDriver() = default;
  TLoadDriver(const TLoadDriver&) = delete;
  TLoadDriver& operator=(const TLoadDriver&) = delete;
  virtual void Add(int Index, int Fd) = 0;
  // Runs until End, a stop or a failure; the round trips and the failure in Result. Its own thread.
  virtual void Run(TLoadClock::time_point Start) = 0;
  TLoadResult Result;

 protected:
  bool SendRequest(TLoadClient& C);
  // Checks and counts a whole reply to C's request; false (Result.Failure set) when it is wrong.
  // C.Due is then when its next request falls due.
  bool Finish(TLoadClient& C, const TServerReply& Reply);
  // Records C's failure as this thread's result and halts the run; false, for the caller to return.
  bool Fail(const TLoadClient& C, const std::string& Why);
  // Ends every thread of the run: the blocking clients see Halted, the epoll loops the halt event,
  // which stays readable from now on.
  void HaltRun();
  // Passes received bytes to C's framer; false on a failure. Complete is set when a reply is whole.
  bool Take(TLoadClient& C, ssize_t N, bool& Complete);
  // An open-loop client's first request falls due within one period, so the clients do not send
  // in bursts.
  TLoadClock::time_point FirstDue(TLoadClock::time_point Start, int Index) const;

  const TLoadPlan& Plan;
  int Halt;
  std::atomic<bool>& Halted;
  std::atomic<uint64_t>& Exchanges;
  TServerReply Reply;  // one per driver: 2 KB that no exchange allocates
};

bool TLoadDriver::Fail(const TLoadClient& C, const std::string& Why) {
  Result.Failure = ClientName(C, Plan) + ": " + Why;
  HaltRun();
  return false;
}

void TLoadDriver::HaltRun() {
  Halted.store(true);
  // The event is never read, so its count cannot fill up: only a signal can stop the write (and
  // TLoadRun::Connect has made sure that there is an event).
  const uint64_t One = 1;
  while (::write(Halt, &One, sizeof One) < 0 && errno == EINTR) {
  }
}

bool TLoadDriver::SendRequest(TLoadClient& C) {
  // A new position at every request, so a reply to an earlier one cannot pass for this one's.
  const auto X = static_cast<int16_t>(100 + 40 * (C.Index % 400)), Y = static_cast<int16_t>(C.Sequence++);
  C.Sent = TTankState{X, Y, 0, 0, 'T', NoBullet};
  if (Plan.Hits) {
    // Tanks 40 apart, so the box that holds the bullet is the sender's own alone.
    C.Sent.BulletX = static_cast<int16_t>(X + 5);
    C.Sent.BulletY = static_cast<int16_t>(Y + 5);
    C.Sent.BulletD = 'U';
  }
  const TRequestBytes Bytes = EncodeRequest(C.Sent);
  const ssize_t N = ::send(C.Fd, Bytes.data(), Bytes.size(), MSG_NOSIGNAL);
  if (N != static_cast<ssize_t>(Bytes.size()))
    return Fail(C, N < 0 ? std::string("send failed: ") + SysErrorMessage(static_cast<uint32_t>(errno))
                         : "request sent in part");
  C.Waiting = true;
  return true;
}

bool TLoadDriver::Finish(TLoadClient& C, const TServerReply& R) {
  const auto Now = TLoadClock::now();
  if (const std::string Why = CheckOwnRecord(R, C.Sent); !Why.empty()) return Fail(C, Why);
  if (C.Due >= Plan.MeasureFrom && Now <= Plan.End)
    Result.RoundTrips.Record(static_cast<uint64_t>(std::chrono::nanoseconds(Now - C.Due).count()));
  Exchanges.fetch_add(1, std::memory_order_relaxed);
  C.Waiting = false;
  if (Plan.Rate > 0)
    C.Due += std::chrono::duration_cast<TLoadClock::duration>(std::chrono::duration<double>(1.0 / Plan.Rate));
  else
    C.Due = Now;
  return true;
}

bool TLoadDriver::Take(TLoadClient& C, ssize_t N, bool& Complete) {
  Complete = false;
  if (N == 0) return Fail(C, "the server closed the connection");
  if (N < 0) return Fail(C, std::string("connection lost: ") + SysErrorMessage(static_cast<uint32_t>(errno)));
  if (!C.Waiting) return Fail(C, "bytes came with no request outstanding");
  TReplyFault Fault = TReplyFault::None;
  switch (C.Framer.Commit(static_cast<std::size_t>(N), Reply, Fault)) {
    case TReplyFramer::TStep::NeedMore:
      return true;
    case TReplyFramer::TStep::Complete:
      Complete = true;
      return Finish(C, Reply);
    case TReplyFramer::TStep::Broken:
      return Fail(C, "bad reply: " + std::string(ReplyFaultText(Fault)));
  }
  return true;
}

TLoadClock::time_point TLoadDriver::FirstDue(TLoadClock::time_point Start, int Index) const {
  const double Period = Plan.Rate > 0 ? 1.0 / Plan.Rate : 0;
  return Start +
         std::chrono::duration_cast<TLoadClock::duration>(std::chrono::duration<double>(Period * Index / Plan.Clients));
}

// The clients of one epoll thread and the loop that drives them.
class TLoadLoop : public TLoadDriver {
 public:
  using TLoadDriver::TLoadDriver;
  ~TLoadLoop() override;
  void Add(int Index, int Fd) override;
  void Run(TLoadClock::time_point Start) override;

 private:
  bool OnReadable(TLoadClient& C);
  TLoadClock::time_point SendDue(TLoadClock::time_point Now);
  void ArmTimer(TLoadClock::time_point At);

  int Epoll = ::epoll_create1(EPOLL_CLOEXEC);
  int Timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  std::vector<std::unique_ptr<TLoadClient>> Clients;
};

TLoadLoop::~TLoadLoop() {
  for (const auto& C : Clients) ::close(C->Fd);
  ::close(Timer);
  ::close(Epoll);
}

void TLoadLoop::Add(int Index, int Fd) {
  auto C = std::make_unique<TLoadClient>();
  C->Index = Index;
  C->Fd = Fd;
  epoll_event E{EPOLLIN, {.u64 = Clients.size()}};
  ::epoll_ctl(Epoll, EPOLL_CTL_ADD, Fd, &E);
  Clients.push_back(std::move(C));
}

bool TLoadLoop::OnReadable(TLoadClient& C) {
  for (;;) {
    const ssize_t N = ::recv(C.Fd, C.Framer.Space(), C.Framer.Wanted(), 0);
    if (N < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    bool Complete = false;
    if (!Take(C, N, Complete)) return false;
    if (Complete) return Plan.Rate > 0 || SendRequest(C);
  }
}

// Sends every open-loop request that has fallen due; when the next one falls due.
TLoadClock::time_point TLoadLoop::SendDue(TLoadClock::time_point Now) {
  TLoadClock::time_point Next = Plan.End;
  for (const auto& C : Clients) {
    if (C->Waiting) continue;
    if (C->Due <= Now) {
      if (!SendRequest(*C)) return Now;
    } else {
      Next = std::min(Next, C->Due);
    }
  }
  return Next;
}

void TLoadLoop::ArmTimer(TLoadClock::time_point At) {
  const auto Ns = std::chrono::nanoseconds(At.time_since_epoch()).count();
  itimerspec Spec{};
  Spec.it_value.tv_sec = static_cast<time_t>(Ns / 1000000000);
  Spec.it_value.tv_nsec = static_cast<long>(Ns % 1000000000);
  if (Spec.it_value.tv_sec == 0 && Spec.it_value.tv_nsec == 0) Spec.it_value.tv_nsec = 1;
  ::timerfd_settime(Timer, TFD_TIMER_ABSTIME, &Spec, nullptr);
}

void TLoadLoop::Run(TLoadClock::time_point Start) {
  epoll_event TimerEvent{EPOLLIN, {.u64 = TimerTag}}, HaltEvent{EPOLLIN, {.u64 = HaltTag}}, StopEvent = HaltEvent;
  ::epoll_ctl(Epoll, EPOLL_CTL_ADD, Timer, &TimerEvent);
  ::epoll_ctl(Epoll, EPOLL_CTL_ADD, Halt, &HaltEvent);
  if (StopSignalFd() >= 0) ::epoll_ctl(Epoll, EPOLL_CTL_ADD, StopSignalFd(), &StopEvent);
  for (const auto& C : Clients) C->Due = FirstDue(Start, C->Index);
  epoll_event Events[64];
  for (;;) {
    const auto Now = TLoadClock::now();
    if (Now >= Plan.End || !Result.Failure.empty()) return;
    ArmTimer(SendDue(Now));
    const int N = ::epoll_wait(Epoll, Events, 64, -1);
    for (int I = 0; I < N; ++I) {
      const uint64_t Tag = Events[I].data.u64;
      if (Tag == HaltTag) return;
      if (Tag == TimerTag) continue;
      if (!OnReadable(*Clients[Tag]) && !Result.Failure.empty()) return;
    }
  }
}

// One client on its own thread with a blocking socket: it waits until its request falls due (open
// loop) or sends at once (lockstep), then blocks in recv until the reply is whole. While it waits it
// watches its socket, so that a server that closes or resets the connection is seen at once. The
// receive timeout only bounds how long a stop, a failure elsewhere or the end of the run waits to be
// seen.
class TBlockingClient : public TLoadDriver {
 public:
  using TLoadDriver::TLoadDriver;
  ~TBlockingClient() override {
    if (C.Fd >= 0) ::close(C.Fd);
  }
  void Add(int Index, int Fd) override;
  void Run(TLoadClock::time_point Start) override;

 private:
  bool Over() const {
    return TLoadClock::now() >= Plan.End || Halted.load(std::memory_order_relaxed) || StopRequested();
  }
  bool AwaitReply();
  // Waits until Until, or less, watching the socket; false on a failure.
  bool Idle(TLoadClock::time_point Until);

  TLoadClient C;
};

void TBlockingClient::Add(int Index, int Fd) {
  C.Index = Index;
  C.Fd = Fd;
  const int Flags = ::fcntl(Fd, F_GETFL);
  ::fcntl(Fd, F_SETFL, Flags & ~O_NONBLOCK);
  const timeval Patience{0, 100000};
  ::setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &Patience, sizeof Patience);
}

bool TBlockingClient::AwaitReply() {
  for (;;) {
    const ssize_t N = ::recv(C.Fd, C.Framer.Space(), C.Framer.Wanted(), 0);
    if (N < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (Over()) return false;
      continue;
    }
    bool Complete = false;
    if (!Take(C, N, Complete)) return false;
    if (Complete) return true;
  }
}

bool TBlockingClient::Idle(TLoadClock::time_point Until) {
  const auto Wait = std::chrono::nanoseconds(Until - TLoadClock::now()).count();
  if (Wait <= 0) return true;
  const timespec Span{static_cast<time_t>(Wait / 1000000000), static_cast<long>(Wait % 1000000000)};
  pollfd P{C.Fd, POLLIN, 0};
  if (::ppoll(&P, 1, &Span, nullptr) != 1) return true;
  // Bytes or an end of the connection, with no request outstanding: Take says which fault it is.
  bool Complete = false;
  return Take(C, ::recv(C.Fd, C.Framer.Space(), C.Framer.Wanted(), 0), Complete);
}

void TBlockingClient::Run(TLoadClock::time_point Start) {
  C.Due = FirstDue(Start, C.Index);
  while (!Over()) {
    if (Plan.Rate > 0 && C.Due > TLoadClock::now()) {
      // In steps, so that a stop is seen within the receive timeout's bound.
      if (!Idle(std::min({C.Due, Plan.End, TLoadClock::now() + std::chrono::milliseconds(100)}))) return;
      continue;
    }
    if (!SendRequest(C) || !AwaitReply()) return;
  }
}

std::string CheckOwnRecord(const TServerReply& Reply, const TTankState& Sent) {
  if (Reply.Count >= MaxReplyRecords || FindOwnRecord(Reply, Sent) >= 0) return {};
  return "the reply's " + std::to_string(Reply.Count) + " records lack the sender's own, though the table has room";
}

TLoadRun::TLoadRun(const TLoadPlan& APlan)
    : Plan(APlan), Halt(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), HaltError(Halt < 0 ? errno : 0) {
  const int Count = Plan.Blocking ? Plan.Clients : Plan.Threads;
  for (int T = 0; T < Count; ++T) {
    if (Plan.Blocking)
      Drivers.push_back(std::make_unique<TBlockingClient>(Plan, Halt, Halted, Done));
    else
      Drivers.push_back(std::make_unique<TLoadLoop>(Plan, Halt, Halted, Done));
  }
}

TLoadRun::~TLoadRun() {
  for (std::thread& T : Threads) T.join();
  Drivers.clear();
  if (Halt >= 0) ::close(Halt);
}

bool TLoadRun::Connect(std::string& Error) {
  // Without its halt event the run could not end an epoll thread when another one fails.
  if (Halt < 0) {
    Error = "cannot make the event that halts the run: " + SysErrorMessage(static_cast<uint32_t>(HaltError));
    return false;
  }
  for (int I = 0; I < Plan.Clients; ++I) {
    if (StopRequested()) return false;
    const int Fd = ConnectClient(Plan, I, Error);
    if (Fd < 0) return false;
    Drivers[static_cast<std::size_t>(I) % Drivers.size()]->Add(I, Fd);
    if (Plan.ConnectGapMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(Plan.ConnectGapMs));
  }
  return true;
}

void TLoadRun::Start(TLoadClock::duration Warmup, TLoadClock::duration Seconds) {
  const auto Now = TLoadClock::now();
  Plan.MeasureFrom = Now + Warmup;
  Plan.End = Plan.MeasureFrom + Seconds;
  Running.store(static_cast<int>(Drivers.size()));
  for (auto& L : Drivers)
    Threads.emplace_back([this, &L, Now] {
      NameThisThread("load");
      L->Run(Now);
      Running.fetch_sub(1);
    });
}

TLoadResult TLoadRun::Join() {
  for (std::thread& T : Threads) T.join();
  Threads.clear();
  TLoadResult Total;
  for (const auto& L : Drivers) {
    Total.RoundTrips.Merge(L->Result.RoundTrips);
    if (Total.Failure.empty()) Total.Failure = L->Result.Failure;
  }
  return Total;
}
