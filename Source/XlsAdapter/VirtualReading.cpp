// Virtual reading: a workbook opened in virtual mode keeps its file and loader, and each ReadSheetCells call
// walks the sheet's records or XML again with a sink that converts every cell as the store would give it
// back. A workbook loaded in full (opened from a stream) walks its stored cells instead.
#include <sys/stat.h>

#include <climits>

#include "CellList.h"
#include "Exceptions.h"
#include "Formula/ParsedTokens.h"
#include "SST.h"
#include "VirtualSink.h"
#include "Workbook.h"
#include "XlsFile.h"

namespace tabulix {

namespace {

// Releases a cell's record unless taken.
class TEntryGuard {
 public:
  explicit TEntryGuard(const TCell& cell) : cell_(&cell) {}
  // Runs on every exit, including the exception that stops a read, so a record is released exactly
  // once whichever way the cell's handling ends.
  ~TEntryGuard() {
    if (cell_) cell_->ReleaseRecord();
  }
  TEntryGuard(const TEntryGuard&) = delete;
  TEntryGuard& operator=(const TEntryGuard&) = delete;
  // From here the caller holds the record; without this call a formula put into pending_ would
  // lose its record when AddCell returns.
  void Take() { cell_ = nullptr; }

 private:
  const TCell* cell_;
};

// The result a formula of an array range keeps when the store merges a value into it.
TSingleFormulaValue MergedResult(TCellValue& value) {
  // Booleans and error codes travel in value.Number, so both are read from there. Text is moved
  // out, which leaves value without its string: the caller must fill it again before using it. An
  // empty value falls to the default result.
  switch (value.Kind) {
    case TCellValueType::Number:
    case TCellValueType::DateTime:
      return TSingleFormulaValue::MakeNumber(value.Number);
    case TCellValueType::StringValue:
      return TSingleFormulaValue::MakeString(std::move(value.Text.Value));
    case TCellValueType::Boolean:
      return TSingleFormulaValue::MakeBoolean(value.Number != 0);
    case TCellValueType::Error:
      return TSingleFormulaValue::MakeError(static_cast<int>(value.Number));
    default:
      return TSingleFormulaValue();
  }
}

// On failure size and time keep what the caller put there.
bool StatFile(const std::string& fileName, long long& size, long long& time) {
  struct stat info {};
  if (stat(fileName.c_str(), &info) != 0) return false;
  size = static_cast<long long>(info.st_size);
  // Whole seconds and the nanosecond part are joined in one number, so two writes within the same
  // second still differ: 2 s and 5 ns give 2000000005.
  time = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
  return true;
}

}  // namespace

void TXlsFile::RememberOpenedFile() {
  // A size of -1 marks a file that could not be examined; the reading methods test for a size of
  // at least 0 and skip the comparison then.
  if (!StatFile(fileName_, openedFileSize_, openedFileTime_)) openedFileSize_ = openedFileTime_ = -1;
  virtualUndecodableFormulas_ = 0;
}

void TXlsFile::CheckFileUnchanged() const {
  long long size = -1;
  long long time = -1;
  // A file that can no longer be examined counts as changed, just as one with another size or
  // time.
  if (!StatFile(fileName_, size, time) || size != openedFileSize_ || time != openedFileTime_)
    throw XlsError(xlserr::kFileChangedSinceOpen, fileName_);
}

// ---------------------------------------------------------------------------------------------------------------
// The sink

TVirtualCellSink::TVirtualCellSink(const TWorkbookGlobals& globals, IVirtualCellReader& reader,
                                   const TOptions& options, int& undecodableFormulas)
    : globals_(globals), reader_(reader), options_(options), undecodable_(undecodableFormulas) {
  holdsCells_ = false;
  firstRow_ = options.FirstRow;
  lastRow_ = options.LastRow;
}

TVirtualCellSink::~TVirtualCellSink() {
  // A read cut short by an exception can leave a formula pending. HandOnPendingFormula empties
  // pending_ before it works, so a record it has taken over is not released again here.
  pending_.ReleaseRecord();
}

// Rows are 0-based inside the sink and 1-based for the reader. A reader that returns false ends
// the walk through TVirtualReadStop, which ReadSheetCells catches.
void TVirtualCellSink::ReportRow(int row) {
  if (row < 0 || row > MaxRowIndex()) throw XlsError(xlserr::kInvalidRow, row);
  if (!reader_.ReadRow(options_.Sheet, row + 1)) throw TVirtualReadStop();
}

void TVirtualCellSink::NoteCellRow(int row) {
  // Only the last row is remembered: consecutive cells of a row report it once, while a return to
  // an earlier row reports that one again.
  if (row == cellRow_) return;
  ReportRow(row);
  cellRow_ = row;
}

void TVirtualCellSink::SetRowRecord(int row, const TRowRecord&) {
  // The pending formula belongs before this record, so its cell must reach the reader before the
  // new row is reported.
  FinishPendingFormula();
  ReportRow(row);
}

void TVirtualCellSink::AddCell(const TCell& cell, int row, bool mergeIntoArrayFormulas, TSST*) {
  if (cell.IsInlineNumber()) {  // most cells: no record to own
    FinishPendingFormula();
    // A row outside the requested range is still reported, but its cells are neither converted nor
    // handed on.
    if (!WantsRow(row)) {
      NoteCellRow(row);
      return;
    }
    value_.Clear();
    value_.Kind = TCellValueType::Number;
    value_.Number = cell.InlineNumber();
    Emit(row, cell.Column(), cell.XF(), mergeIntoArrayFormulas);
    return;
  }
  // The guard comes before the pending formula is finished, because that can throw and this cell's
  // record would then stay unreleased.
  TEntryGuard guard(cell);
  FinishPendingFormula();
  if (cell.IsFormulaEntry()) {  // held until the records that complete it have been read
    guard.Take();
    pending_ = cell;
    pendingRow_ = row;
    pendingMerge_ = mergeIntoArrayFormulas;
    return;
  }
  if (!WantsRow(row)) {
    NoteCellRow(row);
    return;
  }
  if (!cell.IsEmptyEntry()) {
    // The sink passes itself as the cell source, so array and table look-ups made during the
    // conversion end in its own TryGet methods.
    cell.Record()->GetValue(value_, TCellValueContext{this, row, cell.Column(), options_.ReferenceStyle,
                                                      options_.IgnoreFormulaText});
  } else {
    value_.Clear();
  }
  Emit(row, cell.Column(), cell.XF(), mergeIntoArrayFormulas);
}

void TVirtualCellSink::AddMultipleCells(const TMultipleValueRecord& record, int row) {
  FinishPendingFormula();
  if (!WantsRow(row)) {
    NoteCellRow(row);
    return;
  }
  const size_t count = record.XF.size();
  // The loop indexes Rk by the position in XF, so lists of different length must be refused before
  // the first cell is emitted.
  if (!record.IsBlank && record.Rk.size() != count) throw XlsError(xlserr::kFileInvalid);
  for (size_t i = 0; i < count; ++i) {
    if (record.IsBlank) {
      value_.Clear();
    } else {
      value_.Clear();
      value_.Kind = TCellValueType::Number;
      value_.Number = DecodeRk(record.Rk[i]);
    }
    // Columns follow from the position: with FirstColumn 2 and three formats the cells are 2, 3
    // and 4, which the reader sees as 3, 4 and 5.
    Emit(row, record.FirstColumn + static_cast<int>(i), record.XF[i], false);
  }
}

void TVirtualCellSink::AddInlineString(int row, int column, int xf, std::string_view text,
                                       const std::vector<TStoredRun>& runs, bool mergeIntoArrayFormulas,
                                       TSST&) {
  FinishPendingFormula();
  if (!WantsRow(row)) {
    NoteCellRow(row);
    return;
  }
  // The text is converted straight into value_; nothing is added to the string table passed in.
  TSSTEntry::MakeValue(text, runs, &globals_, value_);
  Emit(row, column, xf, mergeIntoArrayFormulas);
}

// Every converted cell leaves through here, with its value in value_. With merge set, a cell that
// has an entry in rangeFormulas_ is reported as that formula, with the cell's own value as its
// cached result.
void TVirtualCellSink::Emit(int row, int column, int xf, bool merge) {
  NoteCellRow(row);
  if (merge && !rangeFormulas_.empty()) {
    const auto found = rangeFormulas_.find(Key(row, column));
    if (found != rangeFormulas_.end()) {
      TFormulaRecord formula;
      formula.Tokens = found->second;
      formula.CachedResult = MergedResult(value_);
      formula.GetValue(
          value_, TCellValueContext{this, row, column, options_.ReferenceStyle, options_.IgnoreFormulaText});
    }
  }
  // The cell points at value_, which the next cell overwrites, so a reader must copy what it wants
  // to keep beyond the call.
  const TVirtualCell cell{options_.Sheet, row + 1, column + 1, xf, &value_};
  if (!reader_.ReadCell(cell)) throw TVirtualReadStop();
}

// Moves the array and table records out of the formula into maps keyed by its cell, where later
// cells can find them. The formula has lost them afterwards, so its value must be made first.
void TVirtualCellSink::KeepFormulaRanges(int row, int column, TFormulaRecord& formula) {
  if (formula.ArrayRecord) arrays_[Key(row, column)] = std::move(formula.ArrayRecord);
  if (formula.TableRecord) tables_[Key(row, column)] = std::move(formula.TableRecord);
  if (options_.MergesIntoArrayFormulas && formula.Tokens && formula.Tokens->SingleExpToken())
    rangeFormulas_[Key(row, column)] = formula.Tokens;
}

void TVirtualCellSink::HandOnPendingFormula() {
  // Copy, clear, then guard: if the conversion or the reader throws, the guard alone releases the
  // record and the destructor finds nothing pending.
  const TCell cell = pending_;
  pending_ = TCell();
  TEntryGuard guard(cell);
  auto& formula = *static_cast<TFormulaRecord*>(cell.Record());
  const int row = pendingRow_;
  const int column = cell.Column();
  // Merged into the formula of an array range, this formula is not kept: the range's one stays.
  const bool merges = pendingMerge_ && rangeFormulas_.count(Key(row, column)) != 0;
  if (!WantsRow(row)) {
    // Kept even for a row that is not wanted: with a range starting at row 3, a cell there may
    // still need the array record of a formula in row 1.
    if (!merges) KeepFormulaRanges(row, column, formula);
    NoteCellRow(row);
    return;
  }
  if (formula.IsUndecodable() && !merges) ++undecodable_;
  // While its value is made, look-ups of this cell find the records on the formula itself, as in the store.
  anchor_ = &formula;
  anchorRow_ = row;
  anchorColumn_ = column;
  formula.GetValue(value_,
                   TCellValueContext{this, row, column, options_.ReferenceStyle, options_.IgnoreFormulaText});
  // Cleared before Emit, so that a merge there looks up the records kept for the range and not
  // those of this formula.
  anchor_ = nullptr;
  Emit(row, column, cell.XF(), pendingMerge_);
  // Must follow Emit: stored earlier, this formula could be found in rangeFormulas_ by its own
  // Emit and be merged into itself.
  if (!merges) KeepFormulaRanges(row, column, formula);
}

bool TVirtualCellSink::TryGetArrayRecord(int row, int column, const TArrayRecord*& record) const {
  // For the formula being converted its own record decides, and a missing one gives false without
  // a look in the map, which may hold an earlier formula's record for the same cell.
  if (anchor_ && row == anchorRow_ && column == anchorColumn_) {
    if (!anchor_->ArrayRecord) return false;
    record = anchor_->ArrayRecord.get();
    return true;
  }
  const auto found = arrays_.find(Key(row, column));
  if (found == arrays_.end() || !found->second) return false;
  record = found->second.get();
  return true;
}

bool TVirtualCellSink::TryGetTableRecord(int row, int column, const TTableRecord*& record) const {
  if (anchor_ && row == anchorRow_ && column == anchorColumn_) {
    if (!anchor_->TableRecord) return false;
    record = anchor_->TableRecord.get();
    return true;
  }
  const auto found = tables_.find(Key(row, column));
  if (found == tables_.end() || !found->second) return false;
  record = found->second.get();
  return true;
}

const TArrayRecord& TVirtualCellSink::GetArrayRecord(int row, int column) const {
  const TArrayRecord* record = nullptr;
  // The error names the cell with 1-based row and column.
  if (!TryGetArrayRecord(row, column, record)) throw XlsError(xlserr::kInvalidFormula, row + 1, column + 1);
  return *record;
}

const TTableRecord& TVirtualCellSink::GetTableRecord(int row, int column) const {
  const TTableRecord* record = nullptr;
  if (!TryGetTableRecord(row, column, record)) throw XlsError(xlserr::kInvalidFormula, row + 1, column + 1);
  return *record;
}

// ---------------------------------------------------------------------------------------------------------------
// The workbook object

void TXlsFile::ReadSheetCells(int sheet, IVirtualCellReader& reader, int firstRow, int lastRow) {
  CheckOpen();
  CheckSheetIndex(sheet);
  if (static_cast<size_t>(sheet) > workbook_->Sheets.size()) throw XlsError(xlserr::kFileInvalid);
  if (openedFileSize_ >= 0) CheckFileUnchanged();
  if (virtualSource_) {
    TVirtualCellSink::TOptions options;
    options.Sheet = sheet;
    // The 1-based limits become 0-based: rows 5 to 10 turn into 4 to 9. A first row below 1 means
    // the first row, and a last row of 0 or less means no limit.
    options.FirstRow = std::max(firstRow, 1) - 1;
    options.LastRow = lastRow > 0 ? lastRow - 1 : INT_MAX;
    options.ReferenceStyle = FormulaReferenceStyle;
    options.IgnoreFormulaText = IgnoreFormulaText;
    options.MergesIntoArrayFormulas = virtualSource_->MergesIntoArrayFormulas();
    TVirtualCellSink sink(workbook_->Globals, reader, options, virtualUndecodableFormulas_);
    try {
      virtualSource_->ReadSheet(sheet - 1, sink);
      // No record follows the sheet's last formula to push it out, so it is finished here, inside
      // the try because the reader may stop at this cell too.
      sink.FinishPendingFormula();
    } catch (const TVirtualReadStop&) {
    }
    return;
  }
  const TCellList* cells = workbook_->Sheets[static_cast<size_t>(sheet - 1)]->Cells();
  if (!cells) return;
  TCellValue value;
  for (int row = 0; row < cells->RowCount(); ++row) {
    const TCellAndRowRecordList& entries = cells->Row(row);
    // A row with neither cells nor a row record is not reported at all.
    if (entries.Count() == 0 && !cells->RowRecord(row)) continue;
    if (!reader.ReadRow(sheet, row + 1)) return;
    // As in the sink, rows outside the limits are reported without their cells; the loop goes on
    // past lastRow for that reason.
    if (row + 1 < firstRow || (lastRow > 0 && row + 1 > lastRow)) continue;
    for (int i = 0; i < entries.Count(); ++i) {
      const TCell& cell = entries[i];
      cells->GetEntryValue(row, cell, value, FormulaReferenceStyle, IgnoreFormulaText);
      if (cell.IsFormulaEntry() && static_cast<const TFormulaRecord*>(cell.Record())->IsUndecodable())
        ++virtualUndecodableFormulas_;
      const TVirtualCell virtualCell{sheet, row + 1, cell.Column() + 1, cell.XF(), &value};
      if (!reader.ReadCell(virtualCell)) return;
    }
  }
}

bool TXlsFile::SheetRowsAscending(int sheet, TSheetCellShapesRequest* shapes) {
  CheckOpen();
  CheckSheetIndex(sheet);
  if (static_cast<size_t>(sheet) > workbook_->Sheets.size()) throw XlsError(xlserr::kFileInvalid);
  // A shapes request is left untouched here, so Known stays false unless the caller had set it.
  if (!virtualSource_) return true;  // stored cells are walked in row order
  if (openedFileSize_ >= 0) CheckFileUnchanged();
  if (shapes) return virtualSource_->SheetRowsAscending(sheet - 1, *shapes);
  return virtualSource_->SheetRowsAscending(sheet - 1);
}

bool TXlsFile::SheetCellShapes(int sheet, int firstRow, int endRow, TSheetCellShapes& shapes) {
  CheckOpen();
  CheckSheetIndex(sheet);
  // False tells the caller that shapes was not filled: stored cells are not scanned for it.
  if (!virtualSource_) return false;
  if (openedFileSize_ >= 0) CheckFileUnchanged();
  return virtualSource_->SheetCellShapes(sheet - 1, firstRow, endRow, shapes);
}

}  // namespace tabulix
