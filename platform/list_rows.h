// The rows of a report-style list, as plain texts in the program's 8-bit code page: what a
// background thread computes and hands to the window's thread.
#ifndef PLATFORM_LIST_ROWS_H
#define PLATFORM_LIST_ROWS_H

#include <string>
#include <vector>

struct TListRow {
  std::string Caption;                // the first column
  std::vector<std::string> SubItems;  // the further columns, in column order
};

using TListRows = std::vector<TListRow>;

#endif
