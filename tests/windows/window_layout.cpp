// Prints the layout of the running server's window as the system has it, for the end-to-end test of
// its scaling (tests/e2e/windows_test.py), one line per window in pixels of the screen:
//   dpi DPI
//   frame LEFT TOP WIDTH HEIGHT          the outer frame on the screen
//   client WIDTH HEIGHT
//   control CLASS PARENT LEFT TOP WIDTH HEIGHT FONT   each control, in its parent's client area
//   columns WIDTH...                     the list view's columns, left to right
// PARENT is the parent's class; FONT the font's height in pixels (its cell, lfHeight's size), 0 if
// unknown. Exit code 1 if no window of the server is found. This program is per-monitor DPI aware
// itself, so the system tells it the other window's real pixels rather than ones scaled to 96 DPI.
// commctrl.h needs windows.h first.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <cstdio>
#include <cstdlib>

namespace {
using TSetDpiAwarenessContext = BOOL(WINAPI*)(HANDLE);
using TGetDpiForWindow = UINT(WINAPI*)(HWND);

FARPROC User32Function(const char* Name) { return ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), Name); }

template <typename T>
T As(FARPROC Function) {
  return reinterpret_cast<T>(reinterpret_cast<void (*)()>(Function));
}

void BeDpiAware() {
  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 is (HANDLE)-4.
  if (const auto Set = As<TSetDpiAwarenessContext>(User32Function("SetProcessDpiAwarenessContext")))
    if (Set(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4)))) return;
  ::SetProcessDPIAware();
}

int FontHeight(HWND Window) {
  const auto Font = reinterpret_cast<HFONT>(::SendMessageW(Window, WM_GETFONT, 0, 0));
  LOGFONTW Face{};
  if (Font == nullptr || ::GetObjectW(Font, sizeof Face, &Face) != sizeof Face) return 0;
  return std::abs(Face.lfHeight);
}

void PrintClass(HWND Window) {
  char Name[64] = {};
  ::GetClassNameA(Window, Name, sizeof Name);
  std::printf("%s", Name);
}

BOOL CALLBACK PrintControl(HWND Control, LPARAM) {
  RECT Box{};
  ::GetWindowRect(Control, &Box);
  const HWND Parent = ::GetParent(Control);
  ::MapWindowPoints(HWND_DESKTOP, Parent, reinterpret_cast<POINT*>(&Box), 2);
  std::printf("control ");
  PrintClass(Control);
  std::printf(" ");
  PrintClass(Parent);
  std::printf(" %ld %ld %ld %ld %d\n", Box.left, Box.top, Box.right - Box.left, Box.bottom - Box.top,
              FontHeight(Control));
  char Name[64] = {};
  ::GetClassNameA(Control, Name, sizeof Name);
  if (lstrcmpiA(Name, "SysListView32") == 0) {
    const auto Header = reinterpret_cast<HWND>(::SendMessageW(Control, LVM_GETHEADER, 0, 0));
    const auto Count = static_cast<int>(::SendMessageW(Header, HDM_GETITEMCOUNT, 0, 0));
    std::printf("columns");
    for (int Column = 0; Column < Count; ++Column)
      std::printf(" %d", static_cast<int>(::SendMessageW(Control, LVM_GETCOLUMNWIDTH, Column, 0)));
    std::printf("\n");
  }
  return TRUE;
}
}  // namespace

int main() {
  BeDpiAware();
  const HWND Form = ::FindWindowW(L"BrindlecartForm", nullptr);
  if (Form == nullptr) {
    std::fprintf(stderr, "no window of the server\n");
    return 1;
  }
  const auto GetDpiForWindow = As<TGetDpiForWindow>(User32Function("GetDpiForWindow"));
  std::printf("dpi %u\n", GetDpiForWindow ? GetDpiForWindow(Form) : 0U);
  RECT Frame{}, Client{};
  ::GetWindowRect(Form, &Frame);
  ::GetClientRect(Form, &Client);
  std::printf("frame %ld %ld %ld %ld\n", Frame.left, Frame.top, Frame.right - Frame.left, Frame.bottom - Frame.top);
  std::printf("client %ld %ld\n", Client.right, Client.bottom);
  ::EnumChildWindows(Form, PrintControl, 0);
  return 0;
}
