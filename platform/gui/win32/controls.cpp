// The controls over Win32. Every control's window keeps a pointer to its TControl (in
// GWLP_USERDATA), so that the program's own window classes hand their messages to it and a parent
// hands a child's notifications (WM_COMMAND) to the child. Calls from other threads wait in one
// queue; a posted message tells the window's thread to run them.
#include "platform/gui/controls.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/gui/application.h"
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
constexpr UINT RunQueuedMessage = WM_APP + 1;

HINSTANCE Instance() { return ::GetModuleHandleW(nullptr); }

TControl* ControlOf(HWND Window) {
  return Window ? reinterpret_cast<TControl*>(::GetWindowLongPtrW(Window, GWLP_USERDATA)) : nullptr;
}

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
  if (TControl* Control = ControlOf(Window)) {
    if (Message == WM_COMMAND && LParam != 0) {
      if (TControl* Child = ControlOf(reinterpret_cast<HWND>(LParam))) Child->Command(HIWORD(WParam));
      return 0;
    }
    intptr_t Result = 0;
    if (Control->HandleMessage(Message, WParam, LParam, Result)) return Result;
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

// Calls from other threads, each for the top-level window it was made for.
struct TQueued {
  HWND Window;
  TControl* Context;
  std::function<void()> Call;
};
std::mutex QueueLock;
std::deque<TQueued>& Queue() {
  static std::deque<TQueued> Calls;  // guarded by QueueLock
  return Calls;
}

void RunQueued(HWND Window) {
  for (;;) {
    TQueued Next;
    {
      std::lock_guard<std::mutex> Guard(QueueLock);
      const auto Found =
          std::find_if(Queue().begin(), Queue().end(), [Window](const TQueued& Q) { return Q.Window == Window; });
      if (Found == Queue().end()) return;
      Next = std::move(*Found);
      Queue().erase(Found);
    }
    RunEventHandler(Next.Context, Next.Call);
  }
}

void DropQueued(HWND Window) {
  std::lock_guard<std::mutex> Guard(QueueLock);
  Queue().erase(
      std::remove_if(Queue().begin(), Queue().end(), [Window](const TQueued& Q) { return Q.Window == Window; }),
      Queue().end());
}

HWND MainWindow = nullptr;  // main thread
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

void RunMessageLoop(void* Main) {
  MainWindow = static_cast<HWND>(Main);
  ::ShowWindow(MainWindow, SW_SHOWNORMAL);
  ::UpdateWindow(MainWindow);
  MSG Message;
  while (::GetMessageW(&Message, nullptr, 0, 0) > 0) {
    // Tab and Shift+Tab move between the controls, as in a dialog.
    if (::IsWindow(MainWindow) && ::IsDialogMessageW(MainWindow, &Message)) continue;
    ::TranslateMessage(&Message);
    ::DispatchMessageW(&Message);
  }
  MainWindow = nullptr;
}
}  // namespace win32window

// --- application.h: the part that needs the window's handle

void RunOnMainThread(TControl* Context, std::function<void()> Call) {
  const HWND Window = static_cast<HWND>(Context->TopLevel()->Handle());
  {
    std::lock_guard<std::mutex> Guard(QueueLock);
    Queue().push_back({Window, Context, std::move(Call)});
  }
  ::PostMessageW(Window, RunQueuedMessage, 0, 0);
}

// --- TControl

TControl::TControl(TControl* Parent) : ParentControl(Parent) {
  if (Parent) Parent->Children.emplace_back(this);
}

TControl::~TControl() {
  const HWND W = static_cast<HWND>(Window);
  if (W && ::IsWindow(W)) {
    ::SetWindowLongPtrW(W, GWLP_USERDATA, 0);  // no message reaches the object being destroyed
    ::DestroyWindow(W);
  }
  // The child windows went with this one; the child objects go now.
  Children.clear();
}

void TControl::Create(const wchar_t* ClassName, uint32_t Style, uint32_t ExStyle) {
  static const bool Registered = [] {
    RegisterProgramClass(FormClass);
    RegisterProgramClass(PanelClass);
    return true;
  }();
  (void)Registered;
  const HWND ParentWindow = ParentControl ? static_cast<HWND>(ParentControl->Handle()) : nullptr;
  const DWORD ChildStyle = ParentControl ? WS_CHILD | WS_VISIBLE : 0;
  const HWND W = ::CreateWindowExW(ExStyle, ClassName, L"", Style | ChildStyle, 0, 0, 0, 0, ParentWindow, nullptr,
                                   Instance(), this);
  Window = W;
  if (W == nullptr) return;
  ::SetWindowLongPtrW(W, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  ::SendMessageW(W, WM_SETFONT, reinterpret_cast<WPARAM>(FormFont()), FALSE);
}

TControl* TControl::TopLevel() {
  TControl* Top = this;
  while (Top->ParentControl) Top = Top->ParentControl;
  return Top;
}

void TControl::setGeometry(int Left, int Top, int Width, int Height) {
  ::MoveWindow(static_cast<HWND>(Window), Left, Top, Width, Height, TRUE);
}

void TControl::setEnabled(bool On) { ::EnableWindow(static_cast<HWND>(Window), On ? TRUE : FALSE); }

bool TControl::isEnabled() const { return ::IsWindowEnabled(static_cast<HWND>(Window)) != FALSE; }

void TControl::setTabOrder(TControl* First, TControl* Second) {
  ::SetWindowPos(static_cast<HWND>(Second->Window), static_cast<HWND>(First->Window), 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

bool TControl::HandleMessage(unsigned, uintptr_t, intptr_t, intptr_t&) { return false; }

void TControl::Command(unsigned) {}

// --- TForm

TForm::TForm() : TControl(nullptr) { Create(FormClass, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, WS_EX_CONTROLPARENT); }

TForm::~TForm() { DropQueued(static_cast<HWND>(Handle())); }

void TForm::SetAnsiCaption(std::string_view Ansi) { ::SetWindowTextW(static_cast<HWND>(Handle()), Wide(Ansi).c_str()); }

void TForm::SetPlacement(int Left, int Top, int ClientWidth, int ClientHeight) {
  const HWND W = static_cast<HWND>(Handle());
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
  FillControl = Fill;
  StripControl = Strip;
  StripHigh = StripHeight;
  Arrange();
}

void TForm::Arrange() {
  if (!FillControl || !StripControl) return;
  RECT Client{};
  ::GetClientRect(static_cast<HWND>(Handle()), &Client);
  const int Width = Client.right - Client.left;
  const int Height = Client.bottom - Client.top;
  const int FillHeight = std::max(0, Height - StripHigh);
  FillControl->setGeometry(0, 0, Width, FillHeight);
  StripControl->setGeometry(0, FillHeight, Width, StripHigh);
}

bool TForm::HandleMessage(unsigned Message, uintptr_t WParam, intptr_t, intptr_t& Result) {
  switch (Message) {
    case WM_SIZE:
      Arrange();
      return false;
    case WM_TIMER:
      reinterpret_cast<TTimer*>(WParam)->Tick();
      Result = 0;
      return true;
    case RunQueuedMessage:
      RunQueued(static_cast<HWND>(Handle()));
      Result = 0;
      return true;
    case WM_DESTROY:
      if (static_cast<HWND>(Handle()) == MainWindow) ::PostQuitMessage(0);
      return false;
    default:
      return false;
  }
}

// --- TPanel, TButton, TEdit

TPanel::TPanel(TControl* Parent) : TControl(Parent) { Create(PanelClass, WS_CLIPSIBLINGS, WS_EX_CONTROLPARENT); }

TButton::TButton(TControl* Parent) : TControl(Parent) { Create(WC_BUTTONW, WS_TABSTOP | BS_PUSHBUTTON, 0); }

void TButton::SetAnsiCaption(std::string_view Ansi) {
  Caption = std::string(Ansi);
  ::SetWindowTextW(static_cast<HWND>(Handle()), Wide(Ansi).c_str());
}

void TButton::Command(unsigned Code) {
  if (Code == BN_CLICKED && OnClick) RunEventHandler(this, OnClick);
}

TEdit::TEdit(TControl* Parent) : TControl(Parent) {
  Create(WC_EDITW, WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE);
  ::SendMessageW(static_cast<HWND>(Handle()), EM_SETLIMITTEXT, 0, 0);  // 0: as much as the control holds
}

std::string TEdit::AnsiText() const {
  const HWND W = static_cast<HWND>(Handle());
  std::wstring Text(static_cast<std::size_t>(::GetWindowTextLengthW(W)) + 1, L'\0');
  Text.resize(static_cast<std::size_t>(::GetWindowTextW(W, Text.data(), static_cast<int>(Text.size()))));
  return win32::Narrow(Text, win32::CodePageAnsi);
}

void TEdit::SetAnsiText(std::string_view Ansi) { ::SetWindowTextW(static_cast<HWND>(Handle()), Wide(Ansi).c_str()); }

// --- TListView

TListView::TListView(TControl* Parent) : TControl(Parent) {
  Create(WC_LISTVIEWW, WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS, WS_EX_CLIENTEDGE);
  ::SendMessageW(static_cast<HWND>(Handle()), LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
}

void TListView::AddColumn(std::string_view Caption, int Width) {
  std::wstring Text = Wide(Caption);
  LVCOLUMNW Column{};
  Column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
  Column.pszText = Text.data();
  Column.cx = Width;
  Column.iSubItem = Columns;
  ::SendMessageW(static_cast<HWND>(Handle()), LVM_INSERTCOLUMNW, static_cast<WPARAM>(Columns),
                 reinterpret_cast<LPARAM>(&Column));
  ++Columns;
}

void TListView::Clear() { ::SendMessageW(static_cast<HWND>(Handle()), LVM_DELETEALLITEMS, 0, 0); }

void TListView::ReplaceRows(TListRows Rows) {
  const HWND W = static_cast<HWND>(Handle());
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

int TListView::RowCount() const {
  return static_cast<int>(::SendMessageW(static_cast<HWND>(Handle()), LVM_GETITEMCOUNT, 0, 0));
}

std::string TListView::CellText(int Row, int Column) const {
  if (Row < 0 || Row >= RowCount() || Column < 0 || Column >= Columns) return {};
  wchar_t Buffer[512] = {};
  LVITEMW Item{};
  Item.iSubItem = Column;
  Item.pszText = Buffer;
  Item.cchTextMax = static_cast<int>(std::size(Buffer));
  const auto Length = static_cast<std::size_t>(::SendMessageW(
      static_cast<HWND>(Handle()), LVM_GETITEMTEXTW, static_cast<WPARAM>(Row), reinterpret_cast<LPARAM>(&Item)));
  return win32::Narrow(std::wstring_view(Buffer, Length), win32::CodePage1251);
}

// --- TTimer: a system timer of the owner's window, its id being the TTimer's address

TTimer::TTimer(TControl* OwnerControl) : Owner(OwnerControl->TopLevel()) {}

TTimer::~TTimer() { SetEnabled(false); }

void TTimer::SetEnabled(bool Enable) {
  const HWND W = static_cast<HWND>(Owner->Handle());
  const auto Id = reinterpret_cast<UINT_PTR>(this);
  if (Enable && !On) ::SetTimer(W, Id, IntervalMs, nullptr);
  if (!Enable && On) ::KillTimer(W, Id);
  On = Enable;
}

void TTimer::SetInterval(uint32_t Ms) {
  IntervalMs = Ms;
  if (On) ::SetTimer(static_cast<HWND>(Owner->Handle()), reinterpret_cast<UINT_PTR>(this), IntervalMs, nullptr);
}

void TTimer::Tick() {
  if (On && OnTimer) RunEventHandler(Owner, OnTimer);
}
