// The controls over Qt Widgets. The list view's rows live in a model that is swapped whole, so a
// refresh of the list costs the main thread a move and a reset, not one widget per cell.
#include "platform/window/controls.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QTimer>

#include <array>
#include <vector>

#include "platform/text.h"

// Text that is all ASCII is the same bytes in Latin-1, so it takes the direct path; any byte of
// 0x80 or more sends the whole text through the code page conversion. For example, "Port 80" goes
// straight through, but one byte 0xE9 anywhere converts the whole string.
QString FromAnsi(std::string_view Ansi) {
  bool Ascii = true;
  for (const char C : Ansi) Ascii = Ascii && static_cast<unsigned char>(C) < 0x80;
  if (Ascii) return QString::fromLatin1(Ansi.data(), static_cast<qsizetype>(Ansi.size()));
  return QString::fromStdString(Utf8FromAnsi(Ansi));
}

// Qt gives UTF-8, which is then brought back to the 8-bit code page.
std::string ToAnsi(const QString& Text) { return AnsiFromUtf8(Text.toStdString()); }

// A flat table: one column per caption, one row per TListRow. Column 0 shows the row's Caption and
// column n shows SubItems[n-1].
class TListItemsModel : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;

  // A valid parent has no children, so the tree view shows no nesting.
  int rowCount(const QModelIndex& Parent) const override { return Parent.isValid() ? 0 : static_cast<int>(Rows.size()); }
  int columnCount(const QModelIndex& Parent) const override { return Parent.isValid() ? 0 : static_cast<int>(Captions.size()); }

  QVariant data(const QModelIndex& Index, int Role) const override {
    // Only display text is given; every other role gets an empty value, so Qt's defaults apply.
    if (Role != Qt::DisplayRole || !Index.isValid()) return {};
    return Cell(Index.row(), Index.column());
  }

  QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override {
    if (Orientation != Qt::Horizontal || Section < 0 || Section >= static_cast<int>(Captions.size())) return {};
    if (Role == Qt::DisplayRole) return Captions[static_cast<size_t>(Section)];
    if (Role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
  }

  QString Cell(int Row, int Column) const {
    // A row or column out of range yields an empty string rather than failing. For example, with
    // one sub-item, Column 1 shows SubItems[0] and Column 3 is empty.
    if (Row < 0 || Row >= static_cast<int>(Rows.size()) || Column < 0) return {};
    const TListRow& R = Rows[static_cast<size_t>(Row)];
    if (Column == 0) return FromAnsi(R.Caption);
    const auto Sub = static_cast<size_t>(Column - 1);
    return Sub < R.SubItems.size() ? FromAnsi(R.SubItems[Sub]) : QString();
  }

  void AddCaption(const QString& Caption) {
    // The begin and end calls tell the view that one column is added at the end, so the view and
    // its header grow with it.
    beginInsertColumns({}, static_cast<int>(Captions.size()), static_cast<int>(Captions.size()));
    Captions.push_back(Caption);
    endInsertColumns();
  }

  // The swap happens between the begin and end of a reset, so views drop all their indexes. The
  // old rows leave with NewRows when it goes out of scope.
  void Replace(TListRows NewRows) {
    beginResetModel();
    Rows.swap(NewRows);
    endResetModel();
  }

 private:
  std::vector<QString> Captions;
  TListRows Rows;
};

TForm::TForm() {
  setAutoFillBackground(true);
  QPalette Colours = palette();
  // The window background takes the palette's button colour.
  Colours.setColor(QPalette::Window, Colours.color(QPalette::Button));  // the button-face colour
  setPalette(Colours);
  setFont(QFont("Tahoma", 8));
}

void TForm::SetCaption(std::string_view Ansi) { setWindowTitle(FromAnsi(Ansi)); }

void TForm::SetPlacement(int Left, int Top, int ClientWidth, int ClientHeight) {
  resize(ClientWidth, ClientHeight);
  // Resizing first and then moving sets the client size and the frame position separately.
  move(Left, Top);  // for a top-level window this places the outer frame
}

TPanel::TPanel(QWidget* Parent) : QFrame(Parent) { setFrameStyle(QFrame::Panel | QFrame::Raised); }

TButton::TButton(QWidget* Parent) : QPushButton(Parent) {
  // A click with no OnClick set does nothing.
  QObject::connect(this, &QPushButton::clicked, [this] {
    if (OnClick) OnClick();
  });
}

std::string TButton::Caption() const { return ToAnsi(text()); }

void TButton::SetCaption(std::string_view Ansi) { setText(FromAnsi(Ansi)); }

TEdit::TEdit(QWidget* Parent) : QLineEdit(Parent) {}

std::string TEdit::Text() const { return ToAnsi(text()); }

void TEdit::SetText(std::string_view Ansi) { setText(FromAnsi(Ansi)); }

// The model has this view as its Qt parent, so it is deleted together with the view.
TListView::TListView(QWidget* Parent) : QTreeView(Parent), Items(new TListItemsModel(this)) {
  setModel(Items);
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setItemsExpandable(false);
  setAllColumnsShowFocus(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  header()->setStretchLastSection(false);
  header()->setSectionsMovable(false);
  header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void TListView::AddColumn(std::string_view Caption, int Width) {
  Items->AddCaption(FromAnsi(Caption));
  // The new column is the last one, so its index is the column count minus one.
  setColumnWidth(Items->columnCount({}) - 1, Width);
}

// Clear is a replace with no rows, with the same reset notification.
void TListView::Clear() { Items->Replace({}); }

void TListView::ReplaceRows(TListRows Rows) { Items->Replace(std::move(Rows)); }

int TListView::RowCount() const { return Items->rowCount({}); }

QString TListView::CellText(int Row, int Column) const { return Items->Cell(Row, Column); }

TTimer::TTimer(QObject* Owner) : Ticker(new QTimer(Owner)) {
  Ticker->setInterval(static_cast<int>(IntervalMs));
  // A precise timer keeps Qt from coarsening the interval.
  Ticker->setTimerType(Qt::PreciseTimer);
  QObject::connect(Ticker, &QTimer::timeout, [this] {
    if (OnTimer) OnTimer();
  });
}

bool TTimer::Enabled() const { return Ticker->isActive(); }

void TTimer::SetEnabled(bool On) {
  // Enabling a timer that is already running does not restart it, so its current period is kept.
  if (On && !Ticker->isActive()) Ticker->start();
  if (!On) Ticker->stop();
}

void TTimer::SetInterval(uint32_t Ms) {
  IntervalMs = Ms;
  Ticker->setInterval(static_cast<int>(Ms));
}
