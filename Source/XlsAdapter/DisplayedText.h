// Cells as the spreadsheet shows them: each cell format's number format compiled once per workbook.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "CellValue.h"
#include "NumberFormat.h"

namespace tabulix {

class TWorkbookGlobals;

// Built from a loaded workbook's globals (formats and cell formats), which it does not keep. Every number
// format is compiled when the object is made, so the object is read-only afterwards and threads may share it.
// Identifiers the file's format table does not define take the built-in codes (BuiltInFormatCode), General
// for an identifier without one.
class TDisplayedText {
 public:
  explicit TDisplayedText(const TWorkbookGlobals& globals);
  ~TDisplayedText();

  // Appends the text of a cell with cell format xf: numbers and dates through the number format, text
  // through its text section, booleans and errors as their names, formula cells by their cached result. A
  // number the format cannot show (a date before the first day of the date system) is shown in the General
  // form instead.
  void Append(std::string& out, const TCellValue& value, int xf) const;
  std::string Text(const TCellValue& value, int xf) const;
  // The number format of cell format xf (General for an xf that is not there).
  const TNumberFormat& FormatOf(int xf) const;

 private:
  void AppendNumber(std::string& out, double number, int xf) const;
  bool dates1904_;
  std::vector<std::unique_ptr<TNumberFormat>> formats_;  // one per distinct format identifier
  std::vector<const TNumberFormat*> byXf_;
  const TNumberFormat* general_;
};

}  // namespace tabulix
