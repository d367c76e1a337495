// Prints every formula cell of a .xls file: sheet, row, column (0-based), cached result kind and value,
// formula text. Used by compare_with_xlrd.py on the real-workbook corpus.
#include <cstdio>
#include <iostream>

#include "CellList.h"
#include "Exceptions.h"
#include "FormulaRecord.h"
#include "FormulaText.h"
#include "XlsLoad.h"

using namespace tabulix;

// Exit code 2 means wrong usage only. A workbook that can't be loaded still ends with 0 and is
// reported as an output line.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: formula_dump file.xls\n";
    return 2;
  }
  std::unique_ptr<TLoadedBook> book;
  try {
    book = Load(argv[1]);
  } catch (const std::exception& e) {
    std::cout << "OPEN-FAILED\t" << e.what() << "\n";
    return 0;
  }
  // Built from addresses inside *book, so book has to stay alive while names is used.
  const TWorkbookFormulaNames names(&book->Workbook.Globals, &book->ExternSheets);
  for (size_t s = 0; s < book->Workbook.Sheets.size(); ++s) {
    const TCellList* cells = book->Workbook.Sheets[s]->Cells();
    // A skipped sheet still counts in s, so the printed index is the position in the workbook.
    if (cells == nullptr) continue;
    for (int row = 0; row < cells->RowCount(); ++row) {
      const TCellAndRowRecordList& entries = cells->Row(row);
      for (int i = 0; i < entries.Count(); ++i) {
        const TCell& cell = entries[i];
        // The null test must precede IsFormula(), and IsFormula() is what justifies the
        // static_cast below.
        if (cell.IsInlineNumber() || cell.Record() == nullptr || !cell.Record()->IsFormula()) continue;
        const auto& record = static_cast<const TFormulaRecord&>(*cell.Record());
        const TSingleFormulaValue& r = record.CachedResult;
        std::string text;
        TFormulaTextContext context;
        context.Names = &names;
        context.Cells = cells;
        context.Row = row;
        context.Column = cell.Column();
        // Caught for each cell, so one formula that can't be written doesn't end the dump.
        try {
          text = TFormulaConvertInternalToText::Convert(*record.Tokens, context);
        } catch (const ETabulixException& e) {
          text = std::string("#FAILED ") + e.what();
        }
        char number[40];
        // 17 significant digits are enough to restore the exact double; 0.1 prints as
        // 0.10000000000000001.
        std::snprintf(number, sizeof number, "%.17g", r.Number);
        std::cout << s << '\t' << row << '\t' << cell.Column() << '\t' << FormulaValueTypeName(r.Kind) << '\t'
                  << (r.Kind == TFormulaValueType::StringValue ? r.Text : std::string(number)) << '\t' << text
                  << '\n';
      }
    }
  }
  return 0;
}
