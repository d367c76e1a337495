// The names a formula text parser needs, taken from (and added to) a workbook's globals: defined names and
// the external sheet list that 3-D references index.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "FormulaNames.h"
#include "FormulaTextParser.h"

namespace tabulix {

class TWorkbookGlobals;

// Borrows both; they must outlive this object. Names a formula uses that the workbook does not define are
// appended to the globals' name list, hidden, as binary workbooks keep them.
class TWorkbookParserNames final : public IFormulaParserNames {
 public:
  TWorkbookParserNames(TWorkbookGlobals& globals, TExternSheetTable& externSheets)
      : globals_(globals), externSheets_(externSheets) {}
  int NameIndex(std::string_view name) override;
  int ExternSheetIndex(std::string_view workbook, std::string_view firstSheet,
                       std::string_view lastSheet) override;

 private:
  int SheetIndex(std::string_view name) const;
  TWorkbookGlobals& globals_;
  TExternSheetTable& externSheets_;
  std::unordered_map<std::string, int> nameIndexes_;  // upper-case name -> 1-based index
  size_t namesSeen_ = 0;
};

}  // namespace tabulix
