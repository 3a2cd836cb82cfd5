// Loopback game clients and the server's Start and Stop steps, without a window.
#include "loopback.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "server/client_table.h"

namespace {
std::unique_ptr<TGameServer> TestServer;  // the test's thread
}

void StartTestServer(TServeErrorSink Errors) {
  TestServer = std::make_unique<TGameServer>(nullptr, std::move(Errors));
  TestServer->StartServing();
}

void StopTestServer() {
  if (TestServer && TestServer->Serving()) TestServer->StopServing();
  TestServer.reset();
}

void ResetClients() {
  TLockHold Hold(ClientsLock);
  Clients = TClientTable{};
}

namespace {
int ConnectFrom(int Host) {
  const int Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in Local{};
  Local.sin_family = AF_INET;
  Local.sin_addr.s_addr = htonl(0x7F000000u | static_cast<uint32_t>(Host));
  if (::bind(Fd, reinterpret_cast<sockaddr*>(&Local), sizeof Local) != 0) {
    ::close(Fd);
    return -1;
  }
  sockaddr_in Server{};
  Server.sin_family = AF_INET;
  Server.sin_port = htons(GamePort);
  Server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(Fd, reinterpret_cast<sockaddr*>(&Server), sizeof Server) != 0) {
    ::close(Fd);
    return -1;
  }
  return Fd;
}
}  // namespace

TTestClient::TTestClient(int Host) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while ((Fd = ConnectFrom(Host)) < 0 && std::chrono::steady_clock::now() < Deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TTestClient::~TTestClient() { Close(); }

void TTestClient::Close() {
  if (Fd >= 0) ::close(Fd);
  Fd = -1;
}

void TTestClient::SendBytes(const void* Data, std::size_t Length) {
  if (Fd >= 0) ::send(Fd, Data, Length, MSG_NOSIGNAL);
}

void TTestClient::Send(const TTankState& State) {
  const auto Bytes = EncodeRequest(State);
  SendBytes(Bytes.data(), Bytes.size());
}

bool TTestClient::ReadExactly(uint8_t* Into, std::size_t Length, int TimeoutMs) {
  std::size_t Have = 0;
  while (Have < Length) {
    pollfd P{Fd, POLLIN, 0};
    if (::poll(&P, 1, TimeoutMs) <= 0) return false;
    const ssize_t N = ::recv(Fd, Into + Have, Length - Have, 0);
    if (N <= 0) return false;
    Have += static_cast<std::size_t>(N);
  }
  return true;
}

std::optional<TReply> TTestClient::ReadReply(int TimeoutMs) {
  uint8_t Header[2];
  if (!ReadExactly(Header, 2, TimeoutMs)) return std::nullopt;
  TReply Reply;
  Reply.Count = DecodeReplyCount(Header);
  if (CheckReplyCount(Reply.Count) != TReplyFault::None) return std::nullopt;
  std::vector<uint8_t> Body(TankStateSize * Reply.Count);
  if (!ReadExactly(Body.data(), Body.size(), TimeoutMs)) return std::nullopt;
  for (std::size_t I = 0; I < Reply.Count; ++I)
    Reply.Records.push_back(DecodeTankState(Body.data() + I * TankStateSize));
  return Reply;
}

bool TTestClient::AnythingArrives(int TimeoutMs) {
  pollfd P{Fd, POLLIN, 0};
  if (::poll(&P, 1, TimeoutMs) <= 0) return false;
  uint8_t Byte;
  return ::recv(Fd, &Byte, 1, MSG_PEEK) > 0;
}

bool TTestClient::CutOff(int TimeoutMs) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  uint8_t Sink[4096];
  while (std::chrono::steady_clock::now() < Deadline) {
    pollfd P{Fd, POLLIN, 0};
    if (::poll(&P, 1, 50) <= 0) continue;
    const ssize_t N = ::recv(Fd, Sink, sizeof Sink, 0);
    if (N <= 0) return true;
  }
  return false;
}

bool TTestClient::Reset(int TimeoutMs) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  uint8_t Sink[4096];
  while (std::chrono::steady_clock::now() < Deadline) {
    pollfd P{Fd, POLLIN, 0};
    if (::poll(&P, 1, 50) <= 0) continue;
    const ssize_t N = ::recv(Fd, Sink, sizeof Sink, 0);
    if (N < 0) return errno == ECONNRESET;
    if (N == 0) return false;
  }
  return false;
}

bool PortRefusesConnections() {
  const int Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in Server{};
  Server.sin_family = AF_INET;
  Server.sin_port = htons(GamePort);
  Server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool Refused = ::connect(Fd, reinterpret_cast<sockaddr*>(&Server), sizeof Server) != 0;
  ::close(Fd);
  return Refused;
}
