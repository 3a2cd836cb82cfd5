// The cells painted from cached glyphs, so that a refresh of a full list five times a second
// costs the main thread well under a millisecond.
#include "platform/gui/qt/cell_painter.h"

#include <QPainter>
#include <QStyle>

// Falls back to the base delegate's own painting when the font has no raw form or a character has
// no glyph; otherwise it fills the highlight for a selected row, then draws the cached run from
// the left edge plus TextMargin.
void TCellPainter::paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
  const QString Text = Index.data(Qt::DisplayRole).toString();
  // The text gets the cell's width less a margin on each side: a 100-pixel cell with a margin of 3
  // leaves 94.
  if (!Prepare(Option) || !Layout(Text, Option.rect.width() - 2 * TextMargin)) {
    QStyledItemDelegate::paint(Painter, Option, Index);
    return;
  }
  const QPalette::ColorGroup Group = !(Option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                     : (Option.state & QStyle::State_Active) ? QPalette::Normal
                                                                             : QPalette::Inactive;
  const bool Selected = Option.state & QStyle::State_Selected;
  if (Selected) Painter->fillRect(Option.rect, Option.palette.brush(Group, QPalette::Highlight));
  // The run is empty only for an empty text, as Elide always leaves at least the ellipsis.
  if (Run.glyphIndexes().isEmpty()) return;
  const QFontMetrics& Metrics = Option.fontMetrics;
  // Centres the font's line height in the cell: top 40, height 20, font height 14 and ascent 11
  // give a baseline of 40 + 3 + 11 = 54.
  const int Baseline = Option.rect.top() + (Option.rect.height() - Metrics.height()) / 2 + Metrics.ascent();
  Painter->setPen(Option.palette.color(Group, Selected ? QPalette::HighlightedText : QPalette::Text));
  Painter->drawGlyphRun(QPointF(Option.rect.left() + TextMargin, Baseline), Run);
}

bool TCellPainter::Prepare(const QStyleOptionViewItem& Option) const {
  // Glyph indexes and advances belong to one raw font, so a change of font empties the glyph
  // cache.
  if (Raw.isValid() && Option.font == CachedFont) return true;
  CachedFont = Option.font;
  Raw = QRawFont::fromFont(CachedFont);
  Glyphs.clear();
  const QStyle* Style = Option.widget ? Option.widget->style() : nullptr;
  // The style's focus frame margin plus one, or 3 when the cell has no widget to ask.
  TextMargin = Style ? Style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, Option.widget) + 1 : 3;
  Run.setRawFont(Raw);
  return Raw.isValid();
}

bool TCellPainter::Lookup(QChar Char, TGlyph& Glyph) const {
  // A character the font lacks is cached with index 0, so it is looked up in the font once and
  // answers false every time after.
  const auto Found = Glyphs.constFind(Char.unicode());
  if (Found != Glyphs.constEnd()) {
    Glyph = *Found;
    return Glyph.Index != 0;
  }
  const QList<quint32> CharGlyphs = Raw.glyphIndexesForString(QString(Char));
  // A character that maps to anything but exactly one glyph counts as missing.
  const quint32 Index = CharGlyphs.size() == 1 ? CharGlyphs[0] : 0;
  const QList<QPointF> Advances = Raw.advancesForGlyphIndexes(QList<quint32>{Index});
  Glyph = {Index, Advances.isEmpty() ? 0.0 : Advances[0].x()};
  Glyphs.insert(Char.unicode(), Glyph);
  return Index != 0;
}

bool TCellPainter::Layout(const QString& Text, int Width) const {
  Indexes.clear();
  Positions.clear();
  qreal X = 0;
  for (const QChar Char : Text) {
    TGlyph Glyph{};
    // One missing character sends the whole text to the base delegate's painting.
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

bool TCellPainter::Elide(int Width) const {
  TGlyph Ellipsis{};
  if (!Lookup(QChar(0x2026), Ellipsis)) return false;
  // Width 50, ellipsis advance 6, glyphs at 0, 10, 20, 30, 40, 50: the glyph at 50 goes (56 > 50),
  // the one at 40 stays (46), and the ellipsis replaces it.
  while (!Indexes.isEmpty() && Positions.back().x() + Ellipsis.Advance > Width) {
    Indexes.pop_back();
    Positions.pop_back();
  }
  // The last glyph left starts where the ellipsis fits: the ellipsis takes its place.
  if (Indexes.isEmpty()) {
    // When no glyph is left, the ellipsis alone is drawn at x 0, whatever Width is.
    Indexes.push_back(Ellipsis.Index);
    Positions.push_back(QPointF(0, 0));
  } else {
    Indexes.back() = Ellipsis.Index;
  }
  return true;
}
