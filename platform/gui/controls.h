// The window layer's controls: the form, panel, button, edit box, report-style list view and timer
// that the program's window is built of. One interface over two window systems: Qt 6 Widgets
// (platform/gui/qt/) and plain Win32 (platform/gui/win32/); the build picks one. Main thread only,
// like every window.
//
// Texts cross this layer in the program's 8-bit code page (Windows-1251), and each window system
// shows them in full (Cyrillic displays right whatever the system's language). The one exception is
// TEdit::AnsiText; see there.
//
// A control owns the controls made with it as their parent, and goes with its window: a form owns
// every control in it. An event handler (a click, a timer tick, a call run on the main thread)
// that raises an error does not end the program: the error's text is shown in an error box over
// the handler's window, and the message loop goes on.
#ifndef PLATFORM_GUI_CONTROLS_H
#define PLATFORM_GUI_CONTROLS_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/list_rows.h"

// The window system's part of a control (its widget or window) and of a timer; each side of the
// window layer defines its own, and only the layer's own files see inside.
struct TNativeControl;
struct TNativeTimer;

// A window of the program, top-level or a child.
class TControl {
 public:
  virtual ~TControl();
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  // Places the control in its parent's client area (a form: on the screen), outer size, in pixels
  // of the layout at 96 DPI: on a screen of another DPI the window system scales them to it.
  void SetBounds(int Left, int Top, int Width, int Height);
  void SetEnabled(bool On);
  bool Enabled() const;
  // Puts Second right after First in the order that Tab moves through the controls.
  static void SetTabOrder(TControl* First, TControl* Second);

  TControl* Parent() const { return ParentControl; }
  // The top-level window (form) this control is in; itself if it is one.
  TControl* TopLevel();
  // The window system's part; for the window layer's own files.
  TNativeControl& Native() const { return *Part; }

 protected:
  // Each control's constructor makes Part, its window, as a child of Parent's (none: top-level).
  explicit TControl(TControl* Parent);
  std::unique_ptr<TNativeControl> Part;

 private:
  TControl* ParentControl;
  std::vector<std::unique_ptr<TControl>> Children;
};

// A top-level window in the system's button-face colour, in Tahoma 8 points: the face and size the
// window's fixed layout of 75 x 25 buttons and 21-pixel edit boxes is measured for.
class TForm : public TControl {
 public:
  TForm();
  ~TForm() override;
  void SetAnsiCaption(std::string_view Ansi);
  // Puts the outer frame at Left, Top with the client area ClientWidth x ClientHeight (pixels at 96
  // DPI, as SetBounds), moved and if need be shrunk onto the available area (less panels and
  // taskbar) of the screen at Left, Top.
  void SetPlacement(int Left, int Top, int ClientWidth, int ClientHeight);
  // Lays Fill over the client area above Strip, which runs along the bottom edge StripHeight high;
  // kept so when the window is resized.
  void ArrangeAboveStrip(TControl* Fill, TControl* Strip, int StripHeight);
};

// A plain raised panel; its children are placed by their own coordinates.
class TPanel : public TControl {
 public:
  explicit TPanel(TControl* Parent);
};

// A push button whose click runs OnClick.
class TButton : public TControl {
 public:
  explicit TButton(TControl* Parent);
  // The caption as the program last set it. A desktop may change the label it shows (KDE's
  // accelerator manager inserts "&" into it), so the label is never read back.
  const std::string& AnsiCaption() const { return Caption; }
  void SetAnsiCaption(std::string_view Ansi);
  std::function<void()> OnClick;

 private:
  std::string Caption;
};

// A one-line edit box that holds as much text as the control can (no limit of its own).
class TEdit : public TControl {
 public:
  explicit TEdit(TControl* Parent);
  // The text in the system's ANSI code page where the system has one (Windows: the name goes to the
  // LAN as that machine's own programs would send it, "?" for what the code page cannot hold), in
  // the program's 8-bit code page elsewhere.
  std::string AnsiText() const;
  void SetAnsiText(std::string_view Ansi);
};

// A list view in report style: columns with captions and widths, rows of texts.
class TListView : public TControl {
 public:
  explicit TListView(TControl* Parent);
  void AddColumn(std::string_view Caption, int Width);
  // Removes every row at once.
  void Clear();
  // Replaces every row at once with Rows, in their order, as if the list had been emptied and
  // filled again (no selection survives); the scroll position stays where it is.
  void ReplaceRows(TListRows Rows);
  int RowCount() const;
  // The text of one cell, column 0 being the caption, in the 8-bit code page; empty outside the
  // rows and columns.
  std::string CellText(int Row, int Column) const;
};

// A timer whose ticks run OnTimer on the main thread: the first one Interval ms after it is
// enabled, none once it is disabled or its owner's window is gone.
class TTimer {
 public:
  explicit TTimer(TControl* Owner);
  ~TTimer();
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;
  bool Enabled() const;
  void SetEnabled(bool On);
  uint32_t Interval() const { return IntervalMs; }
  void SetInterval(uint32_t Ms);
  std::function<void()> OnTimer;

 private:
  uint32_t IntervalMs = 1000;
  std::unique_ptr<TNativeTimer> Part;
};

#endif
