// xlimport sheets FILE: one tab-separated line per sheet: index (from 1), name, row count, "*" for the
// active sheet.
#include <cstdio>
#include <string>

#include "Verbs.h"
#include "XlsFile.h"

namespace xlimport::cli {

int RunSheets(const TArguments& args) {
  std::string fileName;
  TTextSourceOptions text;
  for (size_t i = 0; i < args.size(); ++i) {
    if (TakeTextSourceOption(args, i, text)) continue;
    if (!fileName.empty() || (args[i].size() > 1 && args[i][0] == '-'))
      throw TUsageError{"expected one file name"};
    fileName = args[i];
  }
  if (fileName.empty()) throw TUsageError{"expected one file name"};
  tabulix::TXlsFile& file = OpenWorkbook(fileName, text);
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
