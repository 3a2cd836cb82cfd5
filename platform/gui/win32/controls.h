// The window layer over plain Win32 (user32 and the common controls): the same form, panel,
// button, edit box, report-style list view and timer as the Qt one, for the Windows program. Main
// thread only, like every window.
//
// Texts cross this layer in the program's 8-bit code page (Windows-1251) and are shown through the
// wide (W) API, so Cyrillic displays right whatever the system's language. The one exception is
// TEdit::AnsiText, which gives the system's ANSI code page: the name it holds goes to the LAN as a
// Windows machine's own programs would send it ("?" for what that code page cannot hold).
//
// An event handler (a click, a timer tick, a call run on the main thread) that raises an error does
// not end the program: the error's text is shown in an error box over the handler's window, and the
// message loop goes on.
//
// windows.h is not included here: its names clash with the platform's (see
// platform/windows/win32_api.h). Window handles are kept as void*.
#ifndef PLATFORM_GUI_WIN32_CONTROLS_H
#define PLATFORM_GUI_WIN32_CONTROLS_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/list_rows.h"

// A window of the program: it owns the controls made with it as their parent.
class TControl {
 public:
  virtual ~TControl();
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  void setGeometry(int Left, int Top, int Width, int Height);
  void setEnabled(bool On);
  bool isEnabled() const;
  // Puts Second right after First in the order that Tab moves through the controls.
  static void setTabOrder(TControl* First, TControl* Second);

  void* Handle() const { return Window; }  // the HWND
  TControl* Parent() const { return ParentControl; }
  // The top-level window this control is in.
  TControl* TopLevel();

  // A window message for this control; returns true and sets Result when it has handled it.
  virtual bool HandleMessage(unsigned Message, uintptr_t WParam, intptr_t LParam, intptr_t& Result);
  // A notification (WM_COMMAND) that the control sent to its parent.
  virtual void Command(unsigned Code);

 protected:
  explicit TControl(TControl* Parent);
  // Makes the window: one of the program's own classes (ClassName registered by this layer) or a
  // system one, as a child of the parent (none: top-level).
  void Create(const wchar_t* ClassName, uint32_t Style, uint32_t ExStyle);

 private:
  void* Window = nullptr;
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
  // Puts the outer frame at Left, Top with the client area ClientWidth x ClientHeight, moved and if
  // need be shrunk onto the work area of the monitor at Left, Top.
  void SetPlacement(int Left, int Top, int ClientWidth, int ClientHeight);
  // Lays Fill over the client area above Strip, which runs along the bottom edge StripHeight high;
  // kept so when the window is resized.
  void ArrangeAboveStrip(TControl* Fill, TControl* Strip, int StripHeight);
  bool HandleMessage(unsigned Message, uintptr_t WParam, intptr_t LParam, intptr_t& Result) override;

 private:
  void Arrange();
  TControl* FillControl = nullptr;
  TControl* StripControl = nullptr;
  int StripHigh = 0;
};

// A plain panel; its children are placed by their own coordinates.
class TPanel : public TControl {
 public:
  explicit TPanel(TControl* Parent);
};

// A push button whose click runs OnClick.
class TButton : public TControl {
 public:
  explicit TButton(TControl* Parent);
  // The caption as the program last set it; the label shown is never read back.
  const std::string& AnsiCaption() const { return Caption; }
  void SetAnsiCaption(std::string_view Ansi);
  std::function<void()> OnClick;
  void Command(unsigned Code) override;

 private:
  std::string Caption;
};

// A one-line edit box that holds as much text as the control can (no limit of its own).
class TEdit : public TControl {
 public:
  explicit TEdit(TControl* Parent);
  // In the system's ANSI code page; see the head of this file.
  std::string AnsiText() const;
  void SetAnsiText(std::string_view Ansi);
};

// A list view in report style (SysListView32): columns with captions and widths, rows of texts.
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
  // The text of one cell, column 0 being the caption, in the 8-bit code page; empty outside the rows.
  std::string CellText(int Row, int Column) const;

 private:
  int Columns = 0;
};

// A timer whose ticks run OnTimer on the main thread: the first one Interval ms after it is
// enabled, none once it is disabled.
class TTimer {
 public:
  explicit TTimer(TControl* Owner);
  ~TTimer();
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;
  bool Enabled() const { return On; }
  void SetEnabled(bool Enable);
  uint32_t Interval() const { return IntervalMs; }
  void SetInterval(uint32_t Ms);
  std::function<void()> OnTimer;
  // The tick of the system timer behind it; for the owner's window.
  void Tick();

 private:
  TControl* Owner;
  bool On = false;
  uint32_t IntervalMs = 1000;
};

#endif
