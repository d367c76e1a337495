#include "SheetRows.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "Exceptions.h"

namespace xlimport {

namespace {

// Whether the value has a formula result or span: parts that most cells leave empty. All parts are tested
// together, without a branch for each: this runs for every cell read.
bool HasFormulaParts(const tabulix::TCellValue& value) {
  const tabulix::TSingleFormulaValue& result = value.FormulaResult;
  const tabulix::TFormulaSpan& span = value.FormulaSpan;
  const uint64_t parts = static_cast<uint64_t>(result.Kind) | std::bit_cast<uint64_t>(result.Number) |
                         static_cast<uint64_t>(result.Extra) | result.Text.size() |
                         static_cast<uint64_t>(!result.Addresses.empty()) |
                         static_cast<uint32_t>(span.RowsMinusOne) |
                         static_cast<uint32_t>(span.ColumnsMinusOne) | span.NotTopLeft;
  return parts != 0;
}

// to = from, without the work on the parts both leave empty: most cells have neither rich text nor a
// formula. toHasFormulaParts tells whether to has a formula result or span; it is updated. The text keeps
// its buffer.
void CopyValue(tabulix::TCellValue& to, const tabulix::TCellValue& from, bool& toHasFormulaParts) {
  to.Kind = from.Kind;
  to.Number = from.Number;
  to.Text.Value.assign(from.Text.Value);
  if (!from.Text.Runs.empty() || !to.Text.Runs.empty()) to.Text.Runs = from.Text.Runs;
  const bool fromHasFormulaParts = HasFormulaParts(from);
  if (fromHasFormulaParts || toHasFormulaParts) {
    to.FormulaResult = from.FormulaResult;
    to.FormulaSpan = from.FormulaSpan;
  }
  toHasFormulaParts = fromHasFormulaParts;
}

}  // namespace

TSheetRowReader::TSheetRowReader(const std::vector<int>& wantedColumns) {
  int last = 0;
  for (int column : wantedColumns) last = std::max(last, column);
  slotOfColumn_.assign(static_cast<size_t>(last) + 1, -1);
  for (size_t slot = 0; slot < wantedColumns.size(); ++slot)
    if (wantedColumns[slot] >= 1)
      slotOfColumn_[static_cast<size_t>(wantedColumns[slot])] = static_cast<int>(slot);
  values_.resize(wantedColumns.size());
  xfs_.assign(wantedColumns.size(), -1);
  filledIn_.assign(wantedColumns.size(), 0);
  formulaParts_.assign(wantedColumns.size(), false);
}

int TSheetRowReader::XF(int slot) const {
  const auto s = static_cast<size_t>(slot);
  return filledIn_[s] == stamp_ ? xfs_[s] : -1;
}

template <typename Handler>
bool TSheetRowReader::Guarded(Handler&& handler) {
  // Failures do not travel through the workbook reader: it is told to stop, and Read throws them.
  try {
    stopped_ = !handler();
  } catch (...) {
    failure_ = std::current_exception();
    stopped_ = true;
  }
  return !stopped_;
}

bool TSheetRowReader::ReadRow(int /*sheet*/, int row) {
  return Guarded([&] {
    highestRow_ = std::max(highestRow_, row);
    return RowMet(row);
  });
}

bool TSheetRowReader::ReadCell(const tabulix::TVirtualCell& cell) {
  return Guarded([&] {
    if (cell.Row != currentRow_) {
      // Rows ascend: a cell of an earlier row would belong to a row already handed on.
      if (cell.Row < lastCellRow_) throw tabulix::XlsError(tabulix::xlserr::kFileInvalid);
      lastCellRow_ = cell.Row;
      highestRow_ = std::max(highestRow_, cell.Row);
      if (!RowMet(cell.Row)) return false;
      if (currentRow_ > 0) {
        const int complete = currentRow_;
        currentRow_ = 0;
        if (!RowComplete(complete)) return false;
      }
      if (!CellRowStarts(cell.Row)) return false;
      currentRow_ = cell.Row;
      cellsInRow_ = 0;
      ++stamp_;
    }
    ++cellsInRow_;
    const auto column = static_cast<size_t>(cell.Column);
    if (column < slotOfColumn_.size() && slotOfColumn_[column] >= 0) {
      const auto slot = static_cast<size_t>(slotOfColumn_[column]);
      bool formulaParts = formulaParts_[slot];
      CopyValue(values_[slot], *cell.Value, formulaParts);
      formulaParts_[slot] = formulaParts;
      xfs_[slot] = cell.XF;
      filledIn_[slot] = stamp_;
    }
    return true;
  });
}

void TSheetRowReader::Read(tabulix::TXlsFile& xls, int sheet, int firstRow) {
  stopped_ = false;
  xls.ReadSheetCells(sheet, *this, firstRow, 0);
  if (failure_) std::rethrow_exception(failure_);
  // The sheet ended: the row being gathered is complete.
  if (!stopped_ && currentRow_ > 0) {
    Guarded([&] { return RowComplete(currentRow_); });
    if (failure_) std::rethrow_exception(failure_);
  }
  currentRow_ = 0;
}

}  // namespace xlimport
