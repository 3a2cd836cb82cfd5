// The server's life. Stop waits for every session, so that none from before a Stop ever serves
// into the next Start, and the listener of one run has left its loop before the next one starts.
#include "supervision/game_server.h"

#include "platform/sockets.h"
#include "platform/ticks.h"
#include "server/listener.h"

namespace {
constexpr uint32_t ListenPollPause = 5;  // ms; the port opens within a few of them
}  // namespace

TGameServer::TGameServer(TCoreSettings Settings, TServeErrorSink ServeErrors)
    : ServerCore(std::move(Settings)), ErrorSink(std::move(ServeErrors)) {}

TGameServer::~TGameServer() { ShutDown(); }

void TGameServer::StartServing() {
  WSAStartup();
  IsServing = true;
  const uint32_t ThisRun = ++Run;
  Listener = std::make_unique<TListener>(ServerCore, [this, ThisRun](const std::string& Message) {
    if (ErrorSink) ErrorSink(ThisRun, Message);
  });
  Listener->Start();
}

void TGameServer::StartWatchDog(TClientRowsSink Sink) {
  if (!WatchDog) WatchDog = StartOwnedThread<WatchDogThread>(ServerCore.Table, std::move(Sink));
}

void TGameServer::StartWatchDog(TClientPassSink Sink) {
  if (!WatchDog) WatchDog = StartOwnedThread<WatchDogThread>(ServerCore.Table, std::move(Sink));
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
  ServerCore.Connections.AwaitNone();
}

void TGameServer::ShutDown() {
  if (IsServing) StopServing();
  if (WatchDog) {
    WatchDog->Terminate();
    WatchDog->WaitFor();
    WatchDog.reset();
  }
}
