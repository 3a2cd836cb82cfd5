// The listener. Stop wakes its accept by shutting the listening socket down and joins it before the
// socket is closed, so the descriptor is closed exactly once and never reused under a live accept.
#include "server/listener.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/beep.h"
#include "platform/os_error.h"
#include "platform/ticks.h"
#include "server/session.h"
#include "server/wire_format.h"

std::atomic<uint32_t> ServerRunning{0};
std::atomic<TSocket> ServerSocket{INVALID_SOCKET};
TThreadHandle ServerThread;

namespace {
constexpr int Backlog = 5;
std::atomic<TListenErrorSink> ErrorSink{nullptr};

void SetUpListening() {
  const TSocket S = Socket(AF_INET, SOCK_STREAM, 0);
  ServerSocket.store(S);
  if (S == INVALID_SOCKET) RaiseLastOSError();
  // A Start right after a Stop must bind although the old connections linger in TIME_WAIT.
  const int On = 1;
  setsockopt(S, SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_port = htons(GamePort);
  Address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(S, reinterpret_cast<const sockaddr*>(&Address), sizeof Address) != 0 || listen(S, Backlog) != 0) {
    SetLastError(static_cast<uint32_t>(errno));
    RaiseLastOSError();
  }
}

// A failed accept that will fail again at once (no descriptors, no memory) must not spin.
bool IsPassingAcceptFailure(uint32_t Code) { return Code == ECONNABORTED || Code == EPROTO || Code == EINTR; }

void AcceptLoop() {
  const TSocket Listening = ServerSocket.load();
  for (;;) {
    const TSocket Accepted = Accept(Listening);
    if (!ServerRunning.load()) {
      CloseSocket(Accepted);
      return;
    }
    if (Accepted == INVALID_SOCKET) {
      if (!IsPassingAcceptFailure(GetLastError())) Sleep(AcceptRetryPause);
      continue;
    }
    if (!StartSession(Accepted)) {
      Sleep(AcceptRetryPause);
      continue;
    }
    Sleep(0);
    MessageBeep(MB_OK);
  }
}
}  // namespace

void ListenProc() {
  try {
    SetUpListening();
  } catch (const EOSError& Error) {
    if (const TListenErrorSink Sink = ErrorSink.load()) Sink(Error.what());
    return;
  }
  // A Stop during the set-up found no socket to shut down; it is seen here instead.
  if (!ServerRunning.load()) return;
  AcceptLoop();
}

void CloseServerSocket() {
  const TSocket S = ServerSocket.load();
  if (S != INVALID_SOCKET) ShutdownSocket(S);
  JoinThread(ServerThread);
  CloseSocket(ServerSocket.exchange(INVALID_SOCKET));
}

void SetListenErrorSink(TListenErrorSink Sink) { ErrorSink.store(Sink); }
