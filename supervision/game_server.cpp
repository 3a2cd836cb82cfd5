// The server's life. Stop waits for every session, so that none from before a Stop ever serves
// into the next Start, and the listener of one run has left its loop before the next one starts.
#include "supervision/game_server.h"

#include "platform/sockets.h"
#include "platform/ticks.h"
#include "server/listener.h"
#include "server/session.h"

namespace {
constexpr uint32_t ListenPollPause = 5;  // ms; the port opens within a few of them
}  // namespace

TGameServer::TGameServer(TClientRowsSink Rows, TServeErrorSink ServeErrors) : ErrorSink(std::move(ServeErrors)) {
  if (Rows) PassSink = [Sink = std::move(Rows)](std::vector<int>, TListRows Pass) { Sink(std::move(Pass)); };
}

TGameServer::TGameServer(TClientPassSink Pass, TServeErrorSink ServeErrors)
    : PassSink(std::move(Pass)), ErrorSink(std::move(ServeErrors)) {}

TGameServer::~TGameServer() { ShutDown(); }

void TGameServer::StartServing() {
  WSAStartup();
  IsServing = true;
  const uint32_t ThisRun = ++Run;
  Listener = std::make_unique<TListener>([this, ThisRun](const std::string& Message) {
    if (ErrorSink) ErrorSink(ThisRun, Message);
  });
  Listener->Start();
}

void TGameServer::StartWatchDog() {
  if (!WatchDog) WatchDog = StartOwnedThread<WatchDogThread>(PassSink);
}

bool TGameServer::AwaitListening(std::chrono::milliseconds Patience) const {
  // The listener opens the port on its own thread and tells no one; the socket registry sees it.
  const auto Deadline = std::chrono::steady_clock::now() + Patience;
  for (;;) {
    if (!IsServing) return false;
    if (HoldsListeningSocket()) return true;
    if (std::chrono::steady_clock::now() >= Deadline) return false;
    Sleep(ListenPollPause);
  }
}

void TGameServer::StopServing() {
  IsServing = false;
  if (Listener) Listener->Stop();
  Listener.reset();
  WSACleanup();
  // Every session has been cut off; none may outlive this Stop into the next Start.
  WaitForSessions();
}

void TGameServer::ShutDown() {
  if (IsServing) StopServing();
  if (WatchDog) {
    WatchDog->Terminate();
    WatchDog->WaitFor();
    WatchDog.reset();
  }
}
