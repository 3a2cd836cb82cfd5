// The window tests run in-process under one QApplication, on Qt's offscreen platform, with three
// screens side by side (see PlacementScreens): a desktop one large enough for every window, a small
// one and one scaled by 1.5, so that a window's placement can be tried on each.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryFile>

#include "window/screens.h"

int main(int argc, char** argv) {
  // The offscreen platform reads its screens from a JSON file named in the platform's arguments.
  QTemporaryFile Screens;
  if (!Screens.open()) return 2;
  Screens.write(PlacementScreensJson);
  Screens.flush();
  const QByteArray Platform = "offscreen:configfile=" + Screens.fileName().toLocal8Bit();
  qputenv("QT_QPA_PLATFORM", Platform);
  QApplication App(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
