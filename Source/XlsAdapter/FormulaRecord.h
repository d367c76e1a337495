// A formula cell: its tokens (shared among equal formulas), cached result and the array or table record
// attached to the top-left cell of an array formula or data table.
#pragma once

#include <cstdint>
#include <memory>

#include "Records.h"

namespace tabulix {

class TParsedTokenList;  // Formula/ParsedTokens.h

struct TCellRange {
  int FirstRow = 0, LastRow = 0, FirstColumn = 0, LastColumn = 0;  // 0-based, inclusive
  int RowCount() const { return LastRow - FirstRow + 1; }
  int ColumnCount() const { return LastColumn - FirstColumn + 1; }
  bool Contains(int row, int column) const {
    return row >= FirstRow && row <= LastRow && column >= FirstColumn && column <= LastColumn;
  }
  bool operator==(const TCellRange&) const = default;
};

// ARRAY record: the range an array formula fills and the formula's tokens.
struct TArrayRecord {
  TCellRange Range;
  uint16_t Options = 0;
  std::shared_ptr<const TParsedTokenList> Tokens;
};

// TABLE record: the range of a data table and its input cells.
struct TTableRecord {
  TCellRange Range;
  uint16_t Options = 0;
  int RowInputRow = 0, RowInputColumn = 0, ColumnInputRow = 0, ColumnInputColumn = 0;
};

class TFormulaRecord final : public TCellRecord {
 public:
  TFormulaRecord() = default;
  int RecordId() const override { return recid::kFormula; }
  bool IsFormula() const override { return true; }
  void GetValue(TCellValue& destination, const TCellValueContext& context) const override;

  std::shared_ptr<const TParsedTokenList> Tokens;  // never null once loaded; may be an empty list
  TSingleFormulaValue CachedResult;
  uint16_t Options = 0;
  std::unique_ptr<TArrayRecord> ArrayRecord;
  std::unique_ptr<TTableRecord> TableRecord;
};

}  // namespace tabulix
