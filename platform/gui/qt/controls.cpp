// The controls over Qt Widgets. The list view's rows live in a model that takes a whole pass's
// rows at once and its cells are painted from cached glyphs, so that a refresh of a full list
// five times a second costs the main thread well under a millisecond.
#include "platform/gui/controls.h"

#include <QAbstractTableModel>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QHash>
#include <QHeaderView>
#include <QPainter>
#include <QRawFont>
#include <QScreen>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

#include "platform/gui/application.h"
#include "platform/text.h"

QString FromAnsi(std::string_view Ansi) {
  bool Ascii = true;
  for (const char C : Ansi) Ascii = Ascii && static_cast<unsigned char>(C) < 0x80;
  if (Ascii) return QString::fromLatin1(Ansi.data(), static_cast<qsizetype>(Ansi.size()));
  return QString::fromStdString(Utf8FromAnsi(Ansi));
}

std::string ToAnsi(const QString& Text) { return AnsiFromUtf8(Text.toStdString()); }

class TListItemsModel : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;

  int rowCount(const QModelIndex& Parent) const override {
    return Parent.isValid() ? 0 : static_cast<int>(Rows.size());
  }
  int columnCount(const QModelIndex& Parent) const override {
    return Parent.isValid() ? 0 : static_cast<int>(Captions.size());
  }

  QVariant data(const QModelIndex& Index, int Role) const override {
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
    if (Row < 0 || Row >= static_cast<int>(Rows.size()) || Column < 0) return {};
    const TListRow& R = Rows[static_cast<size_t>(Row)];
    if (Column == 0) return FromAnsi(R.Caption);
    const auto Sub = static_cast<size_t>(Column - 1);
    return Sub < R.SubItems.size() ? FromAnsi(R.SubItems[Sub]) : QString();
  }

  void AddCaption(const QString& Caption) {
    beginInsertColumns({}, static_cast<int>(Captions.size()), static_cast<int>(Captions.size()));
    Captions.push_back(Caption);
    endInsertColumns();
  }

  // Takes NewRows in place of the rows: the rows both have are overwritten and reported changed,
  // and only the difference in number is removed or inserted at the end. A reset would make the
  // view lay out every row and repaint its scroll bars anew on every refresh.
  void Replace(TListRows NewRows) {
    const int Old = static_cast<int>(Rows.size());
    const int New = static_cast<int>(NewRows.size());
    if (New < Old) {
      beginRemoveRows({}, New, Old - 1);
      Rows.resize(static_cast<size_t>(New));
      endRemoveRows();
    }
    const int Kept = std::min(Old, New);
    for (int Row = 0; Row < Kept; ++Row) std::swap(Rows[static_cast<size_t>(Row)], NewRows[static_cast<size_t>(Row)]);
    if (Kept > 0) emit dataChanged(index(0, 0), index(Kept - 1, columnCount({}) - 1), {Qt::DisplayRole});
    if (New > Old) {
      beginInsertRows({}, Old, New - 1);
      Rows.insert(Rows.end(), std::make_move_iterator(NewRows.begin() + Old), std::make_move_iterator(NewRows.end()));
      endInsertRows();
    }
  }

 private:
  std::vector<QString> Captions;
  TListRows Rows;
};

// Paints a cell's text as one run of glyphs looked up once per character. The list's texts are
// short texts in the 8-bit code page that need no shaping, and laying each cell's text out anew
// on every refresh would be most of what a refresh costs the window's thread. A text with a
// character that the font lacks is painted the ordinary way.
class TCellPainter : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
    const QString Text = Index.data(Qt::DisplayRole).toString();
    if (!Prepare(Option) || !Layout(Text, Option.rect.width() - 2 * TextMargin)) {
      QStyledItemDelegate::paint(Painter, Option, Index);
      return;
    }
    const QPalette::ColorGroup Group = !(Option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (Option.state & QStyle::State_Active) ? QPalette::Normal
                                                                               : QPalette::Inactive;
    const bool Selected = Option.state & QStyle::State_Selected;
    if (Selected) Painter->fillRect(Option.rect, Option.palette.brush(Group, QPalette::Highlight));
    if (Run.glyphIndexes().isEmpty()) return;
    const QFontMetrics& Metrics = Option.fontMetrics;
    const int Baseline = Option.rect.top() + (Option.rect.height() - Metrics.height()) / 2 + Metrics.ascent();
    Painter->setPen(Option.palette.color(Group, Selected ? QPalette::HighlightedText : QPalette::Text));
    Painter->drawGlyphRun(QPointF(Option.rect.left() + TextMargin, Baseline), Run);
  }

 private:
  struct TGlyph {
    quint32 Index;
    qreal Advance;
  };

  // Makes the glyph cache fit the cell's font; false if the font has no raw form.
  bool Prepare(const QStyleOptionViewItem& Option) const {
    if (Raw.isValid() && Option.font == CachedFont) return true;
    CachedFont = Option.font;
    Raw = QRawFont::fromFont(CachedFont);
    Glyphs.clear();
    const QStyle* Style = Option.widget ? Option.widget->style() : nullptr;
    TextMargin = Style ? Style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, Option.widget) + 1 : 3;
    Run.setRawFont(Raw);
    return Raw.isValid();
  }

  // The glyph of one character; false if the font has none.
  bool Lookup(QChar Char, TGlyph& Glyph) const {
    const auto Found = Glyphs.constFind(Char.unicode());
    if (Found != Glyphs.constEnd()) {
      Glyph = *Found;
      return Glyph.Index != 0;
    }
    const QList<quint32> CharGlyphs = Raw.glyphIndexesForString(QString(Char));
    const quint32 Index = CharGlyphs.size() == 1 ? CharGlyphs[0] : 0;
    const QList<QPointF> Advances = Raw.advancesForGlyphIndexes(QList<quint32>{Index});
    Glyph = {Index, Advances.isEmpty() ? 0.0 : Advances[0].x()};
    Glyphs.insert(Char.unicode(), Glyph);
    return Index != 0;
  }

  // Puts Text into Run, cut and ended with an ellipsis where it is wider than Width; false if a
  // character has no glyph.
  bool Layout(const QString& Text, int Width) const {
    Indexes.clear();
    Positions.clear();
    qreal X = 0;
    for (const QChar Char : Text) {
      TGlyph Glyph{};
      if (!Lookup(Char, Glyph)) return false;
      Indexes.push_back(Glyph.Index);
      Positions.push_back(QPointF(X, 0));
      X += Glyph.Advance;
    }
    if (X > Width && !Elide(Width)) return false;
    Run.setGlyphIndexes(Indexes);
    Run.setPositions(Positions);
    return true;
  }

  // Drops glyphs from the end until an ellipsis fits after them within Width.
  bool Elide(int Width) const {
    TGlyph Ellipsis{};
    if (!Lookup(QChar(0x2026), Ellipsis)) return false;
    while (!Indexes.isEmpty() && Positions.back().x() + Ellipsis.Advance > Width) {
      Indexes.pop_back();
      Positions.pop_back();
    }
    // The last glyph left starts where the ellipsis fits: the ellipsis takes its place.
    if (Indexes.isEmpty()) {
      Indexes.push_back(Ellipsis.Index);
      Positions.push_back(QPointF(0, 0));
    } else {
      Indexes.back() = Ellipsis.Index;
    }
    return true;
  }

  // The cache and the run being built; the view paints on the main thread only.
  mutable QFont CachedFont;
  mutable QRawFont Raw;
  mutable QHash<char16_t, TGlyph> Glyphs;
  mutable int TextMargin = 3;
  mutable QList<quint32> Indexes;
  mutable QList<QPointF> Positions;
  mutable QGlyphRun Run;
};

TForm::TForm() {
  setAutoFillBackground(true);
  QPalette Colours = palette();
  Colours.setColor(QPalette::Window, Colours.color(QPalette::Button));  // the button-face colour
  setPalette(Colours);
  setFont(QFont("Tahoma", 8));
}

void TForm::SetAnsiCaption(std::string_view Ansi) { setWindowTitle(FromAnsi(Ansi)); }

void TForm::SetPlacement(int Left, int Top, int ClientWidth, int ClientHeight) {
  // The frame's own margins (none yet on most platforms before the window is first shown).
  const QRect Outer = frameGeometry(), Inner = geometry();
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
  resize(Placed.width() - Frame.left() - Frame.right(), Placed.height() - Frame.top() - Frame.bottom());
  move(Placed.topLeft());  // for a top-level window this places the outer frame
}

QRect FitOnScreen(const QRect& Frame, const QRect& Available) {
  if (Available.isEmpty()) return Frame;
  const int Width = std::min(Frame.width(), Available.width());
  const int Height = std::min(Frame.height(), Available.height());
  const int X = std::clamp(Frame.x(), Available.x(), Available.x() + Available.width() - Width);
  const int Y = std::clamp(Frame.y(), Available.y(), Available.y() + Available.height() - Height);
  return {X, Y, Width, Height};
}

TPanel::TPanel(QWidget* Parent) : QFrame(Parent) { setFrameStyle(QFrame::Panel | QFrame::Raised); }

TButton::TButton(QWidget* Parent) : QPushButton(Parent) {
  QObject::connect(this, &QPushButton::clicked, [this] {
    if (OnClick) RunEventHandler(this, OnClick);
  });
}

void TButton::SetAnsiCaption(std::string_view Ansi) {
  Caption = Ansi;
  setText(FromAnsi(Ansi));
}

TEdit::TEdit(QWidget* Parent) : QLineEdit(Parent) {
  // Qt's own default is 32,767 characters; the name box sets no limit of its own.
  setMaxLength(std::numeric_limits<int>::max());
}

std::string TEdit::AnsiText() const { return ToAnsi(text()); }

void TEdit::SetAnsiText(std::string_view Ansi) { setText(FromAnsi(Ansi)); }

TListView::TListView(QWidget* Parent) : QTreeView(Parent), Items(new TListItemsModel(this)) {
  setModel(Items);
  setItemDelegate(new TCellPainter(this));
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
  setColumnWidth(Items->columnCount({}) - 1, Width);
}

void TListView::Clear() { Items->Replace({}); }

void TListView::ReplaceRows(TListRows Rows) {
  // Every row is new, as if the list had been emptied and filled again: no selection survives.
  selectionModel()->clear();
  Items->Replace(std::move(Rows));
}

int TListView::RowCount() const { return Items->rowCount({}); }

QString TListView::CellText(int Row, int Column) const { return Items->Cell(Row, Column); }

TTimer::TTimer(QObject* Owner) : Ticker(new QTimer(Owner)) {
  Ticker->setInterval(static_cast<int>(IntervalMs));
  Ticker->setTimerType(Qt::PreciseTimer);
  QObject::connect(Ticker, &QTimer::timeout, [this, Owner] {
    if (OnTimer) RunEventHandler(qobject_cast<QWidget*>(Owner), OnTimer);
  });
}

bool TTimer::Enabled() const { return Ticker->isActive(); }

void TTimer::SetEnabled(bool On) {
  if (On && !Ticker->isActive()) Ticker->start();
  if (!On) Ticker->stop();
}

void TTimer::SetInterval(uint32_t Ms) {
  IntervalMs = Ms;
  Ticker->setInterval(static_cast<int>(Ms));
}

void TForm::ArrangeAboveStrip(QWidget* Fill, QWidget* Strip, int StripHeight) {
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->setSpacing(0);
  Layout->addWidget(Fill, 1);
  Layout->addWidget(Strip);
  Strip->setFixedHeight(StripHeight);
}
