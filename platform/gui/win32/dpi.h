// The screen's scale for the Win32 window: the DPI of a window's monitor, the window's layout of
// 96 pixels per inch scaled to it, and the form's font at it. The calls Windows 10 added for
// per-monitor DPI are looked up at run time, so the program still starts on a system (or a Wine)
// without them, scaled by the system's DPI then. For the files of platform/gui/win32/ only; window
// handles are void*, as in parts.h. Main thread.
#ifndef PLATFORM_GUI_WIN32_DPI_H
#define PLATFORM_GUI_WIN32_DPI_H

#include <cstdint>

namespace win32window {
// The DPI the layout is measured in.
inline constexpr unsigned DesignDpi = 96;
// The DPI of the monitor Window is on (the system's DPI where the system cannot tell per window).
unsigned WindowDpi(void* Window);
// Value, measured at 96 DPI, in pixels at Dpi, rounded to the nearest.
int ScaleToDpi(int Value, unsigned Dpi);
// Grows Width and Height of a client area to the outer frame of a window of Style and ExStyle at Dpi.
void AddFrame(int& Width, int& Height, uint32_t Style, uint32_t ExStyle, unsigned Dpi);
// Tahoma 8 points at Dpi (an HFONT), made once for each DPI and kept for the program's life.
void* FormFont(unsigned Dpi);
}  // namespace win32window

#endif
