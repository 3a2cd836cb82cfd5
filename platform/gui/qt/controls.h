// The window layer: the form, panel, button, edit box, report-style list view and timer that the
// program's window is built of, over Qt 6 Widgets. Main thread only, like every widget.
//
// Texts cross this layer in the program's 8-bit code page (Windows-1251): the operations that take
// or give one say so in their name (AnsiCaption, AnsiText). Qt's own text operations of the same
// controls are hidden, so that no caller switches encodings by the case of one letter.
//
// An event handler (a click, a timer tick, a call run on the main thread) that raises an error does
// not end the program: the error's text is shown in an error box over the handler's window, and the
// message loop goes on.
#ifndef PLATFORM_GUI_QT_CONTROLS_H
#define PLATFORM_GUI_QT_CONTROLS_H

#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/list_rows.h"

class QTimer;
class TListItemsModel;

// Text in the program's 8-bit code page as a Qt string, and back.
QString FromAnsi(std::string_view Ansi);
std::string ToAnsi(const QString& Text);

// A top-level window in the system's button-face colour, in Tahoma 8 points: the face and size the
// window's fixed layout of 75 x 25 buttons and 21-pixel edit boxes is measured for.
class TForm : public QWidget {
 public:
  TForm();
  void SetAnsiCaption(std::string_view Ansi);
  // Puts the outer frame at Left, Top with the client area ClientWidth x ClientHeight, moved and if
  // need be shrunk onto the screen at Left, Top (see FitOnScreen).
  void SetPlacement(int Left, int Top, int ClientWidth, int ClientHeight);
  // Lays Fill over the client area above Strip, which runs along the bottom edge StripHeight high.
  void ArrangeAboveStrip(QWidget* Fill, QWidget* Strip, int StripHeight);
};

// Where a window's outer frame goes so that it lies wholly in Available (the available geometry of
// the screen that shows it, in the same device-independent pixels): a frame larger than Available
// on an axis is cut to Available's size on it, then the frame is moved in by as little as it takes.
// A frame that lies in Available already is returned as it is, to the pixel. Pure.
QRect FitOnScreen(const QRect& Frame, const QRect& Available);

// A plain panel; its children are placed by their own coordinates.
class TPanel : public QFrame {
 public:
  explicit TPanel(QWidget* Parent);
};

// A push button whose click runs OnClick.
class TButton : public QPushButton {
 public:
  explicit TButton(QWidget* Parent);
  // The caption as the program last set it. A desktop may change the label it shows (KDE's
  // accelerator manager inserts "&" into it), so the label is never read back.
  const std::string& AnsiCaption() const { return Caption; }
  void SetAnsiCaption(std::string_view Ansi);
  std::function<void()> OnClick;

 private:
  using QPushButton::setText;
  using QPushButton::text;
  std::string Caption;
};

// A one-line edit box that holds as much text as the control can (no limit of its own).
class TEdit : public QLineEdit {
 public:
  explicit TEdit(QWidget* Parent);
  std::string AnsiText() const;
  void SetAnsiText(std::string_view Ansi);

 private:
  using QLineEdit::setText;
  using QLineEdit::text;
};

// A list view in report style: columns with captions and widths, rows of texts.
class TListView : public QTreeView {
 public:
  explicit TListView(QWidget* Parent);
  void AddColumn(std::string_view Caption, int Width);
  // Removes every row at once.
  void Clear();
  // Replaces every row at once with Rows, in their order, as if the list had been emptied and
  // filled again (no selection survives); the scroll position stays where it is.
  void ReplaceRows(TListRows Rows);
  int RowCount() const;
  // The text of one cell, column 0 being the caption; empty outside the rows.
  QString CellText(int Row, int Column) const;

 private:
  TListItemsModel* Items;
};

// A timer whose ticks run OnTimer on the main thread: the first one Interval ms after it is
// enabled, none once it is disabled.
class TTimer {
 public:
  explicit TTimer(QObject* Owner);
  bool Enabled() const;
  void SetEnabled(bool On);
  uint32_t Interval() const { return IntervalMs; }
  void SetInterval(uint32_t Ms);
  std::function<void()> OnTimer;

 private:
  QTimer* Ticker;
  uint32_t IntervalMs = 1000;
};

#endif
