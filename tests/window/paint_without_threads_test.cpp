// Painting when no thread can be made: Qt hands the parts of a large paint or image conversion to
// the threads of its pool and waits for them all, so a pool thread that cannot be started would
// leave the window hung in its paint.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>
#include <cstdlib>
#include <string>

#include "platform/gui/qt/native.h"

namespace {
// Paints and converts images large enough for Qt to split the work; exits 0 if both came out right.
// A paint that waits for ever is ended by the alarm (SIGALRM), well after any paint would be done.
[[noreturn]] void PaintWithNoThreadToBeHad() {
  alarm(60);
  KeepPaintingWithoutNewThreads();
  // From here on pthread_create fails (tests/support/thread_failure_preload.cpp).
  QTemporaryDir Scratch;
  const std::string Flag = Scratch.filePath("no-threads").toStdString();
  setenv("BC_FAIL_THREADS_FLAG", Flag.c_str(), 1);
  if (FILE* File = std::fopen(Flag.c_str(), "w")) std::fclose(File);

  QImage Source(1024, 1024, QImage::Format_RGB888);
  Source.fill(Qt::red);
  const QImage Converted = Source.convertToFormat(QImage::Format_ARGB32);
  QImage Painted(800, 600, QImage::Format_RGB32);
  {
    QPainter Painter(&Painted);
    QLinearGradient Gradient(0, 0, 800, 0);
    Gradient.setColorAt(0, Qt::white);
    Gradient.setColorAt(1, Qt::blue);
    Painter.fillRect(Painted.rect(), Gradient);
    Painter.setPen(Qt::black);
    for (int Y = 0; Y < 600; Y += 2) Painter.drawLine(0, Y, 799, Y);
  }
  const bool Right = Converted.pixel(1023, 1023) == qRgb(255, 0, 0) && Painted.pixel(400, 0) == qRgb(0, 0, 0) &&
                     Painted.pixel(799, 1) != qRgb(255, 255, 255);
  std::_Exit(Right ? 0 : 3);
}
}  // namespace

TEST(PaintWithoutThreadsDeathTest, LargePaintsAndConversionsFinishWhenNoThreadCanBeMade) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(PaintWithNoThreadToBeHad(), ::testing::ExitedWithCode(0), "");
}
