// The controls over Qt Widgets: each control's widget is a child of its parent control's widget,
// so Qt's own layout, focus chain and painting see the window as they would see any other. The list
// view's rows live in a model of their own (list_model.h) and are painted by cell_painter.h.
#include "platform/gui/controls.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>
#include <utility>

#include "platform/gui/application.h"
#include "platform/gui/qt/cell_painter.h"
#include "platform/gui/qt/list_model.h"
#include "platform/gui/qt/native.h"
#include "platform/gui/qt/parts.h"

namespace {
// The widget that a new control's widget is a child of (none: a top-level window).
QWidget* WidgetOf(const TControl* Parent) { return Parent ? QtWidget(*Parent) : nullptr; }

// Makes the part of a control whose widget is Widget.
template <typename TWidget>
std::unique_ptr<TNativeControl> PartOf(TWidget* Widget) {
  auto Part = std::make_unique<TNativeControl>();
  Part->Widget = Widget;
  return Part;
}

TListItemsModel& ItemsOf(const TListView& List) { return *static_cast<TListItemsModel*>(QtListView(List)->model()); }
}  // namespace

// --- native.h

QWidget* QtWidget(const TControl& Control) { return Control.Native().Widget; }
QPushButton* QtButton(const TButton& Button) { return static_cast<QPushButton*>(QtWidget(Button)); }
QLineEdit* QtEdit(const TEdit& Edit) { return static_cast<QLineEdit*>(QtWidget(Edit)); }
QTreeView* QtListView(const TListView& List) { return static_cast<QTreeView*>(QtWidget(List)); }

QRect FitOnScreen(const QRect& Frame, const QRect& Available) {
  if (Available.isEmpty()) return Frame;
  const int Width = std::min(Frame.width(), Available.width());
  const int Height = std::min(Frame.height(), Available.height());
  const int X = std::clamp(Frame.x(), Available.x(), Available.x() + Available.width() - Width);
  const int Y = std::clamp(Frame.y(), Available.y(), Available.y() + Available.height() - Height);
  return {X, Y, Width, Height};
}

// --- TControl

TControl::TControl(TControl* Parent) : ParentControl(Parent) {
  if (Parent) Parent->Children.emplace_back(this);
}

TControl::~TControl() {
  // The child objects first: each deletes its own widget while this one's is still there.
  Children.clear();
  if (Part) delete Part->Widget;
}

void TControl::SetBounds(int Left, int Top, int Width, int Height) {
  Part->Widget->setGeometry(Left, Top, Width, Height);
}

void TControl::SetEnabled(bool On) { Part->Widget->setEnabled(On); }

bool TControl::Enabled() const { return Part->Widget->isEnabled(); }

void TControl::SetTabOrder(TControl* First, TControl* Second) {
  QWidget::setTabOrder(QtWidget(*First), QtWidget(*Second));
}

// --- TForm

TForm::TForm() : TControl(nullptr) {
  Part = PartOf(new QWidget);
  QWidget* Window = Part->Widget;
  Window->setAutoFillBackground(true);
  QPalette Colours = Window->palette();
  Colours.setColor(QPalette::Window, Colours.color(QPalette::Button));  // the button-face colour
  Window->setPalette(Colours);
  Window->setFont(QFont("Tahoma", 8));
}

TForm::~TForm() = default;

void TForm::SetAnsiCaption(std::string_view Ansi) { Part->Widget->setWindowTitle(FromAnsi(Ansi)); }

void TForm::SetPlacement(int Left, int Top, int ClientWidth, int ClientHeight) {
  QWidget* Window = Part->Widget;
  // The frame's own margins (none yet on most platforms before the window is first shown).
  const QRect Outer = Window->frameGeometry(), Inner = Window->geometry();
  const QMargins Frame(Inner.left() - Outer.left(), Inner.top() - Outer.top(), Outer.right() - Inner.right(),
                       Outer.bottom() - Inner.bottom());
  const QRect Wanted(Left, Top, ClientWidth + Frame.left() + Frame.right(),
                     ClientHeight + Frame.top() + Frame.bottom());
  // On a small screen, or one scaled up (1600 pixels at 1.5 are 1067 of the window's), the place
  // asked for may lie partly off the screen: the window is brought onto the one at its corner.
  QRect Placed = Wanted;
  const QScreen* Shows = QGuiApplication::screenAt(QPoint(Left, Top));
  if (!Shows) Shows = QGuiApplication::primaryScreen();
  if (Shows) Placed = FitOnScreen(Wanted, Shows->availableGeometry());
  Window->resize(Placed.width() - Frame.left() - Frame.right(), Placed.height() - Frame.top() - Frame.bottom());
  Window->move(Placed.topLeft());  // for a top-level window this places the outer frame
}

void TForm::ArrangeAboveStrip(TControl* Fill, TControl* Strip, int StripHeight) {
  auto* Layout = new QVBoxLayout(Part->Widget);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->setSpacing(0);
  Layout->addWidget(QtWidget(*Fill), 1);
  Layout->addWidget(QtWidget(*Strip));
  QtWidget(*Strip)->setFixedHeight(StripHeight);
}

// --- TPanel, TButton, TEdit

TPanel::TPanel(TControl* Parent) : TControl(Parent) {
  auto* Frame = new QFrame(WidgetOf(Parent));
  Frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Part = PartOf(Frame);
}

TButton::TButton(TControl* Parent) : TControl(Parent) {
  auto* Button = new QPushButton(WidgetOf(Parent));
  Part = PartOf(Button);
  QObject::connect(Button, &QPushButton::clicked, [this] {
    if (OnClick) RunEventHandler(this, OnClick);
  });
}

void TButton::SetAnsiCaption(std::string_view Ansi) {
  Caption = Ansi;
  QtButton(*this)->setText(FromAnsi(Ansi));
}

TEdit::TEdit(TControl* Parent) : TControl(Parent) {
  auto* Edit = new QLineEdit(WidgetOf(Parent));
  // Qt's own default is 32,767 characters; the name box sets no limit of its own.
  Edit->setMaxLength(std::numeric_limits<int>::max());
  Part = PartOf(Edit);
}

std::string TEdit::AnsiText() const { return ToAnsi(QtEdit(*this)->text()); }

void TEdit::SetAnsiText(std::string_view Ansi) { QtEdit(*this)->setText(FromAnsi(Ansi)); }

// --- TListView

TListView::TListView(TControl* Parent) : TControl(Parent) {
  auto* View = new QTreeView(WidgetOf(Parent));
  View->setModel(new TListItemsModel(View));
  View->setItemDelegate(new TCellPainter(View));
  View->setRootIsDecorated(false);
  View->setUniformRowHeights(true);
  View->setItemsExpandable(false);
  View->setAllColumnsShowFocus(true);
  View->setSelectionBehavior(QAbstractItemView::SelectRows);
  View->header()->setStretchLastSection(false);
  View->header()->setSectionsMovable(false);
  View->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  Part = PartOf(View);
}

void TListView::AddColumn(std::string_view Caption, int Width) {
  TListItemsModel& Items = ItemsOf(*this);
  Items.AddCaption(FromAnsi(Caption));
  QtListView(*this)->setColumnWidth(Items.columnCount({}) - 1, Width);
}

void TListView::Clear() { ItemsOf(*this).Replace({}); }

void TListView::ReplaceRows(TListRows Rows) {
  // Every row is new, as if the list had been emptied and filled again: no selection survives.
  QtListView(*this)->selectionModel()->clear();
  ItemsOf(*this).Replace(std::move(Rows));
}

int TListView::RowCount() const { return ItemsOf(*this).rowCount({}); }

std::string TListView::CellText(int Row, int Column) const { return ItemsOf(*this).AnsiCell(Row, Column); }

// --- TTimer

TTimer::TTimer(TControl* Owner) : Part(std::make_unique<TNativeTimer>()) {
  auto* Ticker = new QTimer(QtWidget(*Owner));
  Part->Ticker = Ticker;
  Ticker->setInterval(static_cast<int>(IntervalMs));
  Ticker->setTimerType(Qt::PreciseTimer);
  QObject::connect(Ticker, &QTimer::timeout, [this, Owner] {
    if (OnTimer) RunEventHandler(Owner, OnTimer);
  });
}

TTimer::~TTimer() { delete Part->Ticker; }

bool TTimer::Enabled() const { return Part->Ticker && Part->Ticker->isActive(); }

void TTimer::SetEnabled(bool On) {
  if (!Part->Ticker) return;
  if (On && !Part->Ticker->isActive()) Part->Ticker->start();
  if (!On) Part->Ticker->stop();
}

void TTimer::SetInterval(uint32_t Ms) {
  IntervalMs = Ms;
  if (Part->Ticker) Part->Ticker->setInterval(static_cast<int>(Ms));
}
