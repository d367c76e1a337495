#include "XlsFile.h"

#include "CellList.h"
#include "Exceptions.h"
#include "SST.h"
#include "VirtualSink.h"
#include "Workbook.h"

namespace tabulix {

namespace {
constexpr const char* kActiveSheetParameter = "ActiveSheet";
int LargestRow() {
  return MaxRowIndex() + 1;
}
int LargestColumn() {
  return MaxColumnIndex() + 1;
}
}  // namespace

TXlsFile::TXlsFile(bool overwrite) : overwrite_(overwrite), workbook_(std::make_unique<TWorkbook>()) {}
TXlsFile::~TXlsFile() = default;

int TXlsFile::SheetCount() const {
  return static_cast<int>(workbook_->Globals.BoundSheets.size());
}

void TXlsFile::CheckOpen() const {
  if (activeSheet_ < 1) throw CoreError(coreerr::kNoOpenFile);
}

void TXlsFile::CheckSheetIndex(int sheet) const {
  const int count = SheetCount();
  if (count < 1) throw CoreError(coreerr::kNoElements, kActiveSheetParameter, sheet);
  if (sheet < 1 || sheet > count)
    throw CoreError(coreerr::kNotOnRange, kActiveSheetParameter, sheet, 1, count);
}

void TXlsFile::CheckRow(int row) const {
  if (row < 1 || row > LargestRow()) throw CoreError(coreerr::kInvalidRowIndex, row);
}

void TXlsFile::SetActiveSheet(int sheet) {
  CheckOpen();
  CheckSheetIndex(sheet);
  if (static_cast<size_t>(sheet) > workbook_->Sheets.size()) throw XlsError(xlserr::kFileInvalid);
  TWorkbookGlobals& globals = workbook_->Globals;
  if (globals.Windows.empty()) globals.Windows.emplace_back();
  TWindow1Record& window = globals.Windows.front();
  window.FirstVisibleTab = 0;
  window.ActiveSheet = sheet - 1;
  for (auto& s : workbook_->Sheets) s->Selected = false;
  workbook_->Sheets[static_cast<size_t>(sheet - 1)]->Selected = true;
  activeSheet_ = sheet;
}

std::string TXlsFile::GetSheetName(int sheet) const {
  CheckSheetIndex(sheet);
  return workbook_->Globals.BoundSheets[static_cast<size_t>(sheet - 1)].Name;
}

const TSheet& TXlsFile::CurrentSheet() const {
  CheckOpen();
  const auto index = static_cast<size_t>(activeSheet_ - 1);
  if (index >= workbook_->Sheets.size()) throw XlsError(xlserr::kFileInvalid);
  return *workbook_->Sheets[index];
}

namespace {
const TCellList* CellsOf(const TSheet& sheet) {
  return sheet.Cells();
}
}  // namespace

int TXlsFile::StoredLastRow(int sheet) const {
  CheckOpen();
  CheckSheetIndex(sheet);
  const auto index = static_cast<size_t>(sheet - 1);
  if (index >= workbook_->Sheets.size()) return 0;
  const auto* worksheet = dynamic_cast<const TWorkSheet*>(workbook_->Sheets[index].get());
  return worksheet && worksheet->Dimensions ? worksheet->Dimensions->LastRow + 1 : 0;
}

int TXlsFile::RowCount() const {
  const TCellList* cells = CellsOf(CurrentSheet());
  return cells ? cells->RowCount() : 0;
}

int TXlsFile::NextRowWithCells(int row) const {
  const TCellList* cells = CellsOf(CurrentSheet());
  if (!cells) return RowCount() + 1;
  return cells->NextRowWithCells(row - 1) + 1;
}

int TXlsFile::CellCountInRow(int row) const {
  const TSheet& sheet = CurrentSheet();
  CheckRow(row);
  const TCellList* cells = CellsOf(sheet);
  if (!cells || row - 1 >= cells->RowCount()) return 0;
  return cells->CellCountInRow(row - 1);
}

TCellValue TXlsFile::GetCellValue(int row, int column, int& xf) const {
  const TSheet& sheet = CurrentSheet();
  CheckRow(row);
  if (column < 1 || column > LargestColumn()) throw CoreError(coreerr::kInvalidColumnIndex, column);
  xf = -1;
  const TCellList* cells = CellsOf(sheet);
  if (!cells) return TCellValue();
  return cells->GetCellValue(row - 1, column - 1, FormulaReferenceStyle, IgnoreFormulaText, xf);
}

void TXlsFile::GetCellValue(int row, int column, TCellValue& value) const {
  int xf;
  GetCellValue(row, column, value, xf);
}

void TXlsFile::GetCellValue(int row, int column, TCellValue& value, int& xf) const {
  xf = -1;
  const TSheet& sheet = CurrentSheet();
  CheckRow(row);
  if (column < 1 || column > LargestColumn()) throw CoreError(coreerr::kInvalidColumnIndex, column);
  const TCellList* cells = CellsOf(sheet);
  if (!cells) {
    value.Clear();
    return;
  }
  cells->GetCellValue(row - 1, column - 1, FormulaReferenceStyle, IgnoreFormulaText, xf, value);
}

int TXlsFile::ColFromIndex(int row, int index) const {
  const TSheet& sheet = CurrentSheet();
  CheckRow(row);
  const TCellList* cells = CellsOf(sheet);
  if (!cells || index < 1 || index > cells->CellCountInRow(row - 1)) return 0;
  return cells->Row(row - 1)[index - 1].Column() + 1;
}

TCellValue TXlsFile::GetCellValueIndexed(int row, int index, int& xf) const {
  const TSheet& sheet = CurrentSheet();
  CheckRow(row);
  xf = -1;
  TCellValue value;
  const TCellList* cells = CellsOf(sheet);
  if (!cells || index < 1 || index > cells->CellCountInRow(row - 1)) return value;
  const TCell& cell = cells->Row(row - 1)[index - 1];
  xf = cell.XF();
  cells->GetEntryValue(row - 1, cell, value, FormulaReferenceStyle, IgnoreFormulaText);
  return value;
}

bool TXlsFile::GetStringViewIndexed(int row, int index, std::string_view& text, int& xf) const {
  const TSheet& sheet = CurrentSheet();
  CheckRow(row);
  const TCellList* cells = CellsOf(sheet);
  if (!cells || index < 1 || index > cells->CellCountInRow(row - 1)) return false;
  const TCell& cell = cells->Row(row - 1)[index - 1];
  if (!cell.HasRecord() || cell.Record()->RecordId() != recid::kLabelSst) return false;
  text = static_cast<const TSSTEntry*>(cell.Record())->Text();
  xf = cell.XF();
  return true;
}

TStoredRow TXlsFile::StoredRow(int row) const {
  const TSheet& sheet = CurrentSheet();
  CheckRow(row);
  TStoredRow stored;
  const TCellList* cells = CellsOf(sheet);
  if (!cells || row - 1 >= cells->RowCount() || cells->CellCountInRow(row - 1) == 0) return stored;
  stored.cells_ = cells;
  stored.entries_ = &cells->Row(row - 1);
  stored.row_ = row - 1;
  stored.style_ = FormulaReferenceStyle;
  stored.ignoreFormulaText_ = IgnoreFormulaText;
  return stored;
}

int TStoredRow::Count() const {
  return entries_ ? entries_->Count() : 0;
}

int TStoredRow::Column(int entry) const {
  return (*entries_)[entry].Column() + 1;
}

int TStoredRow::XF(int entry) const {
  return (*entries_)[entry].XF();
}

bool TStoredRow::GetNumber(int entry, double& number) const {
  const TCell& cell = (*entries_)[entry];
  if (!cell.IsInlineNumber()) return false;
  number = cell.InlineNumber();
  return true;
}

bool TStoredRow::GetStringView(int entry, std::string_view& text) const {
  const TCell& cell = (*entries_)[entry];
  if (!cell.HasRecord() || cell.Record()->RecordId() != recid::kLabelSst) return false;
  text = static_cast<const TSSTEntry*>(cell.Record())->Text();
  return true;
}

bool TStoredRow::HoldsFormula(int entry) const {
  const TCell& cell = (*entries_)[entry];
  return cell.HasRecord() && cell.Record()->IsFormula();
}

void TStoredRow::GetValue(int entry, TCellValue& value) const {
  cells_->GetEntryValue(row_, (*entries_)[entry], value, style_, ignoreFormulaText_);
}

void TXlsFile::AdoptLoadedWorkbook(std::unique_ptr<TWorkbook> workbook, TFileFormats format) {
  TWorkbookGlobals& globals = workbook->Globals;
  globals.EnsureMinimumContent();
  const int sheetEntries = static_cast<int>(globals.BoundSheets.size());
  for (TWindow1Record& window : globals.Windows) {
    if (window.ActiveSheet < 0 || window.ActiveSheet >= sheetEntries) {
      window.ActiveSheet = 0;
      if (!workbook->Sheets.empty()) workbook->Sheets.front()->Selected = true;
    }
  }
  workbook_ = std::move(workbook);
  activeSheet_ = workbook_->Globals.Windows.front().ActiveSheet + 1;
  fileFormat_ = format;
}

int TXlsFile::UndecodableFormulaCount() const {
  CheckOpen();
  int count = 0;
  for (const std::unique_ptr<TSheet>& sheet : workbook_->Sheets) {
    const TCellList* cells = sheet->Cells();
    if (!cells || !cells->MayHoldFormulas()) continue;
    for (int row = cells->NextRowWithCells(0); row < cells->RowCount();
         row = cells->NextRowWithCells(row + 1)) {
      const TCellAndRowRecordList& entries = cells->Row(row);
      for (int i = 0; i < entries.Count(); ++i) {
        const TCell& cell = entries[i];
        if (!cell.IsFormulaEntry()) continue;
        if (static_cast<const TFormulaRecord*>(cell.Record())->IsUndecodable()) ++count;
      }
    }
  }
  return count;
}

int TXlsFile::ColCount() const {
  const TCellList* cells = CellsOf(CurrentSheet());
  return cells ? cells->ColCount() : 0;
}

bool TXlsFile::Dates1904() const {
  return workbook_->Globals.Dates1904;
}

}  // namespace tabulix
