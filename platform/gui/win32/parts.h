// The Win32 side's parts of the controls; for the files of platform/gui/win32/ only. Window handles
// are kept as void*: windows.h is not included here, as its names clash with the platform's (see
// platform/windows/win32_api.h).
#ifndef PLATFORM_GUI_WIN32_PARTS_H
#define PLATFORM_GUI_WIN32_PARTS_H

#include <cstdint>
#include <functional>
#include <vector>

class TControl;
class TTimer;

// A control's window. The window keeps a pointer to this part (in GWLP_USERDATA), so that the
// program's own window classes hand their messages to it and a parent hands a child's
// notifications (WM_COMMAND) to the child.
struct TNativeControl {
  void* Window = nullptr;  // the HWND
  // A window message for the control; returns true and sets Result when it has handled it.
  std::function<bool(unsigned Message, uintptr_t WParam, intptr_t LParam, intptr_t& Result)> OnMessage;
  // A notification (WM_COMMAND) that the control sent to its parent.
  std::function<void(unsigned Code)> OnCommand;
  // The client area has a new size.
  std::function<void()> OnResize;
  // The place and size SetBounds gave the control, measured at 96 DPI and scaled to the form's DPI
  // whenever it changes; a control laid out by its form (ArrangeAboveStrip) has none.
  bool Placed = false;
  int Left = 0, Top = 0, Width = 0, Height = 0;
  std::vector<int> ColumnWidths;  // a list view's columns, left to right, at 96 DPI
  unsigned Dpi = 96;              // a form: the DPI of the monitor its layout is drawn for
};

// A system timer of the owner's window; its id is this part's address.
struct TNativeTimer {
  TControl* Owner;  // the form whose window gets the ticks
  TTimer* Timer;
  bool On = false;
  // One tick of the system timer; for the owner's window.
  void Tick();
};

#endif
