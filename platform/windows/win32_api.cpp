// The one translation unit of the platform's core that includes the Windows headers.
#include "platform/windows/win32_api.h"

// winsock2.h before windows.h, which would otherwise bring the old winsock.h.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>
// clang-format on

// The C runtime's own split of the wide command line (msvcrt.dll exports it; MinGW-w64 declares it
// only for its start-up code). Not CommandLineToArgvW: shell32 brings user32, and a console program
// with user32 in it is sent no shutdown event.
extern "C" int __wgetmainargs(int* Argc, wchar_t*** Argv, wchar_t*** Env, int ExpandWildcards, int* StartInfo);

namespace {
win32::TControlHandler ControlHandler = nullptr;  // set once, before the first event can call it

// Adapts the system's callback to the plain handler type. Until a handler is set it answers FALSE,
// so the system goes on to its default and ends the process.
BOOL WINAPI OnConsoleControl(DWORD Event) { return ControlHandler != nullptr && ControlHandler(Event) ? TRUE : FALSE; }
}  // namespace

namespace win32 {

uint32_t TickCount() { return ::GetTickCount(); }

void Pause(uint32_t Milliseconds) { ::Sleep(Milliseconds); }

uint32_t LastError() { return ::GetLastError(); }

std::string ErrorText(uint32_t Code, unsigned CodePage) {
  wchar_t* Text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text, so the address of Text goes
  // in where a buffer would. Length counts wide characters without the terminator, and language 0
  // lets the system choose.
  const DWORD Length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, Code, 0, reinterpret_cast<wchar_t*>(&Text), 0, nullptr);
  if (Length == 0 || Text == nullptr) return {};
  std::wstring_view View(Text, Length);
  while (!View.empty() && (View.back() == L'\n' || View.back() == L'\r' || View.back() == L' ')) View.remove_suffix(1);
  // View points into the system's buffer, so the text is narrowed before LocalFree releases it.
  std::string Narrowed = Narrow(View, CodePage);
  ::LocalFree(Text);
  return Narrowed;
}

bool UnderWine() {
  const HMODULE Ntdll = ::GetModuleHandleW(L"ntdll.dll");
  // Wine's ntdll exports wine_get_version; the one of Windows does not.
  return Ntdll != nullptr && ::GetProcAddress(Ntdll, "wine_get_version") != nullptr;
}

void NameThread(std::wstring_view Name) {
  // Looked up, not linked: systems before Windows 10 1607 lack the call.
  using TSetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  const HMODULE Kernel = ::GetModuleHandleW(L"kernel32.dll");
  const FARPROC Found = Kernel ? ::GetProcAddress(Kernel, "SetThreadDescription") : nullptr;
  if (Found == nullptr) return;
  // The view need not end in a null, and the call takes a null-terminated string.
  const std::wstring Text(Name);
  // The cast goes through a function type with no arguments on its way to the real signature.
  reinterpret_cast<TSetDescription>(reinterpret_cast<void (*)()>(Found))(::GetCurrentThread(), Text.c_str());
}

std::wstring Widen(std::string_view Text, unsigned CodePage) {
  // MultiByteToWideChar fails on zero input, so empty text is answered here.
  if (Text.empty()) return {};
  const int Size = static_cast<int>(Text.size());
  // The first call, with no buffer, returns the length the result needs; the second call fills it.
  // On failure the length is 0 and the result is empty.
  const int Length = ::MultiByteToWideChar(CodePage, 0, Text.data(), Size, nullptr, 0);
  std::wstring Wide(static_cast<std::size_t>(Length), L'\0');
  ::MultiByteToWideChar(CodePage, 0, Text.data(), Size, Wide.data(), Length);
  return Wide;
}

std::string Narrow(std::wstring_view Text, unsigned CodePage, char DefaultChar) {
  if (Text.empty()) return {};
  const int Size = static_cast<int>(Text.size());
  // UTF-8 takes no default character: it can hold every character there is.
  const char DefaultText[] = {DefaultChar, '\0'};
  // WideCharToMultiByte rejects any default character for UTF-8, so none is passed there.
  const char* Default = CodePage == CodePageUtf8 ? nullptr : DefaultText;
  const int Length = ::WideCharToMultiByte(CodePage, 0, Text.data(), Size, nullptr, 0, Default, nullptr);
  std::string Narrowed(static_cast<std::size_t>(Length), '\0');
  ::WideCharToMultiByte(CodePage, 0, Text.data(), Size, Narrowed.data(), Length, Default, nullptr);
  return Narrowed;
}

bool HasCodePage(unsigned CodePage) { return ::IsValidCodePage(CodePage) != FALSE; }

bool OpenSessionMutex(const char* Name, bool& AlreadyExisted) {
  // "Local\\" puts the name in the logon session's namespace. The name is read as code page 1251.
  const std::wstring Wide = L"Local\\" + Widen(Name, CodePage1251);
  const HANDLE Mutex = ::CreateMutexW(nullptr, FALSE, Wide.c_str());
  // When the name exists, CreateMutexW still returns a handle and sets ERROR_ALREADY_EXISTS, so
  // the error is read straight after the call. The handle is never closed.
  AlreadyExisted = ::GetLastError() == ERROR_ALREADY_EXISTS;
  return Mutex != nullptr;
}

bool HandleConsoleControl(TControlHandler Handler) {
  // The handler is stored before it is registered, so the first event already finds it.
  ControlHandler = Handler;
  ::SetConsoleCtrlHandler(nullptr, FALSE);
  return ::SetConsoleCtrlHandler(OnConsoleControl, TRUE) != FALSE;
}

bool WriteErrorConsole(std::wstring_view Text) {
  const HANDLE Error = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD Mode = 0;
  // GetConsoleMode fails for a file or a pipe, which makes it the test for a console.
  if (Error == nullptr || Error == INVALID_HANDLE_VALUE || ::GetConsoleMode(Error, &Mode) == FALSE) return false;
  DWORD Written = 0;
  ::WriteConsoleW(Error, Text.data(), static_cast<DWORD>(Text.size()), &Written, nullptr);
  return true;
}

std::vector<std::wstring> WideArguments() {
  int Count = 0, StartInfo = 0;
  wchar_t** Arguments = nullptr;
  wchar_t** Environment = nullptr;
  // ExpandWildcards 0 leaves patterns such as "*.txt" as they were written.
  if (__wgetmainargs(&Count, &Arguments, &Environment, 0, &StartInfo) < 0 || Arguments == nullptr) return {};
  return {Arguments, Arguments + Count};
}

bool StartWinsock() {
  WSADATA Data{};
  return ::WSAStartup(MAKEWORD(2, 2), &Data) == 0;
}

void EndWinsock() { ::WSACleanup(); }

int LastSocketError() { return ::WSAGetLastError(); }

TEvent MakeEvent() { return ::WSACreateEvent(); }

void FreeEvent(TEvent Event) { ::WSACloseEvent(Event); }

void SetEvent(TEvent Event) { ::WSASetEvent(Event); }

bool WaitEvent(TEvent Event, int TimeoutMs) {
  WSAEVENT Events[] = {Event};
  const DWORD Result =
      ::WSAWaitForMultipleEvents(1, Events, FALSE, TimeoutMs < 0 ? WSA_INFINITE : static_cast<DWORD>(TimeoutMs), FALSE);
  // A timeout or a failure leaves the event as it is.
  if (Result != WSA_WAIT_EVENT_0) return false;
  ::WSAResetEvent(Event);
  return true;
}

bool SelectEvents(uint64_t S, TEvent Event) {
  // WSAEventSelect also makes the socket non-blocking.
  return ::WSAEventSelect(static_cast<SOCKET>(S), Event, FD_READ | FD_WRITE | FD_ACCEPT | FD_CONNECT | FD_CLOSE) == 0;
}

uint64_t NewSocket(int Family, int Type, int Protocol) {
  // Not inherited by child processes, as SOCK_CLOEXEC on Linux.
  const SOCKET S = ::WSASocketW(Family, Type, Protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  return S == INVALID_SOCKET ? InvalidSocket : static_cast<uint64_t>(S);
}

int CloseSocket(uint64_t S, bool Abort) {
  if (Abort) {
    // With linger on and a time of 0, closesocket drops unsent data and resets the connection.
    const linger Zero{1, 0};
    ::setsockopt(static_cast<SOCKET>(S), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&Zero), sizeof Zero);
  }
  return ::closesocket(static_cast<SOCKET>(S));
}

int SetOption(uint64_t S, int Level, int Name, int32_t Value) {
  const DWORD Option = static_cast<DWORD>(Value);
  // The value goes in as a 4-byte DWORD, the form Winsock's flag and integer options take.
  return ::setsockopt(static_cast<SOCKET>(S), Level, Name, reinterpret_cast<const char*>(&Option), sizeof Option);
}

bool IsListening(uint64_t S) {
  BOOL Listening = FALSE;
  int Length = sizeof Listening;
  // A failing getsockopt counts as not listening.
  return ::getsockopt(static_cast<SOCKET>(S), SOL_SOCKET, SO_ACCEPTCONN, reinterpret_cast<char*>(&Listening),
                      &Length) == 0 &&
         Listening;
}

int Bind(uint64_t S, const void* Address, int Length) {
  return ::bind(static_cast<SOCKET>(S), static_cast<const sockaddr*>(Address), Length);
}

int Listen(uint64_t S, int Backlog) { return ::listen(static_cast<SOCKET>(S), Backlog); }

int Connect(uint64_t S, const void* Address, int Length) {
  return ::connect(static_cast<SOCKET>(S), static_cast<const sockaddr*>(Address), Length);
}

int ConnectResult(uint64_t S) {
  // A second connect tells how the first one went: connected, still under way, or its error.
  fd_set Written, Failed;
  FD_ZERO(&Written);
  FD_ZERO(&Failed);
  FD_SET(static_cast<SOCKET>(S), &Written);
  FD_SET(static_cast<SOCKET>(S), &Failed);
  timeval Now{0, 0};
  // A zero timeout makes select a poll. Nothing ready, or select failing, is reported as
  // WouldBlock. Winsock ignores the first argument.
  if (::select(0, nullptr, &Written, &Failed, &Now) <= 0) return WouldBlock;
  // Writable means the connect has finished.
  if (FD_ISSET(static_cast<SOCKET>(S), &Written)) return 0;
  int Error = 0;
  int Length = sizeof Error;
  ::getsockopt(static_cast<SOCKET>(S), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&Error), &Length);
  // The socket is in the failed set. SO_ERROR gives the cause, and ConnReset stands in when it
  // reads 0.
  return Error != 0 ? Error : ConnReset;
}

uint64_t Accept(uint64_t S) {
  const SOCKET A = ::accept(static_cast<SOCKET>(S), nullptr, nullptr);
  if (A == INVALID_SOCKET) return InvalidSocket;
  // The accepted socket comes bound to the listening socket's event; it gets its own.
  ::WSAEventSelect(A, nullptr, 0);
  ::SetHandleInformation(reinterpret_cast<HANDLE>(A), HANDLE_FLAG_INHERIT, 0);
  return static_cast<uint64_t>(A);
}

long Recv(uint64_t S, void* Buffer, std::size_t Length, bool Peek) {
  // The result is the number of bytes, 0 once the peer has closed, or -1 on error. MSG_PEEK leaves
  // the data queued.
  return ::recv(static_cast<SOCKET>(S), static_cast<char*>(Buffer), static_cast<int>(Length), Peek ? MSG_PEEK : 0);
}

bool WaitReadable(uint64_t S, int TimeoutMs) {
  WSAPOLLFD P{static_cast<SOCKET>(S), POLLRDNORM, 0};
  // Both a timeout (0) and an error (-1) give false.
  return ::WSAPoll(&P, 1, TimeoutMs) > 0;
}

long Send(uint64_t S, const void* Buffer, std::size_t Length) {
  return ::send(static_cast<SOCKET>(S), static_cast<const char*>(Buffer), static_cast<int>(Length), 0);
}

long SendTo(uint64_t S, const void* Buffer, std::size_t Length, const void* To, int ToLength) {
  return ::sendto(static_cast<SOCKET>(S), static_cast<const char*>(Buffer), static_cast<int>(Length), 0,
                  static_cast<const sockaddr*>(To), ToLength);
}

int PeerName(uint64_t S, void* Address, int Length) {
  int Size = Length;
  // Size is in and out, but the length written back is not returned.
  return ::getpeername(static_cast<SOCKET>(S), static_cast<sockaddr*>(Address), &Size);
}

// SD_BOTH stops both sending and receiving. The result is not checked.
void Shutdown(uint64_t S) { ::shutdown(static_cast<SOCKET>(S), SD_BOTH); }

}  // namespace win32
