// Where the loaders put the cells of a sheet: the cell store of a full load, or a reader that sees each cell
// once and keeps none (virtual reading). The loaders call the sink exactly where a full load stores a cell.
#pragma once

#include <climits>
#include <memory>
#include <string_view>
#include <vector>

#include "CellList.h"
#include "SST.h"

namespace tabulix {

class ICellSink {
 public:
  virtual ~ICellSink() = default;

  // The sink owns the cell's record from the call on, also when it throws.
  virtual void AddCell(const TCell& cell, int row, bool mergeIntoArrayFormulas = false,
                       TSST* sharedStrings = nullptr) = 0;
  // A cell whose record is a shared-string entry (sharedStrings' own): a sink may store it without asking
  // the record what it is.
  virtual void AddStringEntryCell(const TCell& cell, int row, bool mergeIntoArrayFormulas,
                                  TSST* sharedStrings) {
    AddCell(cell, row, mergeIntoArrayFormulas, sharedStrings);
  }
  virtual void AddMultipleCells(const TMultipleValueRecord& record, int row) = 0;
  virtual void SetRowRecord(int row, const TRowRecord& record) = 0;
  // A string written in the cell itself (Open XML inline strings).
  virtual void AddInlineString(int row, int column, int xf, std::string_view text,
                               const std::vector<TStoredRun>& runs, bool mergeIntoArrayFormulas,
                               TSST& sharedStrings) = 0;
  // A cell of a row the sink does not want (see WantsRow): it is not converted, only its row is noted.
  virtual void SkipCellOfRow(int /*row*/) {}
  // Hands on a formula cell a sink that keeps no cells holds back until the records that complete it
  // (shared formula, array, string result) have been read.
  virtual void FinishPendingFormula() {}

  // Whether cells stay in the sink after the call; false: a formula's record is gone once it is finished.
  bool HoldsCells() const { return holdsCells_; }
  // Whether cells of the row (0-based) are converted; loaders pass over the others without reading them.
  bool WantsRow(int row) const { return row >= firstRow_ && row <= lastRow_; }

 protected:
  bool holdsCells_ = true;
  int firstRow_ = 0;
  int lastRow_ = INT_MAX;
};

// The full load: cells go to a sheet's cell store.
class TCellStoreSink final : public ICellSink {
 public:
  explicit TCellStoreSink(TCellList& cells) : cells_(cells) {}
  void AddCell(const TCell& cell, int row, bool mergeIntoArrayFormulas = false,
               TSST* sharedStrings = nullptr) override {
    cells_.AddCell(cell, row, mergeIntoArrayFormulas, sharedStrings);
  }
  void AddStringEntryCell(const TCell& cell, int row, bool mergeIntoArrayFormulas, TSST*) override {
    cells_.AddStringEntryCell(cell, row, mergeIntoArrayFormulas);
  }
  void AddMultipleCells(const TMultipleValueRecord& record, int row) override {
    cells_.AddMultipleCells(record, row);
  }
  void SetRowRecord(int row, const TRowRecord& record) override { cells_.SetRowRecord(row, record); }
  void AddInlineString(int row, int column, int xf, std::string_view text,
                       const std::vector<TStoredRun>& runs, bool mergeIntoArrayFormulas,
                       TSST& sharedStrings) override {
    cells_.AddStringEntryCell(TCell::MakeRecordCell(column, xf, sharedStrings.AddString(text, runs)), row,
                              mergeIntoArrayFormulas);
  }

 private:
  TCellList& cells_;
};

}  // namespace tabulix
