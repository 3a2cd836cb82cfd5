// The painter of a list view's cells: each cell's text as one run of glyphs looked up once per
// character. The list's texts are short texts in the 8-bit code page that need no shaping, and
// laying each cell's text out anew on every refresh would be most of what a refresh costs the
// window's thread. A text with a character that the font lacks is painted the ordinary way.
#ifndef PLATFORM_GUI_QT_CELL_PAINTER_H
#define PLATFORM_GUI_QT_CELL_PAINTER_H

#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QList>
#include <QPointF>
#include <QRawFont>
#include <QStyledItemDelegate>

class TCellPainter : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;

 private:
  struct TGlyph {
    quint32 Index;
    qreal Advance;
  };

  // Makes the glyph cache fit the cell's font; false if the font has no raw form.
  bool Prepare(const QStyleOptionViewItem& Option) const;
  // The glyph of one character; false if the font has none.
  bool Lookup(QChar Char, TGlyph& Glyph) const;
  // Puts Text into Run, cut and ended with an ellipsis where it is wider than Width; false if a
  // character has no glyph.
  bool Layout(const QString& Text, int Width) const;
  // Drops glyphs from the end until an ellipsis fits after them within Width.
  bool Elide(int Width) const;

  // The cache and the run being built; the view paints on the main thread only.
  mutable QFont CachedFont;
  mutable QRawFont Raw;
  mutable QHash<char16_t, TGlyph> Glyphs;
  mutable int TextMargin = 3;
  mutable QList<quint32> Indexes;
  mutable QList<QPointF> Positions;
  mutable QGlyphRun Run;
};

#endif
