// The rows of a list view as a Qt model: a whole pass's rows taken at once, kept in the 8-bit code
// page and turned into Qt strings only for the cells that are painted. Main thread only.
#ifndef PLATFORM_GUI_QT_LIST_MODEL_H
#define PLATFORM_GUI_QT_LIST_MODEL_H

#include <QAbstractTableModel>
#include <QString>
#include <string>
#include <vector>

#include "platform/list_rows.h"

class TListItemsModel : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;

  int rowCount(const QModelIndex& Parent) const override;
  int columnCount(const QModelIndex& Parent) const override;
  QVariant data(const QModelIndex& Index, int Role) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;

  // The text of one cell, column 0 being the caption; empty outside the rows.
  QString Cell(int Row, int Column) const;
  // The same text in the 8-bit code page, as the row holds it.
  const std::string& AnsiCell(int Row, int Column) const;
  void AddCaption(const QString& Caption);
  // Takes NewRows in place of the rows: the rows both have are overwritten and reported changed,
  // and only the difference in number is removed or inserted at the end. A reset would make the
  // view lay out every row and repaint its scroll bars anew on every refresh.
  void Replace(TListRows NewRows);

 private:
  std::vector<QString> Captions;
  TListRows Rows;
};

#endif
