// The Qt side's parts of the controls, and the texts' way into Qt and back; for the files of
// platform/gui/qt/ only.
#ifndef PLATFORM_GUI_QT_PARTS_H
#define PLATFORM_GUI_QT_PARTS_H

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <string>
#include <string_view>

#include "platform/text.h"

// A control's widget: a child of its parent control's widget, deleted with the control.
struct TNativeControl {
  QWidget* Widget = nullptr;
};

// A timer's Qt timer, a child of its owner's widget: gone with that widget at the latest.
struct TNativeTimer {
  QPointer<QTimer> Ticker;
};

// Text in the program's 8-bit code page as a Qt string, and back.
inline QString FromAnsi(std::string_view Ansi) {
  bool Ascii = true;
  for (const char C : Ansi) Ascii = Ascii && static_cast<unsigned char>(C) < 0x80;
  if (Ascii) return QString::fromLatin1(Ansi.data(), static_cast<qsizetype>(Ansi.size()));
  return QString::fromStdString(Utf8FromAnsi(Ansi));
}

inline std::string ToAnsi(const QString& Text) { return AnsiFromUtf8(Text.toStdString()); }

#endif
