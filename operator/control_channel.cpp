// The control thread. One connection at a time is plenty for an operator's commands, and each
// connection's reads and writes time out (platform/control_socket.h), so one silent client holds
// the others up for a couple of seconds at most.
#include "operator/control_channel.h"

#include "platform/ticks.h"

namespace {
// After a failed accept that was not Stop's doing (no descriptors, say): it would fail again at once.
constexpr uint32_t AcceptRetryPause = 100;  // ms
}  // namespace

TControlChannel::TControlChannel(TRequestHandler OnRequest) : Handler(std::move(OnRequest)) {}

TControlChannel::~TControlChannel() { Stop(); }

bool TControlChannel::Start(const std::string& At) {
  const TControlSocket S = ListenControl(At);
  if (S == NoControlSocket) return false;
  Path = At;
  Listening.store(S);
  try {
    Thread = CreateThread([this] { Run(); }, "bc-control");
  } catch (...) {
    Listening.store(NoControlSocket);
    CloseControl(S);
    RemoveControl(Path);
    throw;
  }
  return true;
}

void TControlChannel::Stop() {
  const TControlSocket S = Listening.load();
  if (S == NoControlSocket) return;
  Stopping.store(true);
  WakeControl(S);
  JoinThread(Thread);
  CloseControl(Listening.exchange(NoControlSocket));
  RemoveControl(Path);
}

void TControlChannel::Run() {
  const TControlSocket S = Listening.load();
  while (!Stopping.load()) {
    TControlPeer Peer;
    const TControlSocket Connection = AcceptControl(S, Peer);
    if (Connection == NoControlSocket) {
      if (!Stopping.load()) Sleep(AcceptRetryPause);
      continue;
    }
    Serve(Connection, Peer);
    CloseControl(Connection);
  }
}

void TControlChannel::Serve(TControlSocket Connection, const TControlPeer& Peer) {
  std::string Line;
  if (!ReadControlLine(Connection, Line, MaxRequestLength)) return;
  std::string Reply;
  if (const auto Request = ParseRequestLine(Line)) {
    try {
      Reply = Handler(*Request, Peer);
    } catch (const std::exception& Error) {
      Reply = ErrorReply(Error.what());
    }
  } else {
    Reply = ErrorReply("not a request: '" + Line + "'");
  }
  WriteControl(Connection, Reply);
}
