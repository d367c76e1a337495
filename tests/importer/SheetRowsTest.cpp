// Rows gathered from a sheet read in virtual mode: each slot of a complete row holds exactly the value of
// the row's cell in that column (formula results included), or nothing, also when the cell before it in the
// same slot was of another kind.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <utility>

#include "SheetRows.h"
#include "XlsFile.h"

using namespace xlimport;
namespace fs = std::filesystem;

namespace {

// Both sides of the comparison stop at this column: the row reader is given columns 1 to 12 only,
// and the expected cells are filtered to the same range.
constexpr int kColumns = 12;

using TCellMap = std::map<std::pair<int, int>, tabulix::TCellValue>;  // (row, 1-based column)

// The cells as handed on, a later one at the same place winning.
class TAllCells final : public tabulix::IVirtualCellReader {
 public:
  bool ReadCell(const tabulix::TVirtualCell& cell) override {
    Cells[{cell.Row, cell.Column}] = *cell.Value;
    return true;
  }
  bool ReadRow(int, int) override { return true; }
  TCellMap Cells;
};

// Files each completed row under the same (row, column) keys as TAllCells, so the two maps can be
// compared directly. Slots count from 0 and columns from 1: with columns 1 to 12, slot 2 is filed
// under column 3.
class TRowsSeen final : public TSheetRowReader {
 public:
  explicit TRowsSeen(const std::vector<int>& columns) : TSheetRowReader(columns), columns_(columns) {}
  TCellMap Cells;
  std::vector<int> Rows;

 private:
  bool RowComplete(int row) override {
    Rows.push_back(row);
    for (size_t slot = 0; slot < columns_.size(); ++slot) {
      const tabulix::TCellValue& value = Value(static_cast<int>(slot));
      // A value of empty kind that still carries text is kept on purpose: text left in the slot by
      // an earlier row then turns up as an extra cell and breaks the size check in the test.
      if (!value.IsEmpty() || !value.Text.Value.empty()) Cells[{row, columns_[slot]}] = value;
    }
    return true;
  }
  std::vector<int> columns_;
};

bool SameValue(const tabulix::TCellValue& a, const tabulix::TCellValue& b) {
  // NaN differs from itself, so x != x picks it out; two NaNs count as equal here, or such a cell
  // would fail against its own copy.
  const auto sameNumber = [](double x, double y) { return x == y || (x != x && y != y); };
  // The formula fields are compared for plain values too, so a result left over from a formula
  // earlier in the slot shows as a difference.
  return a.Kind == b.Kind && sameNumber(a.Number, b.Number) && a.Text == b.Text &&
         a.FormulaResult.Kind == b.FormulaResult.Kind &&
         sameNumber(a.FormulaResult.Number, b.FormulaResult.Number) &&
         a.FormulaResult.Text == b.FormulaResult.Text &&
         a.FormulaResult.Addresses == b.FormulaResult.Addresses &&
         a.FormulaResult.Extra == b.FormulaResult.Extra && a.FormulaSpan == b.FormulaSpan;
}

TEST(SheetRows, EachSlotHoldsItsCellWhateverCameBefore) {
  std::vector<int> columns;
  for (int c = 1; c <= kColumns; ++c) columns.push_back(c);
  int compared = 0, withFormulas = 0;
  for (const auto& entry : fs::recursive_directory_iterator(XLIMPORT_SOURCE_DIR "/tests/fixtures")) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".xlsx" && ext != ".xls")) continue;
    const std::string path = entry.path().string();
    tabulix::TXlsFile xls;
    xls.VirtualMode = true;
    xls.IgnoreInvalidFormulas = true;
    try {
      xls.Open(path);
      for (int sheet = 1; sheet <= xls.SheetCount(); ++sheet) {
        if (!xls.SheetRowsAscending(sheet)) continue;
        SCOPED_TRACE(path + " sheet " + std::to_string(sheet));
        TAllCells all;
        xls.ReadSheetCells(sheet, all);
        TRowsSeen rows(columns);
        rows.Read(xls, sheet, 1);
        TCellMap expected;
        for (const auto& [place, value] : all.Cells)
          if (place.second <= kColumns && (!value.IsEmpty() || !value.Text.Value.empty()))
            expected[place] = value;
        // Equal sizes, with every expected place found below, mean that neither map has a cell the
        // other lacks. A mismatch ends the whole test, not just this sheet.
        ASSERT_EQ(rows.Cells.size(), expected.size());
        for (const auto& [place, value] : expected) {
          const auto found = rows.Cells.find(place);
          ASSERT_NE(found, rows.Cells.end()) << "R" << place.first << "C" << place.second;
          EXPECT_TRUE(SameValue(found->second, value)) << "R" << place.first << "C" << place.second;
          withFormulas += value.IsFormula();
        }
        ++compared;
      }
    } catch (const std::exception&) {
      // An exception part way through also drops the workbook's remaining sheets; those compared
      // before it stay counted.
      continue;  // encrypted or refused: nothing to gather
    }
  }
  std::printf("sheets compared %d, formula cells %d\n", compared, withFormulas);
  // Keeps the test from passing when every file was skipped or no formula was met.
  EXPECT_GT(withFormulas, 0);
}

}  // namespace
