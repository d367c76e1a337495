// Reading a sheet's cells as the file holds them, without storing them: the path of imports that must not
// keep a whole workbook in memory. TXlsFile::VirtualMode and TXlsFile::ReadSheetCells use these types.
#pragma once

#include "CellValue.h"

namespace tabulix {

// A cell met while a sheet is read. Value is what TXlsFile::GetCellValue gives for the same cell after a
// full load (shared strings resolved, date formats detected, a formula's cached result); it and its text
// are valid during the call only.
struct TVirtualCell {
  int Sheet = 0;   // 1-based
  int Row = 0;     // 1-based
  int Column = 0;  // 1-based
  int XF = -1;     // format index
  const TCellValue* Value = nullptr;
};

// Receives the rows and cells of one sheet in file order. Either call returning false stops the reading:
// no further record or XML of the sheet is read.
class IVirtualCellReader {
 public:
  virtual ~IVirtualCellReader() = default;
  virtual bool ReadCell(const TVirtualCell& cell) = 0;
  // A row record or row element, with or without cells; it counts towards the sheet's row count as a
  // stored row does (TXlsFile::RowCount after a full load). row is 1-based.
  virtual bool ReadRow(int /*sheet*/, int /*row*/) { return true; }
};

}  // namespace tabulix
