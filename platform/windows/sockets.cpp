// Winsock 2 sockets with the same registry as on Linux: every socket the program holds, so that the
// clean-up of the library can cut them all off, and closing under the registry's lock, so no socket
// is closed twice and none is touched after its handle value may have been handed out again.
//
// Winsock wakes a blocked call on another thread's request only by closing the socket, which would
// close it behind its owner's back. So every held socket is bound to an event of its own and is
// non-blocking underneath, and each blocking call of this layer waits on that event: the clean-up
// and ShutdownSocket mark the socket cut off and set its event, and every call on it fails from then
// on. A connection cut off by the clean-up is closed with a zero linger when its owner closes it,
// so its peer sees a reset, not an orderly end, as on Linux.
#include "platform/sockets.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/lock.h"
#include "platform/os_error.h"
#include "platform/windows/win32_api.h"

namespace {
struct THeld {
  win32::TEvent Event = nullptr;
  bool CutOff = false;  // no call on it succeeds any more
  bool Reset = false;   // close it with a zero linger
  int SendWaitMs = -1;  // how long a Send may wait for room (LimitSendWait); negative: no limit
};

TLock RegistryLock;  // over the held sockets and their entries
// Every socket the program holds, in a function's own static so that it is made before its first use.
std::unordered_map<TSocket, THeld>& Held() REQUIRES(RegistryLock) {
  static std::unordered_map<TSocket, THeld> Sockets;
  return Sockets;
}

// Winsock's use is counted: the first start is kept for the life of the process, so that the
// library is up while any owner may still close a socket after a clean-up.
std::once_flag BaseStart;
void StartBase() {
  std::call_once(BaseStart, [] { win32::StartWinsock(); });
}

void FailWith(int Code) { SetLastError(static_cast<uint32_t>(Code)); }
void FailWithSocketError() { FailWith(win32::LastSocketError()); }

bool Hold(TSocket S) {
  const win32::TEvent Event = win32::MakeEvent();
  if (Event == nullptr || !win32::SelectEvents(S, Event)) {
    FailWithSocketError();
    if (Event) win32::FreeEvent(Event);
    win32::CloseSocket(S, false);
    return false;
  }
  TLockHold Guard(RegistryLock);
  Held()[S] = THeld{Event, false, false};
  return true;
}

// The event of a held socket that is not cut off; nullptr (last error set) otherwise. SendWaitMs:
// the limit LimitSendWait set on it, negative for none.
win32::TEvent EventOf(TSocket S, int& SendWaitMs) {
  TLockHold Guard(RegistryLock);
  const auto Found = Held().find(S);
  if (Found == Held().end()) {
    FailWith(win32::NotSocket);
    return nullptr;
  }
  if (Found->second.CutOff) {
    FailWith(win32::ConnReset);
    return nullptr;
  }
  SendWaitMs = Found->second.SendWaitMs;
  return Found->second.Event;
}

// Runs Try until it succeeds or fails for another reason than having to wait, waiting on the
// socket's event in between; fails at once once the socket is cut off. With SendBegan (a send's),
// the waits end when the socket's send limit has passed since the send's first wait, which
// SendBegan keeps across the parts of one send; the call then fails with WSAETIMEDOUT. This is the
// nearest Winsock has to SO_SNDTIMEO, which a socket that does not block underneath ignores.
template <class T, class TTry>
T Blocking(TSocket S, T Failed, TTry Try, std::optional<uint32_t>* SendBegan = nullptr) {
  for (;;) {
    int SendWaitMs = -1;
    const win32::TEvent Event = EventOf(S, SendWaitMs);
    if (Event == nullptr) return Failed;
    const T Result = Try();
    if (Result != Failed) return Result;
    const int Error = win32::LastSocketError();
    if (Error != win32::WouldBlock && Error != win32::Interrupted) {
      FailWith(Error);
      return Failed;
    }
    int Wait = -1;
    if (SendBegan != nullptr && SendWaitMs >= 0) {
      if (!*SendBegan) *SendBegan = win32::TickCount();
      const int32_t Left = SendWaitMs - static_cast<int32_t>(win32::TickCount() - **SendBegan);
      if (Left <= 0) {
        FailWith(win32::TimedOut);
        return Failed;
      }
      Wait = static_cast<int>(Left);
    }
    win32::WaitEvent(Event, Wait);
  }
}

// Makes every later call on the socket fail and wakes the calls that wait on it; Reset: close it with a
// zero linger.
void CutOff(THeld& Entry, bool Reset) REQUIRES(RegistryLock) {
  Entry.CutOff = true;
  Entry.Reset = Entry.Reset || Reset;
  win32::SetEvent(Entry.Event);
}

bool SetOption(TSocket S, int Level, int Name, int32_t Value) {
  if (win32::SetOption(S, Level, Name, Value) == 0) return true;
  FailWithSocketError();
  return false;
}

uint16_t NetworkOrder16(uint16_t V) { return static_cast<uint16_t>((V >> 8) | (V << 8)); }
uint32_t NetworkOrder32(uint32_t V) {
  return (V >> 24) | ((V >> 8) & 0x0000FF00u) | ((V << 8) & 0x00FF0000u) | (V << 24);
}
}  // namespace

sockaddr_in IPv4Address(uint32_t Address, uint16_t Port) {
  sockaddr_in A{};
  A.sin_family = static_cast<uint16_t>(AF_INET);
  A.sin_port = NetworkOrder16(Port);
  A.sin_addr.s_addr = NetworkOrder32(Address);
  return A;
}

void WSAStartup() {
  StartBase();
  win32::StartWinsock();
}

void WSACleanup() {
  {
    TLockHold Guard(RegistryLock);
    for (auto& [S, Entry] : Held()) CutOff(Entry, !win32::IsListening(S));
  }
  win32::EndWinsock();
}

TSocket Socket(int Family, int Type, int Protocol) {
  StartBase();
  const uint64_t S = win32::NewSocket(Family, Type, Protocol);
  if (S == win32::InvalidSocket) {
    FailWithSocketError();
    return INVALID_SOCKET;
  }
  return Hold(static_cast<TSocket>(S)) ? static_cast<TSocket>(S) : INVALID_SOCKET;
}

// Windows lets a listening socket bind a port whose old connections linger without any option; the
// option that reads like Linux's would let another program bind the same port at the same time,
// so this one makes the port exclusive instead.
bool AllowAddressReuse(TSocket S) { return SetOption(S, win32::SolSocket, win32::SoExclusiveAddrUse, 1); }

bool SendAtOnce(TSocket S) { return SetOption(S, win32::IpProtoTcp, win32::TcpNoDelay, 1); }

bool AllowBroadcast(TSocket S, int32_t Option) { return SetOption(S, win32::SolSocket, win32::SoBroadcast, Option); }

bool Bind(TSocket S, const sockaddr_in& Address) {
  if (win32::Bind(S, &Address, sizeof Address) == 0) return true;
  FailWithSocketError();
  return false;
}

bool Listen(TSocket S, int Backlog) {
  if (win32::Listen(S, Backlog) == 0) return true;
  FailWithSocketError();
  return false;
}

int LargestBacklog() { return win32::MaxBacklog; }

TSocket Accept(TSocket Listening) {
  const uint64_t S =
      Blocking<uint64_t>(Listening, win32::InvalidSocket, [Listening] { return win32::Accept(Listening); });
  if (S == win32::InvalidSocket) return INVALID_SOCKET;
  return Hold(static_cast<TSocket>(S)) ? static_cast<TSocket>(S) : INVALID_SOCKET;
}

// Windows keeps no count of descriptors a process may hold: a socket is a kernel handle, bounded by
// memory alone, and WSAEMFILE comes only from a provider out of its own resources, which a freed
// handle would not help. So no descriptor is kept in reserve, and nothing is turned away with one.
bool KeepSpareDescriptor() { return true; }

bool ConnectionWaits(TSocket Listening, uint32_t Milliseconds) {
  return win32::WaitReadable(Listening, static_cast<int>(Milliseconds));
}

TSocket AcceptWithSpare(TSocket, bool& TurnedAway) {
  TurnedAway = false;
  return INVALID_SOCKET;
}

void ShutdownSocket(TSocket S) {
  TLockHold Guard(RegistryLock);
  const auto Found = Held().find(S);
  if (Found == Held().end()) return;
  if (!win32::IsListening(S)) win32::Shutdown(S);
  CutOff(Found->second, false);
}

void CloseSocket(TSocket S) {
  if (S == INVALID_SOCKET) return;
  TLockHold Guard(RegistryLock);
  const auto Found = Held().find(S);
  if (Found == Held().end()) return;
  win32::CloseSocket(S, Found->second.Reset);
  win32::FreeEvent(Found->second.Event);
  Held().erase(Found);
}

void CloseWithReset(TSocket S) {
  if (S == INVALID_SOCKET) return;
  TLockHold Guard(RegistryLock);
  const auto Found = Held().find(S);
  if (Found == Held().end()) return;
  win32::CloseSocket(S, true);
  win32::FreeEvent(Found->second.Event);
  Held().erase(Found);
}

std::size_t HeldSocketCount() {
  TLockHold Guard(RegistryLock);
  return Held().size();
}

bool HoldsListeningSocket() {
  TLockHold Guard(RegistryLock);
  for (const auto& Entry : Held())
    if (win32::IsListening(Entry.first)) return true;
  return false;
}

void ResetConnection(TSocket S) {
  TLockHold Guard(RegistryLock);
  const auto Found = Held().find(S);
  if (Found != Held().end()) CutOff(Found->second, true);
}

long Recv(TSocket S, void* Buffer, std::size_t Length) {
  return Blocking<long>(S, SOCKET_ERROR, [&] { return win32::Recv(S, Buffer, Length); });
}

bool LimitSendWait(TSocket S, uint32_t Milliseconds) {
  TLockHold Guard(RegistryLock);
  const auto Found = Held().find(S);
  if (Found == Held().end()) {
    FailWith(win32::NotSocket);
    return false;
  }
  Found->second.SendWaitMs = static_cast<int>(Milliseconds);
  return true;
}

long Send(TSocket S, const void* Buffer, std::size_t Length) {
  // Underneath the socket does not block, so a long send may go out in parts; the limit on its
  // wait holds for the whole send.
  const auto* Bytes = static_cast<const char*>(Buffer);
  std::optional<uint32_t> Began;  // the send's first wait
  std::size_t Sent = 0;
  do {
    const long N = Blocking<long>(
        S, SOCKET_ERROR, [&] { return win32::Send(S, Bytes + Sent, Length - Sent); }, &Began);
    if (N == SOCKET_ERROR) return Sent == 0 ? SOCKET_ERROR : static_cast<long>(Sent);
    Sent += static_cast<std::size_t>(N);
  } while (Sent < Length);
  return static_cast<long>(Sent);
}

long SendTo(TSocket S, const void* Buffer, std::size_t Length, const sockaddr_in& To) {
  return Blocking<long>(S, SOCKET_ERROR, [&] { return win32::SendTo(S, Buffer, Length, &To, sizeof To); });
}

bool GetPeerName(TSocket S, sockaddr_in& Address) {
  sockaddr_in Peer{};
  if (win32::PeerName(S, &Peer, sizeof Peer) != 0 || Peer.sin_family != AF_INET) {
    FailWithSocketError();
    return false;
  }
  Address = Peer;
  return true;
}

uint32_t HostOrderAddress(const sockaddr_in& A) { return NetworkOrder32(A.sin_addr.s_addr); }

std::array<char, 16> InetNtoa(in_addr Address) {
  std::array<char, 16> Text{};
  const auto* B = reinterpret_cast<const unsigned char*>(&Address.s_addr);
  std::snprintf(Text.data(), Text.size(), "%u.%u.%u.%u", B[0], B[1], B[2], B[3]);
  return Text;
}
