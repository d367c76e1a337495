// A worksheet read as the file holds it, row by row, without keeping the sheet in memory: the preview, the
// column type inference and the import of a workbook opened with TXlsFile::VirtualMode read through this.
#pragma once

#include <exception>
#include <vector>

#include "VirtualReading.h"
#include "XlsFile.h"

namespace xlimport {

// Gathers the cells of a sheet whose rows are stored in ascending order (TXlsFile::SheetRowsAscending) into
// whole rows: a row is complete when a cell of a later row comes or the sheet ends. Only the cells of the
// wanted columns are kept; a cell met twice keeps its last value, as the loaded sheet does. Row records only
// count towards the sheet's row count: a binary workbook stores the row records of a block before its cells.
class TSheetRowReader : public tabulix::IVirtualCellReader {
 public:
  // wantedColumns: 1-based worksheet columns; their order gives the slots of Value and XF.
  explicit TSheetRowReader(const std::vector<int>& wantedColumns);

  // Reads the sheet from firstRow on (earlier rows are reported by number only, their cells not converted)
  // until its end or until a handler stops. A failure of a handler is thrown from here, after the reading.
  void Read(tabulix::TXlsFile& xls, int sheet, int firstRow);

  // The highest row met so far (a row record or a cell): the sheet's row count once the end was read.
  int HighestRow() const { return highestRow_; }
  // Whether any row record or cell was met.
  bool AnyRow() const { return highestRow_ > 0; }

  // The current row's value of a slot: an empty value when the row has no cell there. During RowComplete.
  const tabulix::TCellValue& Value(int slot) const {
    const auto s = static_cast<size_t>(slot);
    return filledIn_[s] == stamp_ ? values_[s] : empty_;
  }
  int XF(int slot) const;
  // Whether the current row has any cell (of any column), during RowComplete.
  int CellsInRow() const { return cellsInRow_; }

 protected:
  // A row number was met in a row record or a cell. false stops the reading.
  virtual bool RowMet(int /*row*/) { return true; }
  // The first cell of a row after the current one, once the current row is complete. false stops before
  // the cell is taken.
  virtual bool CellRowStarts(int /*row*/) { return true; }
  // The cells of a row are complete. false stops the reading.
  virtual bool RowComplete(int row) = 0;

 private:
  bool ReadCell(const tabulix::TVirtualCell& cell) override;
  bool ReadRow(int sheet, int row) override;
  // Runs a handler; a failure is kept for Read and stops the reading.
  template <typename Handler>
  bool Guarded(Handler&& handler);

  std::vector<int> slotOfColumn_;  // by 1-based column; -1: not wanted
  std::vector<tabulix::TCellValue> values_;
  std::vector<int> xfs_;
  std::vector<unsigned> filledIn_;  // the row stamp of the row a slot was last filled in
  std::vector<char> formulaParts_;  // whether a slot's value has a formula result or span
  tabulix::TCellValue empty_;
  unsigned stamp_ = 1;
  int currentRow_ = 0;  // the row whose cells are being gathered; 0: none yet
  int lastCellRow_ = 0;
  int cellsInRow_ = 0;
  int highestRow_ = 0;
  bool stopped_ = false;
  std::exception_ptr failure_;
};

}  // namespace xlimport
