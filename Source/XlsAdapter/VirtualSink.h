// The loaders' side of virtual reading: a cell sink that converts each cell as the store would give it back
// and hands it to the reader, and the open source a workbook keeps for reading its sheets later.
#pragma once

#include <memory>
#include <unordered_map>

#include "CellSink.h"
#include "SheetCellShapes.h"
#include "Stream.h"
#include "VirtualReading.h"
#include "Workbook.h"

namespace tabulix {

// Thrown by the sink when the reader asks to stop; ReadSheetCells catches it. Not an error.
struct TVirtualReadStop {};

class TVirtualCellSink final : public ICellSink, public ICellList {
 public:
  struct TOptions {
    int Sheet = 1;     // 1-based, as the reader is told
    int FirstRow = 0;  // 0-based
    int LastRow = 0;   // 0-based, inclusive
    TFormulaReferenceStyle ReferenceStyle = TFormulaReferenceStyle::A1;
    bool IgnoreFormulaText = false;
    // Open XML: a value arriving at a cell of an array formula's range becomes that formula's result, as
    // the store merges it.
    bool MergesIntoArrayFormulas = false;
  };
  TVirtualCellSink(const TWorkbookGlobals& globals, IVirtualCellReader& reader, const TOptions& options,
                   int& undecodableFormulas);
  ~TVirtualCellSink() override;
  TVirtualCellSink(const TVirtualCellSink&) = delete;
  TVirtualCellSink& operator=(const TVirtualCellSink&) = delete;

  void AddCell(const TCell& cell, int row, bool mergeIntoArrayFormulas = false,
               TSST* sharedStrings = nullptr) override;
  void AddMultipleCells(const TMultipleValueRecord& record, int row) override;
  void SetRowRecord(int row, const TRowRecord& record) override;
  void AddInlineString(int row, int column, int xf, std::string_view text,
                       const std::vector<TStoredRun>& runs, bool mergeIntoArrayFormulas,
                       TSST& sharedStrings) override;
  void SkipCellOfRow(int row) override { NoteCellRow(row); }
  void FinishPendingFormula() override {
    if (!pending_.IsEmptyEntry()) HandOnPendingFormula();
  }

  bool TryGetArrayRecord(int row, int column, const TArrayRecord*& record) const override;
  bool TryGetTableRecord(int row, int column, const TTableRecord*& record) const override;
  const TArrayRecord& GetArrayRecord(int row, int column) const override;
  const TTableRecord& GetTableRecord(int row, int column) const override;
  const TWorkbookGlobals* GetWorkbookGlobals() const override { return &globals_; }

 private:
  static uint64_t Key(int row, int column) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(row)) << 32) | static_cast<uint32_t>(column);
  }
  void NoteCellRow(int row);
  void ReportRow(int row);
  // Hands the value in value_ to the reader; with merging, a value at a cell of an array formula's range
  // becomes that formula's result first.
  void Emit(int row, int column, int xf, bool merge);
  void KeepFormulaRanges(int row, int column, TFormulaRecord& formula);
  // FinishPendingFormula with a formula waiting.
  void HandOnPendingFormula();

  const TWorkbookGlobals& globals_;
  IVirtualCellReader& reader_;
  TOptions options_;
  int& undecodable_;
  TCellValue value_;
  int cellRow_ = -1;  // row of the last cell reported
  // A formula cell waiting for the records that complete it.
  TCell pending_;
  int pendingRow_ = 0;
  bool pendingMerge_ = false;
  // Array and table records of formulas handed on, for the spans of the cells that point at them.
  std::unordered_map<uint64_t, std::unique_ptr<TArrayRecord>> arrays_;
  std::unordered_map<uint64_t, std::unique_ptr<TTableRecord>> tables_;
  // The formula whose value is being made.
  const TFormulaRecord* anchor_ = nullptr;
  int anchorRow_ = 0, anchorColumn_ = 0;
  // Open XML: the formula the store keeps at each cell of an array formula's range.
  std::unordered_map<uint64_t, std::shared_ptr<const TParsedTokenList>> rangeFormulas_;
};

// What a workbook opened in virtual mode keeps to read its sheets: the file and the loader that read the
// globals.
class TVirtualSheetSource {
 public:
  virtual ~TVirtualSheetSource() = default;
  // sheet is 0-based.
  virtual void ReadSheet(int sheet, ICellSink& sink) = 0;
  virtual bool SheetRowsAscending(int sheet) = 0;
  virtual bool MergesIntoArrayFormulas() const { return false; }
  // SheetRowsAscending, and the cells' value kinds if the format's scan can tell them on the way.
  virtual bool SheetRowsAscending(int sheet, TSheetCellShapesRequest& /*shapes*/) {
    return SheetRowsAscending(sheet);
  }
  // See TXlsFile::SheetCellShapes; false: not known without converting the cells.
  virtual bool SheetCellShapes(int /*sheet*/, int /*firstRow*/, int /*endRow*/,
                               TSheetCellShapes& /*shapes*/) {
    return false;
  }

  // Destroyed after the readers of the derived class, which read from it.
  std::unique_ptr<TStream> File;
};

}  // namespace tabulix
