// The server's life. Stop waits for every session, so that none from before a Stop ever serves
// into the next Start, and the listener of one run has left its loop before the next one starts.
#include "supervision/game_server.h"

#include "platform/sockets.h"
#include "server/listener.h"
#include "server/session.h"

TGameServer::TGameServer(TClientRowsSink Rows, TServeErrorSink ServeErrors)
    : RowsSink(std::move(Rows)), ErrorSink(std::move(ServeErrors)) {}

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
  if (!WatchDog) WatchDog = StartOwnedThread<WatchDogThread>(RowsSink);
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
