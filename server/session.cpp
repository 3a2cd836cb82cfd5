// Sessions. The table's lock is held only inside ServeRequest, never across recv or send.
#include "server/session.h"

#include <netinet/tcp.h>
#include <sys/socket.h>

#include <condition_variable>
#include <mutex>
#include <system_error>

#include "platform/ticks.h"
#include "server/hit_resolution.h"

namespace {
std::mutex LiveLock;
std::condition_variable LiveChanged;
std::size_t Live = 0;  // sessions started and not yet ended; guarded by LiveLock

void AppendRecord(const TClientRec& Slot, uint8_t* Place) {
  // Coordinates leave cut to their low 16 bits: exactly as they came in.
  const TTankState ReplyRecord{static_cast<int16_t>(Slot.TankX), static_cast<int16_t>(Slot.TankY),
                               static_cast<int16_t>(Slot.BulletX), static_cast<int16_t>(Slot.BulletY),
                               Slot.TankD, Slot.BulletD};
  EncodeTankState(ReplyRecord, Place);
}
}  // namespace

bool TRequestFramer::Commit(std::size_t Received) {
  Have += Received;
  if (Have < TankStateSize) return false;
  Have = 0;
  return true;
}

std::size_t ServeRequest(std::string_view ClientIP, const uint8_t* Request, uint8_t* Reply) {
  const TTankState State = DecodeTankState(Request);
  TLockHold Hold(ClientsLock);
  StoreState(ClientIP, State);
  const int32_t Count = CountActive();
  ResolveHits();
  std::size_t Records = 0;
  for (const TClientRec& Slot : Clients)
    if (Slot.Active) AppendRecord(Slot, Reply + ReplySize(Records++));
  EncodeReplyCount(static_cast<uint16_t>(Count), Reply);
  return ReplySize(Records);
}

SocketThread::SocketThread(TSocket Accepted) : TThread("bc-session"), PeerSocket(Accepted) {}

SocketThread::~SocketThread() {
  std::lock_guard<std::mutex> Guard(LiveLock);
  --Live;
  LiveChanged.notify_all();
}

void SocketThread::Execute() {
  if (PeerSocket == INVALID_SOCKET) return;
  GetPeerName(PeerSocket, PeerAddr);
  PeerText = InetNtoa(PeerAddr.sin_addr);
  // Replies go out at once: a pipelined client must not wait for the ack of the reply before.
  const int On = 1;
  setsockopt(PeerSocket, IPPROTO_TCP, TCP_NODELAY, &On, sizeof On);
  while (!Terminated()) {
    ExchangeState();
    Sleep(0);
  }
  CloseSocket(PeerSocket);
}

void SocketThread::ExchangeState() {
  const long Received = Recv(PeerSocket, Request.Space(), Request.Missing());
  if (Received <= 0) {
    // The peer has closed, the connection failed, or the socket library was cleaned up.
    Terminate();
    return;
  }
  if (!Request.Commit(static_cast<std::size_t>(Received))) return;
  const std::size_t Length = ServeRequest(PeerText.data(), Request.Request(), Reply);
  // A blocking send falls short only on a broken connection. Requests still queued from a peer that
  // has reset must not be stored under its address as if it were there.
  if (Send(PeerSocket, Reply, Length) != static_cast<long>(Length)) Terminate();
}

bool StartSession(TSocket Accepted) {
  {
    std::lock_guard<std::mutex> Guard(LiveLock);
    ++Live;
  }
  try {
    StartThread<SocketThread>(Accepted);
    return true;
  } catch (const std::system_error&) {
    // The object was built and destroyed again, which counted it out; the socket is still ours.
    CloseSocket(Accepted);
    return false;
  }
}

std::size_t LiveSessionCount() {
  std::lock_guard<std::mutex> Guard(LiveLock);
  return Live;
}

void WaitForSessions() {
  std::unique_lock<std::mutex> Guard(LiveLock);
  LiveChanged.wait(Guard, [] { return Live == 0; });
}
