// Blocking TCP with poll for the time limits. The descriptor stays open until the destructor, so
// Interrupt's shutdown from another thread never meets a number that was closed and reused.
#include "tools/game_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/os_error.h"

namespace {
using TClock = std::chrono::steady_clock;

// Lets a failing path set Error and return false in one statement.
bool Fail(std::string& Error, std::string Text) {
  Error = std::move(Text);
  return false;
}

// Port goes into network order; Address is already in it.
sockaddr_in SocketAddress(in_addr Address, uint16_t Port) {
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_port = htons(Port);
  A.sin_addr = Address;
  return A;
}

// Waits for Events on Fd until Deadline; 0 on time-out, -1 with errno on failure.
int PollUntil(int Fd, short Events, TClock::time_point Deadline) {
  for (;;) {
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()).count();
    pollfd P{Fd, Events, 0};
    const int R = ::poll(&P, 1, Left > 0 ? static_cast<int>(Left) : 0);
    if (R >= 0 || errno != EINTR) return R;
  }
}

// Completes a non-blocking connect within TimeoutMs; 0, or the errno of the failure.
int FinishConnect(int Fd, int TimeoutMs) {
  // Writability means the connect finished; SO_ERROR then tells success (0) from failure.
  const int R = PollUntil(Fd, POLLOUT, TClock::now() + std::chrono::milliseconds(TimeoutMs));
  if (R < 0) return errno;
  if (R == 0) return ETIMEDOUT;
  int Code = 0;
  socklen_t Length = sizeof Code;
  ::getsockopt(Fd, SOL_SOCKET, SO_ERROR, &Code, &Length);
  return Code;
}

// Closes Fd, if any, and records why the connection failed; -1.
int Failed(int Fd, TConnectFailure::TStep Step, int Code, TConnectFailure& Failure) {
  if (Fd >= 0) ::close(Fd);
  Failure = TConnectFailure{Step, Code};
  return -1;
}

// What a bot says when it cannot connect: "cannot connect to 127.0.0.1:PORT: Connection refused".
std::string ConnectFailureText(in_addr Server, std::optional<in_addr> Source, const TConnectFailure& Failure) {
  const std::string Why = SysErrorMessage(static_cast<uint32_t>(Failure.Code));
  switch (Failure.Step) {
    case TConnectFailure::TStep::Socket:
      return "cannot make a socket: " + Why;
    case TConnectFailure::TStep::Bind:
      // Only the Bind step reaches here, and it only fails when a Source was given.
      return "cannot speak from " + AddressText(Source.value_or(in_addr{})) + ": " + Why;
    case TConnectFailure::TStep::Connect:
      break;
  }
  return "cannot connect to " + AddressText(Server) + ":" + std::to_string(GamePort) + ": " + Why;
}
}  // namespace

// With AF_INET hints, the first result's address is a sockaddr_in; any further addresses are
// ignored.
std::optional<in_addr> ResolveHost(const std::string& Host, std::string& Error) {
  addrinfo Hints{};
  Hints.ai_family = AF_INET;
  Hints.ai_socktype = SOCK_STREAM;
  addrinfo* Found = nullptr;
  const int R = ::getaddrinfo(Host.c_str(), nullptr, &Hints, &Found);
  if (R != 0 || Found == nullptr) {
    Error = "cannot find host " + Host + ": " +
            (R == EAI_SYSTEM ? SysErrorMessage(static_cast<uint32_t>(errno)) : ::gai_strerror(R));
    return std::nullopt;
  }
  const in_addr Address = reinterpret_cast<sockaddr_in*>(Found->ai_addr)->sin_addr;
  ::freeaddrinfo(Found);
  return Address;
}

// Compares the top octet after converting to host order.
bool IsLoopback(in_addr Address) { return (ntohl(Address.s_addr) >> 24) == 127; }

in_addr LoopbackSource(int Index) {
  // 127.0.0.2 up to 127.0.0.254, then on into 127.0.1.x: never a .0 or .255 host part.
  const uint32_t Host = 2 + static_cast<uint32_t>(Index) % 253 + 256 * (static_cast<uint32_t>(Index) / 253);
  return in_addr{htonl((127u << 24) | Host)};
}

std::string AddressText(in_addr Address) {
  // Zeroed, so a failed conversion gives empty text.
  char Text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &Address, Text, sizeof Text);
  return Text;
}

int ConnectToGamePort(in_addr Server, std::optional<in_addr> Source, int TimeoutMs, TConnectFailure& Failure) {
  using TStep = TConnectFailure::TStep;
  // Non-blocking, so FinishConnect can bound the wait by TimeoutMs.
  const int Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (Fd < 0) return Failed(Fd, TStep::Socket, errno, Failure);
  if (Source) {
    // Port 0 lets the system pick the source port; only the address is fixed.
    const sockaddr_in From = SocketAddress(*Source, 0);
    if (::bind(Fd, reinterpret_cast<const sockaddr*>(&From), sizeof From) != 0)
      return Failed(Fd, TStep::Bind, errno, Failure);
  }
  const sockaddr_in To = SocketAddress(Server, GamePort);
  // A connect can succeed at once, or fail at once with a code other than EINPROGRESS; only
  // EINPROGRESS waits.
  int Code = ::connect(Fd, reinterpret_cast<const sockaddr*>(&To), sizeof To) == 0 ? 0 : errno;
  if (Code == EINPROGRESS) Code = FinishConnect(Fd, TimeoutMs);
  if (Code != 0) return Failed(Fd, TStep::Connect, Code, Failure);
  // Each request is one small segment that waits for its reply: Nagle would only delay it.
  const int On = 1;
  ::setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &On, sizeof On);
  return Fd;
}

TGameConnection::~TGameConnection() {
  if (Fd >= 0) ::close(Fd);
}

bool TGameConnection::Connect(in_addr Server, std::optional<in_addr> Source, int TimeoutMs, std::string& Error) {
  TConnectFailure Failure;
  Fd = ConnectToGamePort(Server, Source, TimeoutMs, Failure);
  if (Fd < 0) return Fail(Error, ConnectFailureText(Server, Source, Failure));
  ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) & ~O_NONBLOCK);
  return true;
}

bool TGameConnection::Exchange(const TTankState& State, TServerReply& Reply, int TimeoutMs, std::string& Error) {
  // Drops any partial reply left by an earlier exchange that failed, so it cannot run into this
  // one.
  Framer.Reset();
  return SendRequest(State, Error) && ReceiveReply(Reply, TimeoutMs, Error);
}

void TGameConnection::Interrupt() {
  WasInterrupted.store(true);
  // shutdown rather than close: a blocked poll or recv wakes, and the descriptor number stays
  // owned until the destructor.
  if (Fd >= 0) ::shutdown(Fd, SHUT_RDWR);
}

bool TGameConnection::SendRequest(const TTankState& State, std::string& Error) {
  const TRequestBytes Bytes = EncodeRequest(State);
  std::size_t Sent = 0;
  while (Sent < Bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
    // would end the process.
    const ssize_t N = ::send(Fd, Bytes.data() + Sent, Bytes.size() - Sent, MSG_NOSIGNAL);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return Fail(Error, WasInterrupted ? "interrupted" : "the server closed the connection");
    Sent += static_cast<std::size_t>(N);
  }
  return true;
}

bool TGameConnection::ReceiveReply(TServerReply& Reply, int TimeoutMs, std::string& Error) {
  // One deadline for the whole reply, however many reads it takes.
  const auto Deadline = TClock::now() + std::chrono::milliseconds(TimeoutMs);
  for (;;) {
    const int Ready = PollUntil(Fd, POLLIN, Deadline);
    if (Ready <= 0)
      return Fail(Error, Ready == 0 ? "no reply within " + std::to_string(TimeoutMs) + " ms"
                                    : SysErrorMessage(static_cast<uint32_t>(errno)));
    // Reads no more than the framer still wants, so bytes of a later message are never taken.
    const ssize_t N = ::recv(Fd, Framer.Space(), Framer.Wanted(), 0);
    if (N < 0 && errno == EINTR) continue;
    // Checked after recv, so the end of stream caused by Interrupt's shutdown reads as
    // "interrupted", not as the server closing.
    if (WasInterrupted) return Fail(Error, "interrupted");
    if (N == 0) return Fail(Error, "the server closed the connection");
    if (N < 0) return Fail(Error, "connection lost: " + SysErrorMessage(static_cast<uint32_t>(errno)));
    TReplyFault Fault = TReplyFault::None;
    switch (Framer.Commit(static_cast<std::size_t>(N), Reply, Fault)) {
      case TReplyFramer::TStep::NeedMore:
        continue;
      case TReplyFramer::TStep::Complete:
        return true;
      case TReplyFramer::TStep::Broken:
        return Fail(Error, "bad reply: " + std::string(ReplyFaultText(Fault)));
    }
  }
}
