// Sessions. The table's lock is held only inside ServeRequest, never across recv or send.
#include "server/session.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "platform/os_error.h"
#include "platform/ticks.h"
#include "server/connection_limits.h"
#include "server/server_core.h"

namespace {
#if defined(BC_CHECKED_BUILD)
constexpr bool StopAtFaults = true;
#else
constexpr bool StopAtFaults = false;
#endif
}  // namespace

SocketThread::SocketThread(TServerCore& ServerCore, TConnection& Accepted)
    : TThread("bc-session"), Core(ServerCore), Connection(Accepted) {}

void SocketThread::Execute() {
  // Replies go out at once: a pipelined client must not wait for the ack of the reply before.
  SendAtOnce(Connection.Socket);
  LimitSendWait(Connection.Socket, SendTimeout);
  while (!Terminated()) {
    ExchangeState();
    // One exchange, then the other runnable sessions: with more clients than cores, a session
    // whose next request is already queued would otherwise serve it ahead of every other client.
    Sleep(0);
  }
  // The last touch of the core: once the record is closed, Stop may return and the core go.
  Core.Connections.Close(&Connection);
}

void SocketThread::ExchangeState() {
  const long Received = Recv(Connection.Socket, Request.Space(), Request.Missing());
  if (Received <= 0) {
    // The peer has closed (0), or the connection failed or was cut off by the socket library's
    // clean-up: the session is over either way.
    if (Received < 0) SortSocketFailure("recv", GetLastError());
    Terminate();
    return;
  }
  if (!Request.Commit(static_cast<std::size_t>(Received))) return;
  Connection.LastRequest.store(GetTickCount(), std::memory_order_relaxed);
  const std::size_t Length = ServeRequest(Core.Table, Connection.AddressName(), Request.Request(), Reply, &SlotHint);
  const long Sent = Send(Connection.Socket, Reply, Length);
  if (Sent != static_cast<long>(Length)) SendFailed(Sent);
}

void SocketThread::SendFailed(long Sent) {
  // A send falls short on a broken connection, or once its time-out has passed. Requests still
  // queued from a peer that has reset must not be stored under its address as if it were there.
  if (Sent < 0) {
    const uint32_t Code = GetLastError();
    SortSocketFailure("send", Code);
    if (SendTimedOut(Code)) Core.Protections.CountSendTimeout();
  } else if (TickDiff(GetTickCount(), Connection.LastRequest.load(std::memory_order_relaxed)) >=
             static_cast<int32_t>(SendTimeout)) {
    Core.Protections.CountSendTimeout();  // part of the reply went out before the time-out
  }
  Terminate();
}

bool StartSession(TServerCore& Core, TConnection& Connection) {
  try {
    StartThread<SocketThread>(Core, Connection);
    return true;
  } catch (const std::exception&) {
    // No object, or one built and destroyed again before its Execute ran: the record is still ours.
    return false;
  }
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
