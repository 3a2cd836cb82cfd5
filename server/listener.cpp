// The listener. Stop wakes its accept by shutting the listening socket down and joins it before the
// socket is closed, so the descriptor is closed exactly once and never reused under a live accept.
#include "server/listener.h"

#include "platform/beep.h"
#include "platform/os_error.h"
#include "platform/ticks.h"
#include "server/server_core.h"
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

TListener::TListener(TServerCore& ServerCore, TListenErrorSink OnSetUpError)
    : Core(ServerCore), SetUpErrorSink(std::move(OnSetUpError)) {}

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
  KeepSpareDescriptor();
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
      AcceptFailed(Listening, GetLastError());
      continue;
    }
    Take(Accepted);
  }
}

void TListener::Take(TSocket Accepted) {
  TConnection* Connection = Admit(Accepted);
  if (!Connection || !Serve(*Connection)) return;
  // Let the new session take its first request before the next connection is accepted: a burst
  // of connections then meets sessions already serving, not a queue of threads not yet run.
  Sleep(0);
  MessageBeep(MB_OK);
}

void TListener::AcceptFailed(TSocket Listening, uint32_t Code) {
  const TSocketFailure Failure = SortSocketFailure("accept", Code);
  if (AcceptAgainAtOnce(Failure)) return;
  if (!OutOfDescriptors(Code)) {
    Sleep(AcceptRetryPause);
    return;
  }
  // Out of descriptors, accept fails whether or not a connection waits. Only for one that waited
  // when it failed is room made: the stalled connections are cut, or, with none, the spare
  // descriptor takes it, so that the queue moves and the SYNs behind it are not dropped. Otherwise
  // the listener waits for a connection and tries the accept again: descriptors may have been
  // freed meanwhile, and a newcomer must then be served, not turned away.
  if (!ConnectionWaits(Listening, 0)) {
    ConnectionWaits(Listening, AcceptRetryPause);
    return;
  }
  if (CutStalledSessions() > 0) return;
  bool TurnedAway = false;
  const TSocket Taken = AcceptWithSpare(Listening, TurnedAway);
  if (Taken != INVALID_SOCKET)
    Take(Taken);
  else if (TurnedAway)
    Core.Protections.CountSpareDrain();
  else
    Sleep(AcceptRetryPause);
}

TConnection* TListener::Admit(TSocket Accepted) {
  sockaddr_in Peer{};
  // A connection whose address cannot be read is already lost: it is served nothing.
  if (!GetPeerName(Accepted, Peer)) {
    CloseSocket(Accepted);
    return nullptr;
  }
  const uint32_t Address = HostOrderAddress(Peer);
  TRefusal Refused = TRefusal::None;
  if (TConnection* Connection = Core.Connections.Admit(Accepted, Address, Refused)) return Connection;
  if (Refused == TRefusal::OverCap) Core.Protections.CountOverCap(Address);
  // Reset, as every connection turned away is: a banned machine or a hog that keeps trying leaves
  // no TIME_WAIT on the game port.
  CloseWithReset(Accepted);
  return nullptr;
}

bool TListener::Serve(TConnection& Connection) {
  if (StartSession(Core, Connection)) return true;
  // No thread (or no memory) for it: the stalled connections make room, if there are any.
  const bool Cut = CutStalledSessions() > 0;
  if (Cut && StartSession(Core, Connection)) return true;
  Core.Protections.CountThreadLimit();
  Core.Connections.Close(&Connection, true);
  if (!Cut) Sleep(AcceptRetryPause);
  return false;
}

std::size_t TListener::CutStalledSessions() {
  const std::size_t Cut = Core.Connections.CutStalled(GetTickCount());
  if (Cut == 0) return 0;
  Core.Protections.CountStalledClosed(Cut);
  Core.Connections.AwaitCutClosed(CutClosePatience);
  return Cut;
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
