// For the window layer's own files: the top-level window that a window lies in.
#ifndef PLATFORM_GUI_TOP_LEVEL_H
#define PLATFORM_GUI_TOP_LEVEL_H

#include "platform/gui/application.h"

// The form that Window lies in (Window itself if it is one). Main thread.
TWindow* TopLevelOf(TWindow* Window);

#endif
