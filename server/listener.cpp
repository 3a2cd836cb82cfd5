// The listener. Stop wakes its accept by shutting the listening socket down and joins it before the
// socket is closed, so the descriptor is closed exactly once and never reused under a live accept.
#include "server/listener.h"

#include "platform/beep.h"
#include "platform/os_error.h"
#include "platform/ticks.h"
#include "server/admission.h"
#include "server/live_sessions.h"
#include "server/protections.h"
#include "server/session.h"
#include "server/wire_format.h"

namespace {

// Whether the next accept may follow a failed one at once: a connection lost before it was taken,
// or an interrupted call. Any other failure would come again at once (no descriptors, no memory),
// so the listener must not spin on it.
bool AcceptAgainAtOnce(TSocketFailure Failure) {
  return Failure == TSocketFailure::PeerGone || Failure == TSocketFailure::Interrupted;
}

// At the descriptor or thread limit: shuts down every connection that has sent no whole request for
// the stalled limit, and waits a while for their sessions to close them. How many were cut.
std::size_t CutStalledSessions() {
  const std::size_t Cut = LiveSessions.CutStalled(GetTickCount(), StalledRequestLimitMs(), ShutdownSocket);
  if (Cut == 0) return 0;
  CountStalledClosed(Cut);
  LiveSessions.AwaitCutClosed(CutClosePatience);
  return Cut;
}
}  // namespace

TListener::TListener(TListenErrorSink OnSetUpError) : SetUpErrorSink(std::move(OnSetUpError)) {}

TListener::~TListener() { Stop(); }

void TListener::Start() {
  // The environment is read here, on the main thread at the start, not at the first shortage.
  StalledRequestLimitMs();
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
    std::optional<uint32_t> Admitted;
    if (!Admit(Accepted, Admitted) || !Serve(Accepted, Admitted)) continue;
    // Let the new session take its first request before the next connection is accepted: a burst
    // of connections then meets sessions already serving, not a queue of threads not yet run.
    Sleep(0);
    MessageBeep(MB_OK);
  }
}

void TListener::AcceptFailed(TSocket Listening, uint32_t Code) {
  const TSocketFailure Failure = SortSocketFailure("accept", Code);
  if (AcceptAgainAtOnce(Failure)) return;
  if (!OutOfDescriptors(Code)) {
    Sleep(AcceptRetryPause);
    return;
  }
  // Out of descriptors, accept fails whether or not a connection waits. Only for one that does is
  // room made: the stalled connections are cut, or, with none, the waiting one is turned away, so
  // that the queue moves and the SYNs behind it are not dropped.
  if (!ConnectionWaits(Listening, AcceptRetryPause)) return;
  if (CutStalledSessions() > 0) return;
  if (TurnAwayWaiting(Listening))
    CountSpareDrain();
  else
    Sleep(AcceptRetryPause);
}

bool TListener::Admit(TSocket Accepted, std::optional<uint32_t>& Admitted) {
  sockaddr_in Peer{};
  // A connection whose address cannot be read is already lost: its session ends at its first
  // receive, and it needs no count.
  if (!GetPeerName(Accepted, Peer)) return true;
  if (Admissions.Admit(Peer.sin_addr.s_addr)) {
    Admitted = Peer.sin_addr.s_addr;
    return true;
  }
  CountOverCap(Peer.sin_addr.s_addr);
  CloseWithReset(Accepted);
  return false;
}

bool TListener::Serve(TSocket Accepted, std::optional<uint32_t> Admitted) {
  if (StartAdmittedSession(Accepted, Admitted)) return true;
  // No thread (or no memory) for it: the stalled connections make room, if there are any.
  const bool Cut = CutStalledSessions() > 0;
  if (Cut && (!Admitted || Admissions.Admit(*Admitted)) && StartAdmittedSession(Accepted, Admitted)) return true;
  CountThreadLimit();
  CloseWithReset(Accepted);
  if (!Cut) Sleep(AcceptRetryPause);
  return false;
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
