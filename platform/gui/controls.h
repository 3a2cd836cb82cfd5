// The window layer's controls: over Qt 6 Widgets, and over plain Win32 on Windows.
#ifndef PLATFORM_GUI_CONTROLS_H
#define PLATFORM_GUI_CONTROLS_H

#if defined(_WIN32)
#include "platform/gui/win32/controls.h"
#else
#include "platform/gui/qt/controls.h"
#endif

#endif
