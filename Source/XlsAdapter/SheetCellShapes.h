// What a quick scan of a sheet learned about the values of its cells, column by column, without converting
// them: enough to choose a column type, and the same as converting every cell would show.
#pragma once

#include <cstdint>
#include <vector>

namespace tabulix {

struct TColumnCellShapes {
  // The value kinds met in the column (1-based rows first..last of the scan). Empty cells and errors count
  // as nothing.
  bool Text = false;     // a shared string, an inline string or a text value
  bool Boolean = false;  // TRUE or FALSE
  // A number with cell format XF, and whether it was a whole number within +-2^53 (exact in a double).
  struct TNumbers {
    int XF = 0;
    bool Whole = false;
    bool Other = false;
  };
  std::vector<TNumbers> Numbers;  // one entry per format met; few in practice

  void AddNumber(int xf, bool whole) {
    for (TNumbers& numbers : Numbers) {
      if (numbers.XF == xf) {
        // Without a branch: whole and other numbers often alternate within a column.
        numbers.Whole |= whole;
        numbers.Other |= !whole;
        return;
      }
    }
    Numbers.push_back(TNumbers{xf, whole, !whole});
  }
};

struct TSheetCellShapes {
  std::vector<TColumnCellShapes> Columns;  // by 0-based column; columns beyond the end have no values

  TColumnCellShapes& Column(int column) {
    if (static_cast<size_t>(column) >= Columns.size()) Columns.resize(static_cast<size_t>(column) + 1);
    return Columns[static_cast<size_t>(column)];
  }
};

// The shapes of rows FirstRow..EndRow (1-based; EndRow 0: to the sheet's end), asked for along with the
// row-order scan (TXlsFile::SheetRowsAscending), which then reads the sheet once for both.
struct TSheetCellShapesRequest {
  int FirstRow = 1;
  int EndRow = 0;
  TSheetCellShapes Shapes;
  bool Known = false;  // set when the scan could tell; Shapes is not to be used otherwise
};

}  // namespace tabulix
