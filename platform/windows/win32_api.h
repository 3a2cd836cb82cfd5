// The Windows API as the Windows side of the platform layer uses it, under names of its own.
//
// The platform's public headers declare functions and constants under the names the Windows API
// gives them (GetTickCount, Sleep, MessageBeep, GetLastError, INVALID_SOCKET, MB_OK, ...), with
// types of their own, so windows.h and winsock2.h cannot share a translation unit with them. This
// header includes neither: win32_api.cpp is the one place outside the window layer that does, and
// everything here takes and gives plain integer and byte types.
#ifndef PLATFORM_WINDOWS_WIN32_API_H
#define PLATFORM_WINDOWS_WIN32_API_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace win32 {

// Kernel32: ticks, pauses, the thread's last error, error texts.
uint32_t TickCount();
void Pause(uint32_t Milliseconds);  // 0 yields the rest of the time slice
uint32_t LastError();
// The system's text for Code, in code page CodePage ("?" for what it cannot hold), without the
// trailing line break; empty if the system has none.
std::string ErrorText(uint32_t Code, unsigned CodePage);

// Whether the program runs under Wine rather than on Windows.
bool UnderWine();
// Names the calling thread (SetThreadDescription, where the system has it; nothing elsewhere).
void NameThread(std::wstring_view Name);

// Text conversion between an 8-bit code page and UTF-16. A character the target cannot hold
// becomes "?" (DefaultChar) when narrowing.
inline constexpr unsigned CodePage1251 = 1251;
inline constexpr unsigned CodePageAnsi = 0;  // CP_ACP: the system's ANSI code page
inline constexpr unsigned CodePageUtf8 = 65001;
std::wstring Widen(std::string_view Text, unsigned CodePage);
std::string Narrow(std::wstring_view Text, unsigned CodePage, char DefaultChar = '?');
// Whether the system has a converter for CodePage.
bool HasCodePage(unsigned CodePage);

// A named mutex of the logon session; AlreadyExisted tells whether any process held the name.
// Returns false (last error set) if none can be made. The handle is left open for the process.
bool OpenSessionMutex(const char* Name, bool& AlreadyExisted);

// The console of a program without a window. The control events as SetConsoleCtrlHandler numbers
// them: Ctrl+C, Ctrl+Break, the console closed, a user logging off, the system shutting down.
inline constexpr uint32_t CtrlCEvent = 0;
inline constexpr uint32_t CtrlBreakEvent = 1;
inline constexpr uint32_t CtrlCloseEvent = 2;
inline constexpr uint32_t CtrlLogoffEvent = 5;
inline constexpr uint32_t CtrlShutdownEvent = 6;
// Called by the system on a thread it starts for each event; true: the event is taken, false: the
// system's default (ending the process at once) follows.
using TControlHandler = bool (*)(uint32_t Event);
// Puts Handler before the system's default, once per process, and takes Ctrl+C back for a process
// started with it ignored (a parent's CREATE_NEW_PROCESS_GROUP). False if it cannot be set.
bool HandleConsoleControl(TControlHandler Handler);
// Writes Text to standard error if that is a console; false (nothing written) if it is not.
bool WriteErrorConsole(std::wstring_view Text);
// The arguments of the wide command line, split as the C runtime splits argv; empty if none can be had.
std::vector<std::wstring> WideArguments();

// Winsock 2. A socket is its SOCKET value as 64 bits; Invalid is INVALID_SOCKET. Every socket made
// here is bound to an event (WSAEventSelect) and so non-blocking: the public layer waits on that
// event, which lets another thread wake a blocked call by setting it.
inline constexpr uint64_t InvalidSocket = ~uint64_t{0};
inline constexpr int WouldBlock = 10035;   // WSAEWOULDBLOCK
inline constexpr int ConnReset = 10054;    // WSAECONNRESET
inline constexpr int NotSocket = 10038;    // WSAENOTSOCK
inline constexpr int Interrupted = 10004;  // WSAEINTR
inline constexpr int TimedOut = 10060;     // WSAETIMEDOUT

bool StartWinsock();  // WSAStartup(2.2); false if no usable Winsock
void EndWinsock();    // WSACleanup, once for each successful StartWinsock
int LastSocketError();

using TEvent = void*;  // a WSAEVENT
TEvent MakeEvent();
void FreeEvent(TEvent Event);
void SetEvent(TEvent Event);
// Waits until Event is set or TimeoutMs passes (negative: no limit); resets it. True if it was set.
bool WaitEvent(TEvent Event, int TimeoutMs);
// Binds S's network events (read, write, accept, connect, close) to Event; false on failure.
bool SelectEvents(uint64_t S, TEvent Event);

uint64_t NewSocket(int Family, int Type, int Protocol);
int CloseSocket(uint64_t S, bool Abort);  // Abort: zero linger first, so the peer sees a reset
int SetOption(uint64_t S, int Level, int Name, int32_t Value);
bool IsListening(uint64_t S);
int Bind(uint64_t S, const void* Address, int Length);
int Listen(uint64_t S, int Backlog);
inline constexpr int MaxBacklog = 0x7fffffff;  // SOMAXCONN: Winsock picks the largest it can
int Connect(uint64_t S, const void* Address, int Length);
// The error of the last connect attempt once it has finished (0 when connected), or WouldBlock.
int ConnectResult(uint64_t S);
uint64_t Accept(uint64_t S);
long Recv(uint64_t S, void* Buffer, std::size_t Length, bool Peek = false);
// Whether S has something to read within TimeoutMs.
bool WaitReadable(uint64_t S, int TimeoutMs);
long Send(uint64_t S, const void* Buffer, std::size_t Length);
long SendTo(uint64_t S, const void* Buffer, std::size_t Length, const void* To, int ToLength);
int PeerName(uint64_t S, void* Address, int Length);
void Shutdown(uint64_t S);
// Level and option numbers of Winsock that differ from the Linux ones.
inline constexpr int SolSocket = 0xffff;
inline constexpr int SoBroadcast = 0x0020;
inline constexpr int SoReuseAddr = 0x0004;
inline constexpr int SoExclusiveAddrUse = ~0x0004;
inline constexpr int IpProtoTcp = 6;
inline constexpr int TcpNoDelay = 0x0001;

}  // namespace win32

#endif
