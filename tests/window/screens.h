// The offscreen screens the window tests run on, side by side: Desktop 1920 x 1200 at 0, 0 (the
// primary one, large enough for the main window's own place); Small 640 x 480 at 1920, 0; and Scaled,
// 1600 x 900 device pixels at a scale factor of 1.5 (144 dpi over a base of 96), to its right.
#ifndef TESTS_WINDOW_SCREENS_H
#define TESTS_WINDOW_SCREENS_H

inline constexpr const char* PlacementScreensJson = R"({
  "synchronousWindowSystemEvents": true,
  "windowFrameMargins": false,
  "screens": [
    {"name": "Desktop", "x": 0, "y": 0, "width": 1920, "height": 1200, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
    {"name": "Small", "x": 1920, "y": 0, "width": 640, "height": 480, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
    {"name": "Scaled", "x": 2560, "y": 0, "width": 1600, "height": 900, "logicalDpi": 144, "logicalBaseDpi": 96, "dpr": 1}
  ]
})";

#endif
