// xlimport sheets FILE: one tab-separated line per sheet: index (from 1), name, row count, "*" for the
// active sheet.
#include <cstdio>
#include <string>

#include "OptionTable.h"
#include "TextSourceOptions.h"
#include "Verbs.h"
#include "XlsFile.h"

namespace xlimport::cli {

int RunSheets(const TArguments& args) {
  const cmdline::TParsedArguments parsed = cmdline::ParseArguments(SheetsCommandLine(), args);
  if (parsed.HelpWanted) {
    std::fputs(cmdline::HelpText(SheetsCommandLine()).c_str(), stdout);
    return 0;
  }
  if (parsed.Operands.empty()) throw cmdline::EUsageError("no workbook file given");
  tabulix::TXlsFile& file = OpenWorkbook(parsed.Operands[0], TextSourceOptions(parsed));
  const int active = file.ActiveSheet();
  std::string out;
  for (int sheet = 1; sheet <= file.SheetCount(); ++sheet) {
    file.SetActiveSheet(sheet);
    out += std::to_string(sheet);
    out += '\t';
    out += file.GetSheetName(sheet);
    out += '\t';
    out += std::to_string(file.RowCount());
    out += sheet == active ? "\t*\n" : "\t\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace xlimport::cli
