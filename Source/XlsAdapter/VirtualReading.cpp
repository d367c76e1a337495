// Virtual reading over a loaded workbook: the sheet's stored cells are walked in row order. This is the
// reference behaviour the streaming loaders are compared with.
#include <sys/stat.h>

#include "CellList.h"
#include "Exceptions.h"
#include "Workbook.h"
#include "XlsFile.h"

namespace tabulix {

namespace {

bool StatFile(const std::string& fileName, long long& size, long long& time) {
  struct stat info {};
  if (stat(fileName.c_str(), &info) != 0) return false;
  size = static_cast<long long>(info.st_size);
  time = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
  return true;
}

}  // namespace

void TXlsFile::RememberOpenedFile() {
  if (!StatFile(fileName_, openedFileSize_, openedFileTime_)) openedFileSize_ = openedFileTime_ = -1;
  virtualUndecodableFormulas_ = 0;
}

void TXlsFile::CheckFileUnchanged() const {
  long long size = -1;
  long long time = -1;
  if (!StatFile(fileName_, size, time) || size != openedFileSize_ || time != openedFileTime_)
    throw XlsError(xlserr::kFileChangedSinceOpen, fileName_);
}

void TXlsFile::ReadSheetCells(int sheet, IVirtualCellReader& reader, int firstRow, int lastRow) {
  CheckOpen();
  CheckSheetIndex(sheet);
  if (static_cast<size_t>(sheet) > workbook_->Sheets.size()) throw XlsError(xlserr::kFileInvalid);
  if (openedFileSize_ >= 0) CheckFileUnchanged();
  const TCellList* cells = workbook_->Sheets[static_cast<size_t>(sheet - 1)]->Cells();
  if (!cells) return;
  TCellValue value;
  for (int row = 0; row < cells->RowCount(); ++row) {
    const TCellAndRowRecordList& entries = cells->Row(row);
    if (entries.Count() == 0 && !cells->RowRecord(row)) continue;
    if (!reader.ReadRow(sheet, row + 1)) return;
    if (row + 1 < firstRow || (lastRow > 0 && row + 1 > lastRow)) continue;
    for (int i = 0; i < entries.Count(); ++i) {
      const TCell& cell = entries[i];
      cells->GetEntryValue(row, cell, value, FormulaReferenceStyle, IgnoreFormulaText);
      if (!cell.IsInlineNumber() && !cell.IsEmptyEntry() && cell.Record()->IsFormula() &&
          static_cast<const TFormulaRecord*>(cell.Record())->IsUndecodable())
        ++virtualUndecodableFormulas_;
      const TVirtualCell virtualCell{sheet, row + 1, cell.Column() + 1, cell.XF(), &value};
      if (!reader.ReadCell(virtualCell)) return;
    }
  }
}

bool TXlsFile::SheetRowsAscending(int sheet) {
  CheckOpen();
  CheckSheetIndex(sheet);
  return true;
}

}  // namespace tabulix
