// Loopback game clients and the server's Start and Stop steps, without a window.
#include "loopback.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/plain_sockets.h"

namespace {
// Holds at most one server for the whole test binary; StopTestServer leaves it in place, so
// TestCore still reaches its core after Stop until the next StartTestServer replaces it.
std::unique_ptr<TGameServer> TestServer;  // the test's thread
}

void StartTestServer(TServeErrorSink Errors) {
  TestServer.reset();  // one core at a time writes the table
  TestServer = std::make_unique<TGameServer>(TCoreSettings{}, std::move(Errors));
  TestServer->StartServing();
}

void StopTestServer() {
  // Stops only a server that is serving, so calling this twice, or before any Start, does nothing.
  if (TestServer && TestServer->Serving()) TestServer->StopServing();
}

// Needs an earlier StartTestServer, since TestServer is empty before it.
TServerCore& TestCore() { return TestServer->Core(); }

namespace {
constexpr uint32_t Loopback = 0x7F000001u;

// The client's source address is 127.0.0.Host, so Host 5 connects from 0x7F000005 and each client
// looks like its own host to the server.
TSocket ConnectFrom(int Host) { return PlainConnect(0x7F000000u | static_cast<uint32_t>(Host), Loopback, GamePort); }
}  // namespace

TTestClient::TTestClient(int Host) {
  // Retries every 5 ms for up to two seconds, because the listener may not accept yet just after
  // Start; if it never connects, Fd stays INVALID_SOCKET and SendBytes sends nothing.
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while ((Fd = ConnectFrom(Host)) == INVALID_SOCKET && std::chrono::steady_clock::now() < Deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TTestClient::~TTestClient() { Close(); }

void TTestClient::Close() {
  PlainClose(Fd);
  Fd = INVALID_SOCKET;
}

void TTestClient::SendBytes(const void* Data, std::size_t Length) {
  if (Fd != INVALID_SOCKET) PlainSend(Fd, Data, Length);
}

void TTestClient::Send(const TTankState& State) {
  const auto Bytes = EncodeRequest(State);
  SendBytes(Bytes.data(), Bytes.size());
}

// A receive may return fewer bytes than asked, so it loops; each wait gets the full TimeoutMs. It
// returns false on timeout, close, reset or error.
bool TTestClient::ReadExactly(uint8_t* Into, std::size_t Length, int TimeoutMs) {
  std::size_t Have = 0;
  while (Have < Length) {
    if (!PlainWaitReadable(Fd, TimeoutMs)) return false;
    const TPlainReceive R = PlainRecv(Fd, Into + Have, Length - Have);
    if (R.What != TPlainReceived::Bytes) return false;
    Have += R.Count;
  }
  return true;
}

std::optional<TReply> TTestClient::ReadReply(int TimeoutMs) {
  uint8_t Header[2];
  if (!ReadExactly(Header, 2, TimeoutMs)) return std::nullopt;
  TReply Reply;
  Reply.Count = DecodeReplyCount(Header);
  // The count from the header is checked before the body is sized at TankStateSize times Count, so
  // a bad count never allocates or reads a body.
  if (CheckReplyCount(Reply.Count) != TReplyFault::None) return std::nullopt;
  std::vector<uint8_t> Body(TankStateSize * Reply.Count);
  if (!ReadExactly(Body.data(), Body.size(), TimeoutMs)) return std::nullopt;
  for (std::size_t I = 0; I < Reply.Count; ++I)
    Reply.Records.push_back(DecodeTankState(Body.data() + I * TankStateSize));
  return Reply;
}

bool TTestClient::AnythingArrives(int TimeoutMs) {
  if (!PlainWaitReadable(Fd, TimeoutMs)) return false;
  uint8_t Byte;
  return PlainRecv(Fd, &Byte, 1, true).What == TPlainReceived::Bytes;
}

// Discards incoming data in 50 ms waits until a receive reports anything but bytes; only the
// deadline passing gives false.
bool TTestClient::CutOff(int TimeoutMs) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  uint8_t Sink[4096];
  while (std::chrono::steady_clock::now() < Deadline) {
    if (!PlainWaitReadable(Fd, 50)) continue;
    if (PlainRecv(Fd, Sink, sizeof Sink).What != TPlainReceived::Bytes) return true;
  }
  return false;
}

// Unlike CutOff, an orderly close here gives false: only a reset counts.
bool TTestClient::Reset(int TimeoutMs) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  uint8_t Sink[4096];
  while (std::chrono::steady_clock::now() < Deadline) {
    if (!PlainWaitReadable(Fd, 50)) continue;
    const TPlainReceive R = PlainRecv(Fd, Sink, sizeof Sink);
    if (R.What != TPlainReceived::Bytes) return R.What == TPlainReceived::Reset;
  }
  return false;
}

// True when the connect fails; a socket that did connect is closed at once.
bool PortRefusesConnections() {
  const TSocket S = PlainConnect(AnyAddress, Loopback, GamePort);
  PlainClose(S);
  return S == INVALID_SOCKET;
}
