// The screen's scale for the Win32 window; see dpi.h.
#include "platform/gui/win32/dpi.h"

#include <windows.h>

#include <map>

namespace {
using TGetDpiForWindow = UINT(WINAPI*)(HWND);
using TAdjustWindowRectExForDpi = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);

// User32's function Name as type T, or nullptr where it has none (Windows before 10 1607).
template <typename T>
T User32Function(const char* Name) {
  const HMODULE User32 = ::GetModuleHandleW(L"user32.dll");
  const FARPROC Function = User32 ? ::GetProcAddress(User32, Name) : nullptr;
  // Through the generic function pointer type, which any function pointer converts to and from.
  return reinterpret_cast<T>(reinterpret_cast<void (*)()>(Function));
}

// The system's DPI, which every monitor has for a program that cannot ask per window.
unsigned SystemDpi() {
  const HDC Screen = ::GetDC(nullptr);
  const int Dpi = ::GetDeviceCaps(Screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, Screen);
  return Dpi > 0 ? static_cast<unsigned>(Dpi) : win32window::DesignDpi;
}
}  // namespace

namespace win32window {
unsigned WindowDpi(void* Window) {
  static const auto GetDpiForWindow = User32Function<TGetDpiForWindow>("GetDpiForWindow");
  const UINT Dpi = GetDpiForWindow && Window ? GetDpiForWindow(static_cast<HWND>(Window)) : 0;
  return Dpi != 0 ? Dpi : SystemDpi();
}

int ScaleToDpi(int Value, unsigned Dpi) { return ::MulDiv(Value, static_cast<int>(Dpi), DesignDpi); }

void AddFrame(int& Width, int& Height, uint32_t Style, uint32_t ExStyle, unsigned Dpi) {
  static const auto AdjustForDpi = User32Function<TAdjustWindowRectExForDpi>("AdjustWindowRectExForDpi");
  RECT Outer{0, 0, Width, Height};
  if (AdjustForDpi)
    AdjustForDpi(&Outer, Style, FALSE, ExStyle, Dpi);
  else
    ::AdjustWindowRectEx(&Outer, Style, FALSE, ExStyle);
  Width = Outer.right - Outer.left;
  Height = Outer.bottom - Outer.top;
}

void* FormFont(unsigned Dpi) {
  static std::map<unsigned, HFONT> Fonts;  // by DPI; main thread
  HFONT& Font = Fonts[Dpi];
  if (Font == nullptr)
    Font =
        ::CreateFontW(-::MulDiv(8, static_cast<int>(Dpi), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                      OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Tahoma");
  return Font;
}
}  // namespace win32window
