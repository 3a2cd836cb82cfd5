// Sessions. The table's lock is held only inside ServeRequest, never across recv or send.
#include "server/session.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "platform/lock.h"
#include "platform/os_error.h"
#include "platform/ticks.h"
#include "server/admission.h"
#include "server/protections.h"

namespace {
#if defined(BC_CHECKED_BUILD)
constexpr bool StopAtFaults = true;
#else
constexpr bool StopAtFaults = false;
#endif

TLock LiveLock;
TCondition LiveChanged;                     // told whenever Live goes down
std::size_t Live GUARDED_BY(LiveLock) = 0;  // sessions started and not yet ended
}  // namespace

// Counted in here and out in the destructor, so that every session object that exists is counted
// once, whatever fails around its making.
SocketThread::SocketThread(TSocket Accepted, std::optional<uint32_t> Admitted)
    : TThread("bc-session"), PeerSocket(Accepted), AdmittedAddress(Admitted) {
  TLockHold Hold(LiveLock);
  ++Live;
}

SocketThread::~SocketThread() {
  TLockHold Hold(LiveLock);
  --Live;
  LiveChanged.NotifyAll();
}

void SocketThread::Execute() {
  if (PeerSocket == INVALID_SOCKET) {
    End();
    return;
  }
  GetPeerName(PeerSocket, PeerAddr);
  PeerText = InetNtoa(PeerAddr.sin_addr);
  PeerName = PeerText.data();
  // Replies go out at once: a pipelined client must not wait for the ack of the reply before.
  SendAtOnce(PeerSocket);
  LimitSendWait(PeerSocket, SendTimeout);
  Watch.Socket = PeerSocket;
  Watch.LastRequest.store(GetTickCount(), std::memory_order_relaxed);
  LiveSessions.Add(&Watch);
  while (!Terminated()) {
    ExchangeState();
    // One exchange, then the other runnable sessions: with more clients than cores, a session
    // whose next request is already queued would otherwise serve it ahead of every other client.
    Sleep(0);
  }
  End();
}

void SocketThread::End() {
  // Out of the registry before the close, so that a cut never meets a descriptor handed out again.
  const bool WasCut = PeerSocket != INVALID_SOCKET && LiveSessions.Remove(&Watch);
  CloseSocket(PeerSocket);
  if (WasCut) LiveSessions.CutClosed();
  if (AdmittedAddress) Admissions.Release(*AdmittedAddress);
}

void SocketThread::ExchangeState() {
  const long Received = Recv(PeerSocket, Request.Space(), Request.Missing());
  if (Received <= 0) {
    // The peer has closed (0), or the connection failed or was cut off by the socket library's
    // clean-up: the session is over either way.
    if (Received < 0) SortSocketFailure("recv", GetLastError());
    Terminate();
    return;
  }
  if (!Request.Commit(static_cast<std::size_t>(Received))) return;
  Watch.LastRequest.store(GetTickCount(), std::memory_order_relaxed);
  const std::size_t Length = ServeRequest(PeerName, Request.Request(), Reply, &SlotHint);
  const long Sent = Send(PeerSocket, Reply, Length);
  if (Sent != static_cast<long>(Length)) SendFailed(Sent);
}

void SocketThread::SendFailed(long Sent) {
  // A send falls short on a broken connection, or once its time-out has passed. Requests still
  // queued from a peer that has reset must not be stored under its address as if it were there.
  if (Sent < 0) {
    const uint32_t Code = GetLastError();
    SortSocketFailure("send", Code);
    if (SendTimedOut(Code)) CountSendTimeout();
  } else if (TickDiff(GetTickCount(), Watch.LastRequest.load(std::memory_order_relaxed)) >=
             static_cast<int32_t>(SendTimeout)) {
    CountSendTimeout();  // part of the reply went out before the time-out
  }
  Terminate();
}

bool StartSession(TSocket Accepted) {
  if (StartAdmittedSession(Accepted, std::nullopt)) return true;
  CloseSocket(Accepted);
  return false;
}

bool StartAdmittedSession(TSocket Accepted, std::optional<uint32_t> Admitted) {
  try {
    StartThread<SocketThread>(Accepted, Admitted);
    return true;
  } catch (const std::exception&) {
    // No object, or one built and destroyed again (which counted it out) before its Execute ran:
    // the socket and the admission are still ours.
    if (Admitted) Admissions.Release(*Admitted);
    return false;
  }
}

std::size_t LiveSessionCount() {
  TLockHold Hold(LiveLock);
  return Live;
}

void WaitForSessions() {
  TLockHold Hold(LiveLock);
  while (Live != 0) LiveChanged.Wait(LiveLock);
}

TSocketFailure SortSocketFailure(const char* Call, uint32_t Code) {
  const TSocketFailure Failure = ClassifySocketFailure(Code);
  if (StopAtFaults && Failure == TSocketFailure::Unexpected) {
    std::fprintf(stderr, "brindlecart: %s failed unexpectedly (code %u): %s\n", Call, static_cast<unsigned>(Code),
                 SysErrorMessage(Code).c_str());
    std::abort();
  }
  return Failure;
}
