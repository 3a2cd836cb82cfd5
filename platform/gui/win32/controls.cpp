// The controls over Win32. Every control's window keeps a pointer to its part (TNativeControl, in
// GWLP_USERDATA), so that the program's own window classes hand their messages to it and a parent
// hands a child's notifications (WM_COMMAND) to the child.
#include "platform/gui/controls.h"

#include <algorithm>
#include <utility>

#include "platform/gui/application.h"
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

// Tahoma 8 points at the screen's resolution, made once.
HFONT FormFont() {
  static const HFONT Font = [] {
    const HDC Screen = ::GetDC(nullptr);
    const int Height = -::MulDiv(8, ::GetDeviceCaps(Screen, LOGPIXELSY), 72);
    ::ReleaseDC(nullptr, Screen);
    return ::CreateFontW(Height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                         CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Tahoma");
  }();
  return Font;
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
  Class.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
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
  ::SendMessageW(W, WM_SETFONT, reinterpret_cast<WPARAM>(FormFont()), FALSE);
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
  ::MoveWindow(WindowOf(*this), Left, Top, Width, Height, TRUE);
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
  Form->OnMessage = [Self](unsigned Message, uintptr_t WParam, intptr_t, intptr_t& Result) {
    switch (Message) {
      case WM_SIZE:
        if (Self->OnResize) Self->OnResize();
        return false;
      case WM_TIMER:
        reinterpret_cast<TNativeTimer*>(WParam)->Tick();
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
  RECT Outer{0, 0, ClientWidth, ClientHeight};
  ::AdjustWindowRectEx(&Outer, static_cast<DWORD>(::GetWindowLongPtrW(W, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(::GetWindowLongPtrW(W, GWL_EXSTYLE)));
  // On a small screen the place asked for may lie partly off it: the frame is cut to the work area
  // of the monitor at its corner (the screen less the taskbar) where it is larger, then moved onto
  // it by as little as it takes. A frame that fits is left as it is, to the pixel.
  int Width = Outer.right - Outer.left, Height = Outer.bottom - Outer.top;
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
  Part->OnResize = [W, Fill, Strip, StripHeight] {
    RECT Client{};
    ::GetClientRect(W, &Client);
    const int Width = Client.right - Client.left;
    const int Height = Client.bottom - Client.top;
    const int FillHeight = std::max(0, Height - StripHeight);
    Fill->SetBounds(0, 0, Width, FillHeight);
    Strip->SetBounds(0, FillHeight, Width, StripHeight);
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
  Column.cx = Width;
  Column.iSubItem = Part->Columns;
  ::SendMessageW(WindowOf(*this), LVM_INSERTCOLUMNW, static_cast<WPARAM>(Part->Columns),
                 reinterpret_cast<LPARAM>(&Column));
  ++Part->Columns;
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
  if (Row < 0 || Row >= RowCount() || Column < 0 || Column >= Part->Columns) return {};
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
