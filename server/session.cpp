// Sessions. The table's lock is held only inside ServeRequest, never across recv or send.
#include "server/session.h"

#include <condition_variable>
#include <exception>
#include <mutex>

#include "platform/ticks.h"
#include "server/hit_resolution.h"

namespace {
std::mutex LiveLock;
std::condition_variable LiveChanged;
std::size_t Live = 0;  // sessions started and not yet ended; guarded by LiveLock

void AppendRecord(const TClientRec& Slot, uint8_t* Place) {
  const TTankState ReplyRecord = SlotState(Slot);
  EncodeTankState(ReplyRecord, Place);
}
}  // namespace

bool TRequestFramer::Commit(std::size_t Received) {
  Have += Received;
  if (Have < TankStateSize) return false;
  Have = 0;
  return true;
}

std::size_t ServeRequest(std::string_view ClientIP, const uint8_t* Request, uint8_t* Reply, int* SlotHint) {
  const TTankState State = DecodeTankState(Request);
  TLockHold Hold(ClientsLock);
  const int Slot = StoreState(ClientIP, State, SlotHint ? *SlotHint : -1);
  if (SlotHint) *SlotHint = Slot;
  ResolveHits();
  // The hit pass frees no slot, so the records are the active slots' and their number is the count.
  std::size_t Records = 0;
  for (const TClientRec& Active : Clients)
    if (Active.Active) AppendRecord(Active, Reply + ReplySize(Records++));
  const auto Count = static_cast<int32_t>(Records);
  if (TableEvents) [[unlikely]]
    TableEvents->Exchanged(Count);
  EncodeReplyCount(static_cast<uint16_t>(Count), Reply);
  return ReplySize(Records);
}

// Counted in here and out in the destructor, so that every session object that exists is counted
// once, whatever fails around its making.
SocketThread::SocketThread(TSocket Accepted) : TThread("bc-session"), PeerSocket(Accepted) {
  std::lock_guard<std::mutex> Guard(LiveLock);
  ++Live;
}

SocketThread::~SocketThread() {
  std::lock_guard<std::mutex> Guard(LiveLock);
  --Live;
  LiveChanged.notify_all();
}

void SocketThread::Execute() {
  if (PeerSocket == INVALID_SOCKET) return;
  GetPeerName(PeerSocket, PeerAddr);
  PeerText = InetNtoa(PeerAddr.sin_addr);
  PeerName = PeerText.data();
  // Replies go out at once: a pipelined client must not wait for the ack of the reply before.
  SendAtOnce(PeerSocket);
  while (!Terminated()) {
    ExchangeState();
    // One exchange, then the other runnable sessions: with more clients than cores, a session
    // whose next request is already queued would otherwise serve it ahead of every other client.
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
  const std::size_t Length = ServeRequest(PeerName, Request.Request(), Reply, &SlotHint);
  // A blocking send falls short only on a broken connection. Requests still queued from a peer that
  // has reset must not be stored under its address as if it were there.
  if (Send(PeerSocket, Reply, Length) != static_cast<long>(Length)) Terminate();
}

bool StartSession(TSocket Accepted) {
  try {
    StartThread<SocketThread>(Accepted);
    return true;
  } catch (const std::exception&) {
    // No object, or one built and destroyed again (which counted it out): the socket is still ours.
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
