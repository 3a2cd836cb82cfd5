// The listener. Stop wakes its accept by shutting the listening socket down and joins it before the
// socket is closed, so the descriptor is closed exactly once and never reused under a live accept.
#include "server/listener.h"

#include "platform/beep.h"
#include "platform/os_error.h"
#include "platform/ticks.h"
#include "server/session.h"
#include "server/wire_format.h"

namespace {

// Whether the next accept may follow a failed one at once: a connection lost before it was taken,
// or an interrupted call. Any other failure would come again at once (no descriptors, no memory),
// so the listener must not spin on it.
bool AcceptAgainAtOnce(TSocketFailure Failure) {
  return Failure == TSocketFailure::PeerGone || Failure == TSocketFailure::Interrupted;
}
}  // namespace

TListener::TListener(TListenErrorSink OnSetUpError) : SetUpErrorSink(std::move(OnSetUpError)) {}

TListener::~TListener() { Stop(); }

void TListener::Start() {
  ServerRunning.store(true);
  try {
    ServerThread = CreateThread([this] { ListenProc(); }, "bc-listener");
  } catch (const std::exception&) {
    // No thread: nothing listens. Stop still finds the server started and takes it down.
  }
}

void TListener::Stop() {
  ServerRunning.store(false);
  const TSocket S = ServerSocket.load();
  if (S != INVALID_SOCKET) ShutdownSocket(S);
  JoinThread(ServerThread);
  CloseSocket(ServerSocket.exchange(INVALID_SOCKET));
}

void TListener::SetUpListening() {
  const TSocket S = Socket(AF_INET, SOCK_STREAM, 0);
  ServerSocket.store(S);
  if (S == INVALID_SOCKET) RaiseLastOSError();
  // A Start right after a Stop must bind although the old connections may linger in TIME_WAIT.
  AllowAddressReuse(S);
  // The accept queue as long as the system allows: a connection beyond it is dropped, and its
  // client's kernel tries again only after 1, 3, 7, 15 s, so a whole room joining at once (a round
  // starting, 201 clients) would wait seconds for a first reply behind a queue of a few.
  if (!Bind(S, IPv4Address(AnyAddress, GamePort)) || !Listen(S, LargestBacklog())) RaiseLastOSError();
}

void TListener::AcceptLoop() {
  const TSocket Listening = ServerSocket.load();
  for (;;) {
    const TSocket Accepted = Accept(Listening);
    if (!ServerRunning.load()) {
      CloseSocket(Accepted);
      return;
    }
    if (Accepted == INVALID_SOCKET) {
      if (!AcceptAgainAtOnce(SortSocketFailure("accept", GetLastError()))) Sleep(AcceptRetryPause);
      continue;
    }
    if (!StartSession(Accepted)) {
      Sleep(AcceptRetryPause);
      continue;
    }
    // Let the new session take its first request before the next connection is accepted: a burst
    // of connections then meets sessions already serving, not a queue of threads not yet run.
    Sleep(0);
    MessageBeep(MB_OK);
  }
}

void TListener::ListenProc() {
  try {
    SetUpListening();
  } catch (const EOSError& Error) {
    if (SetUpErrorSink) SetUpErrorSink(Error.what());
    return;
  }
  // A Stop during the set-up found no socket to shut down; it is seen here instead.
  if (!ServerRunning.load()) return;
  AcceptLoop();
}
