// The controls over Win32. Every control's window keeps a pointer to its part (TNativeControl, in
// GWLP_USERDATA), so that the program's own window classes hand their messages to it and a parent
// hands a child's notifications (WM_COMMAND) to the child.
#include "platform/gui/controls.h"

#include <algorithm>
#include <utility>

#include "platform/gui/application.h"
#include "platform/gui/win32/dpi.h"
#include "platform/gui/win32/parts.h"
#include "platform/gui/win32/window_calls.h"
#include "platform/windows/win32_api.h"

// After the platform's headers, as windows.h defines some of their names (MB_ICONERROR) as macros;
// commctrl.h needs windows.h first.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

namespace {
constexpr wchar_t FormClass[] = L"BrindlecartForm";
constexpr wchar_t PanelClass[] = L"BrindlecartPanel";

HINSTANCE Instance() { return ::GetModuleHandleW(nullptr); }

TNativeControl* PartOf(HWND Window) {
  return Window ? reinterpret_cast<TNativeControl*>(::GetWindowLongPtrW(Window, GWLP_USERDATA)) : nullptr;
}

HWND WindowOf(const TControl& Control) { return static_cast<HWND>(Control.Native().Window); }

std::wstring Wide(std::string_view Ansi) { return win32::Widen(Ansi, win32::CodePage1251); }

// The DPI the layout of Control's form is drawn at.
unsigned DpiOf(const TControl* Control) {
  while (Control->Parent()) Control = Control->Parent();
  return Control->Native().Dpi;
}

HFONT FontAt(unsigned Dpi) { return static_cast<HFONT>(win32window::FormFont(Dpi)); }

int Scaled(int Value, unsigned Dpi) { return win32window::ScaleToDpi(Value, Dpi); }

// Puts the control of Part where SetBounds placed it, scaled to Dpi.
void PlaceAt(const TNativeControl& Part, unsigned Dpi) {
  ::MoveWindow(static_cast<HWND>(Part.Window), Scaled(Part.Left, Dpi), Scaled(Part.Top, Dpi), Scaled(Part.Width, Dpi),
               Scaled(Part.Height, Dpi), TRUE);
}

// Draws the control of Part at Dpi: its font, its place, a list view's column widths.
void ScaleControl(const TNativeControl& Part, unsigned Dpi) {
  const HWND W = static_cast<HWND>(Part.Window);
  ::SendMessageW(W, WM_SETFONT, reinterpret_cast<WPARAM>(FontAt(Dpi)), TRUE);
  if (Part.Placed) PlaceAt(Part, Dpi);
  for (std::size_t Column = 0; Column < Part.ColumnWidths.size(); ++Column)
    ::SendMessageW(W, LVM_SETCOLUMNWIDTH, Column, MAKELPARAM(Scaled(Part.ColumnWidths[Column], Dpi), 0));
}

// The form of Part has moved to a monitor of another DPI: every control in it is drawn at Dpi, then
// the frame takes the place and size Windows suggests for it there, whose new client area lays out
// the list and the panel again.
void ChangeDpi(TNativeControl& Form, unsigned Dpi, const RECT& Suggested) {
  Form.Dpi = Dpi;
  ::EnumChildWindows(
      static_cast<HWND>(Form.Window),
      [](HWND Child, LPARAM NewDpi) -> BOOL {
        if (const TNativeControl* Part = PartOf(Child)) ScaleControl(*Part, static_cast<unsigned>(NewDpi));
        return TRUE;
      },
      static_cast<LPARAM>(Dpi));
  ::SetWindowPos(static_cast<HWND>(Form.Window), nullptr, Suggested.left, Suggested.top,
                 Suggested.right - Suggested.left, Suggested.bottom - Suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  // A suggested frame of the same size brings no WM_SIZE: the strip's height changed all the same.
  if (Form.OnResize) Form.OnResize();
}

// The program's icon (the first in its resources) at the size of the system metrics XMetric and
// YMetric; the system's generic one for a program built without it.
HICON ProgramIcon(int XMetric, int YMetric) {
  const HANDLE Icon = ::LoadImageW(Instance(), MAKEINTRESOURCEW(1), IMAGE_ICON, ::GetSystemMetrics(XMetric),
                                   ::GetSystemMetrics(YMetric), LR_DEFAULTCOLOR);
  return Icon ? static_cast<HICON>(Icon) : ::LoadIconW(nullptr, IDI_APPLICATION);
}

LRESULT CALLBACK ProgramWindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message == WM_NCCREATE) {
    const auto* Create = reinterpret_cast<const CREATESTRUCTW*>(LParam);
    ::SetWindowLongPtrW(Window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(Create->lpCreateParams));
  }
  if (TNativeControl* Part = PartOf(Window)) {
    if (Message == WM_COMMAND && LParam != 0) {
      TNativeControl* Child = PartOf(reinterpret_cast<HWND>(LParam));
      if (Child && Child->OnCommand) Child->OnCommand(HIWORD(WParam));
      return 0;
    }
    intptr_t Result = 0;
    if (Part->OnMessage && Part->OnMessage(Message, WParam, LParam, Result)) return Result;
  }
  return ::DefWindowProcW(Window, Message, WParam, LParam);
}

void RegisterProgramClass(const wchar_t* Name) {
  WNDCLASSEXW Class{};
  Class.cbSize = sizeof Class;
  Class.lpfnWndProc = ProgramWindowProc;
  Class.hInstance = Instance();
  Class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  Class.hIcon = ProgramIcon(SM_CXICON, SM_CYICON);
  Class.hIconSm = ProgramIcon(SM_CXSMICON, SM_CYSMICON);
  Class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  Class.lpszClassName = Name;
  ::RegisterClassExW(&Class);
}

// Makes the window of Part: one of the program's own classes (registered here) or a system one, as
// a child of Parent's window (none: top-level). Part's handlers are in place before it is made.
std::unique_ptr<TNativeControl> MakeWindow(std::unique_ptr<TNativeControl> Part, const TControl* Parent,
                                           const wchar_t* ClassName, uint32_t Style, uint32_t ExStyle) {
  static const bool Registered = [] {
    RegisterProgramClass(FormClass);
    RegisterProgramClass(PanelClass);
    return true;
  }();
  (void)Registered;
  const HWND ParentWindow = Parent ? WindowOf(*Parent) : nullptr;
  const DWORD ChildStyle = Parent ? WS_CHILD | WS_VISIBLE : 0;
  const HWND W = ::CreateWindowExW(ExStyle, ClassName, L"", Style | ChildStyle, 0, 0, 0, 0, ParentWindow, nullptr,
                                   Instance(), Part.get());
  Part->Window = W;
  if (W == nullptr) return Part;
  ::SetWindowLongPtrW(W, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(Part.get()));
  // A form is drawn for the monitor it opens on; a control for its form.
  if (!Parent) Part->Dpi = win32window::WindowDpi(W);
  ::SendMessageW(W, WM_SETFONT, reinterpret_cast<WPARAM>(FontAt(Parent ? DpiOf(Parent) : Part->Dpi)), FALSE);
  return Part;
}

std::unique_ptr<TNativeControl> MakeWindow(const TControl* Parent, const wchar_t* ClassName, uint32_t Style,
                                           uint32_t ExStyle) {
  return MakeWindow(std::make_unique<TNativeControl>(), Parent, ClassName, Style, ExStyle);
}
}  // namespace

// --- window_calls.h

namespace win32window {
int ShowBox(void* Owner, std::string_view Text, std::string_view Caption, uint32_t Type) {
  return ::MessageBoxW(static_cast<HWND>(Owner), Wide(Text).c_str(), Wide(Caption).c_str(), MB_OK | Type);
}

void SoundAlert(uint32_t Type) { ::MessageBeep(Type); }

void SetUp() {
  INITCOMMONCONTROLSEX Controls{sizeof Controls, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&Controls);
}
}  // namespace win32window

// --- TControl

TControl::TControl(TControl* Parent) : ParentControl(Parent) {
  if (Parent) Parent->Children.emplace_back(this);
}

TControl::~TControl() {
  const HWND W = Part ? static_cast<HWND>(Part->Window) : nullptr;
  if (W && ::IsWindow(W)) {
    ::SetWindowLongPtrW(W, GWLP_USERDATA, 0);  // no message reaches the object being destroyed
    ::DestroyWindow(W);
  }
  // The child windows went with this one; the child objects go now.
  Children.clear();
}

void TControl::SetBounds(int Left, int Top, int Width, int Height) {
  Part->Placed = true;
  Part->Left = Left;
  Part->Top = Top;
  Part->Width = Width;
  Part->Height = Height;
  PlaceAt(*Part, DpiOf(this));
}

void TControl::SetEnabled(bool On) { ::EnableWindow(WindowOf(*this), On ? TRUE : FALSE); }

bool TControl::Enabled() const { return ::IsWindowEnabled(WindowOf(*this)) != FALSE; }

void TControl::SetTabOrder(TControl* First, TControl* Second) {
  ::SetWindowPos(WindowOf(*Second), WindowOf(*First), 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// --- TForm

TForm::TForm() : TControl(nullptr) {
  auto Form = std::make_unique<TNativeControl>();
  TNativeControl* Self = Form.get();
  Form->OnMessage = [Self](unsigned Message, uintptr_t WParam, intptr_t LParam, intptr_t& Result) {
    switch (Message) {
      case WM_SIZE:
        if (Self->OnResize) Self->OnResize();
        return false;
      case WM_TIMER:
        reinterpret_cast<TNativeTimer*>(WParam)->Tick();
        Result = 0;
        return true;
      case WM_DPICHANGED:
        ChangeDpi(*Self, LOWORD(WParam), *reinterpret_cast<const RECT*>(LParam));
        Result = 0;
        return true;
      default:
        return win32window::HandleLoopMessage(Self->Window, Message, Result);
    }
  };
  Part = MakeWindow(std::move(Form), nullptr, FormClass, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, WS_EX_CONTROLPARENT);
}

TForm::~TForm() { win32window::DropQueued(Part->Window); }

void TForm::SetAnsiCaption(std::string_view Ansi) { ::SetWindowTextW(WindowOf(*this), Wide(Ansi).c_str()); }

void TForm::SetPlacement(int Left, int Top, int ClientWidth, int ClientHeight) {
  const HWND W = WindowOf(*this);
  // The place and the client area are measured at 96 DPI: on a monitor of another DPI both are
  // scaled to it, the frame (title bar, borders) drawn at that DPI around them.
  const unsigned Dpi = Part->Dpi;
  Left = Scaled(Left, Dpi);
  Top = Scaled(Top, Dpi);
  int Width = Scaled(ClientWidth, Dpi), Height = Scaled(ClientHeight, Dpi);
  win32window::AddFrame(Width, Height, static_cast<uint32_t>(::GetWindowLongPtrW(W, GWL_STYLE)),
                        static_cast<uint32_t>(::GetWindowLongPtrW(W, GWL_EXSTYLE)), Dpi);
  // On a small screen the place asked for may lie partly off it: the frame is cut to the work area
  // of the monitor at its corner (the screen less the taskbar) where it is larger, then moved onto
  // it by as little as it takes. A frame that fits is left as it is, to the pixel.
  MONITORINFO Monitor{};
  Monitor.cbSize = sizeof Monitor;
  if (::GetMonitorInfoW(::MonitorFromPoint(POINT{Left, Top}, MONITOR_DEFAULTTOPRIMARY), &Monitor)) {
    const RECT& Work = Monitor.rcWork;
    Width = std::min(Width, static_cast<int>(Work.right - Work.left));
    Height = std::min(Height, static_cast<int>(Work.bottom - Work.top));
    Left = std::clamp(Left, static_cast<int>(Work.left), static_cast<int>(Work.right) - Width);
    Top = std::clamp(Top, static_cast<int>(Work.top), static_cast<int>(Work.bottom) - Height);
  }
  ::SetWindowPos(W, nullptr, Left, Top, Width, Height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::ArrangeAboveStrip(TControl* Fill, TControl* Strip, int StripHeight) {
  const HWND W = WindowOf(*this);
  // In the client area's own pixels, the strip's height scaled to the form's DPI.
  Part->OnResize = [W, Form = Part.get(), Fill, Strip, StripHeight] {
    RECT Client{};
    ::GetClientRect(W, &Client);
    const int Width = Client.right - Client.left;
    const int Height = Client.bottom - Client.top;
    const int ScaledStrip = Scaled(StripHeight, Form->Dpi);
    const int FillHeight = std::max(0, Height - ScaledStrip);
    ::MoveWindow(WindowOf(*Fill), 0, 0, Width, FillHeight, TRUE);
    ::MoveWindow(WindowOf(*Strip), 0, FillHeight, Width, ScaledStrip, TRUE);
  };
  Part->OnResize();
}

// --- TPanel, TButton, TEdit

TPanel::TPanel(TControl* Parent) : TControl(Parent) {
  Part = MakeWindow(Parent, PanelClass, WS_CLIPSIBLINGS, WS_EX_CONTROLPARENT);
}

TButton::TButton(TControl* Parent) : TControl(Parent) {
  auto Button = std::make_unique<TNativeControl>();
  Button->OnCommand = [this](unsigned Code) {
    if (Code == BN_CLICKED && OnClick) RunEventHandler(this, OnClick);
  };
  Part = MakeWindow(std::move(Button), Parent, WC_BUTTONW, WS_TABSTOP | BS_PUSHBUTTON, 0);
}

void TButton::SetAnsiCaption(std::string_view Ansi) {
  Caption = std::string(Ansi);
  ::SetWindowTextW(WindowOf(*this), Wide(Ansi).c_str());
}

TEdit::TEdit(TControl* Parent) : TControl(Parent) {
  Part = MakeWindow(Parent, WC_EDITW, WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE);
  ::SendMessageW(WindowOf(*this), EM_SETLIMITTEXT, 0, 0);  // 0: as much as the control holds
}

std::string TEdit::AnsiText() const {
  const HWND W = WindowOf(*this);
  std::wstring Text(static_cast<std::size_t>(::GetWindowTextLengthW(W)) + 1, L'\0');
  Text.resize(static_cast<std::size_t>(::GetWindowTextW(W, Text.data(), static_cast<int>(Text.size()))));
  return win32::Narrow(Text, win32::CodePageAnsi);
}

void TEdit::SetAnsiText(std::string_view Ansi) { ::SetWindowTextW(WindowOf(*this), Wide(Ansi).c_str()); }

// --- TListView

TListView::TListView(TControl* Parent) : TControl(Parent) {
  Part = MakeWindow(Parent, WC_LISTVIEWW, WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS, WS_EX_CLIENTEDGE);
  ::SendMessageW(WindowOf(*this), LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
}

void TListView::AddColumn(std::string_view Caption, int Width) {
  std::wstring Text = Wide(Caption);
  LVCOLUMNW Column{};
  Column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
  Column.pszText = Text.data();
  const auto Index = static_cast<int>(Part->ColumnWidths.size());
  Column.cx = Scaled(Width, DpiOf(this));
  Column.iSubItem = Index;
  ::SendMessageW(WindowOf(*this), LVM_INSERTCOLUMNW, static_cast<WPARAM>(Index), reinterpret_cast<LPARAM>(&Column));
  Part->ColumnWidths.push_back(Width);
}

void TListView::Clear() { ::SendMessageW(WindowOf(*this), LVM_DELETEALLITEMS, 0, 0); }

void TListView::ReplaceRows(TListRows Rows) {
  const HWND W = WindowOf(*this);
  const auto Top = static_cast<int>(::SendMessageW(W, LVM_GETTOPINDEX, 0, 0));
  ::SendMessageW(W, WM_SETREDRAW, FALSE, 0);
  Clear();
  ::SendMessageW(W, LVM_SETITEMCOUNT, static_cast<WPARAM>(Rows.size()), 0);
  int Index = 0;
  for (const TListRow& Row : Rows) {
    std::wstring Text = Wide(Row.Caption);
    LVITEMW Item{};
    Item.mask = LVIF_TEXT;
    Item.iItem = Index;
    Item.pszText = Text.data();
    ::SendMessageW(W, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&Item));
    int Sub = 1;
    for (const std::string& Cell : Row.SubItems) {
      std::wstring CellText = Wide(Cell);
      LVITEMW SubItem{};
      SubItem.iSubItem = Sub++;
      SubItem.pszText = CellText.data();
      ::SendMessageW(W, LVM_SETITEMTEXTW, static_cast<WPARAM>(Index), reinterpret_cast<LPARAM>(&SubItem));
    }
    ++Index;
  }
  // Back to the row that was on top, as far as there are rows.
  if (Top > 0 && Index > 0) {
    RECT First{};
    First.left = LVIR_BOUNDS;
    if (::SendMessageW(W, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&First)))
      ::SendMessageW(W, LVM_SCROLL, 0, static_cast<LPARAM>(std::min(Top, Index - 1) * (First.bottom - First.top)));
  }
  ::SendMessageW(W, WM_SETREDRAW, TRUE, 0);
  ::InvalidateRect(W, nullptr, TRUE);
}

int TListView::RowCount() const { return static_cast<int>(::SendMessageW(WindowOf(*this), LVM_GETITEMCOUNT, 0, 0)); }

std::string TListView::CellText(int Row, int Column) const {
  if (Row < 0 || Row >= RowCount() || Column < 0 || Column >= static_cast<int>(Part->ColumnWidths.size())) return {};
  wchar_t Buffer[512] = {};
  LVITEMW Item{};
  Item.iSubItem = Column;
  Item.pszText = Buffer;
  Item.cchTextMax = static_cast<int>(std::size(Buffer));
  const auto Length = static_cast<std::size_t>(
      ::SendMessageW(WindowOf(*this), LVM_GETITEMTEXTW, static_cast<WPARAM>(Row), reinterpret_cast<LPARAM>(&Item)));
  return win32::Narrow(std::wstring_view(Buffer, Length), win32::CodePage1251);
}

// --- TTimer: a system timer of the owner's window, its id being the address of the timer's part

TTimer::TTimer(TControl* Owner) : Part(std::make_unique<TNativeTimer>(TNativeTimer{Owner->TopLevel(), this})) {}

TTimer::~TTimer() { SetEnabled(false); }

bool TTimer::Enabled() const { return Part->On; }

void TTimer::SetEnabled(bool Enable) {
  const HWND W = WindowOf(*Part->Owner);
  const auto Id = reinterpret_cast<UINT_PTR>(Part.get());
  if (Enable && !Part->On) ::SetTimer(W, Id, IntervalMs, nullptr);
  if (!Enable && Part->On) ::KillTimer(W, Id);
  Part->On = Enable;
}

void TTimer::SetInterval(uint32_t Ms) {
  IntervalMs = Ms;
  if (Part->On) ::SetTimer(WindowOf(*Part->Owner), reinterpret_cast<UINT_PTR>(Part.get()), IntervalMs, nullptr);
}

void TNativeTimer::Tick() {
  if (On && Timer->OnTimer) RunEventHandler(Owner, Timer->OnTimer);
}
