// The list view's model: rows swapped in whole passes, reported to the view as changes in place.
#include "platform/gui/qt/list_model.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "platform/gui/qt/parts.h"

namespace {
// Static, so that AnsiCell can return a reference for a cell outside the rows.
const std::string NoText;  // the text outside the rows
}

int TListItemsModel::rowCount(const QModelIndex& Parent) const {
  // A flat table: any valid parent has no rows or columns under it.
  return Parent.isValid() ? 0 : static_cast<int>(Rows.size());
}

int TListItemsModel::columnCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : static_cast<int>(Captions.size());
}

QVariant TListItemsModel::data(const QModelIndex& Index, int Role) const {
  // Only the display role is served; the view takes its defaults for the others.
  if (Role != Qt::DisplayRole || !Index.isValid()) return {};
  return Cell(Index.row(), Index.column());
}

QVariant TListItemsModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Orientation != Qt::Horizontal || Section < 0 || Section >= static_cast<int>(Captions.size())) return {};
  if (Role == Qt::DisplayRole) return Captions[static_cast<size_t>(Section)];
  if (Role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
  return {};
}

QString TListItemsModel::Cell(int Row, int Column) const { return FromAnsi(AnsiCell(Row, Column)); }

const std::string& TListItemsModel::AnsiCell(int Row, int Column) const {
  // A negative column, a row out of range or a column past a row's subitems all give the empty
  // text, so a short row shows blank cells.
  if (Row < 0 || Row >= static_cast<int>(Rows.size()) || Column < 0) return NoText;
  const TListRow& R = Rows[static_cast<size_t>(Row)];
  if (Column == 0) return R.Caption;
  const auto Sub = static_cast<size_t>(Column - 1);
  return Sub < R.SubItems.size() ? R.SubItems[Sub] : NoText;
}

void TListItemsModel::AddCaption(const QString& Caption) {
  // Each caption is appended as a new last column, announced to the view around the insertion.
  beginInsertColumns({}, static_cast<int>(Captions.size()), static_cast<int>(Captions.size()));
  Captions.push_back(Caption);
  endInsertColumns();
}

void TListItemsModel::Replace(TListRows NewRows) {
  const int Old = static_cast<int>(Rows.size());
  const int New = static_cast<int>(NewRows.size());
  // Old 5, New 3: rows 3 and 4 are removed first, then rows 0 to 2 are swapped in and reported
  // changed. Old 2, New 4: rows 0 and 1 are swapped and reported, then rows 2 and 3 are inserted.
  if (New < Old) {
    beginRemoveRows({}, New, Old - 1);
    Rows.resize(static_cast<size_t>(New));
    endRemoveRows();
  }
  const int Kept = std::min(Old, New);
  // A swap rather than a copy; the old rows end up in NewRows and go with it on return.
  for (int Row = 0; Row < Kept; ++Row) std::swap(Rows[static_cast<size_t>(Row)], NewRows[static_cast<size_t>(Row)]);
  // With no kept rows there is no range to report, as index(-1, …) would be invalid.
  if (Kept > 0) emit dataChanged(index(0, 0), index(Kept - 1, columnCount({}) - 1), {Qt::DisplayRole});
  if (New > Old) {
    beginInsertRows({}, Old, New - 1);
    // Only NewRows' tail from Old onwards is moved in; its first Old entries now hold the old
    // rows.
    Rows.insert(Rows.end(), std::make_move_iterator(NewRows.begin() + Old), std::make_move_iterator(NewRows.end()));
    endInsertRows();
  }
}
