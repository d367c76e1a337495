// virtual_read_bench FILE [SHEET] [--scan] [--shapes] [--full]: opens FILE in virtual mode and reads every
// cell of the sheet (default 1) through ReadSheetCells, as an importer does (formula text ignored); --scan
// runs the row-order scan only; --shapes the quick scan of the cells' value kinds (rows 2 on) only, both
// together with --scan --shapes; --full
// loads the whole workbook and walks its stored cells instead. Prints the cell and row counts and the seconds
// taken. Peak memory comes from /usr/bin/time -v.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "XlsFile.h"

namespace {

class TCountingReader final : public tabulix::IVirtualCellReader {
 public:
  bool ReadCell(const tabulix::TVirtualCell& cell) override {
    ++Cells;
    TextBytes += cell.Value->Text.Value.size();
    return true;
  }
  bool ReadRow(int, int row) override {
    if (row > MaxRow) MaxRow = row;
    return true;
  }
  long long Cells = 0;
  long long TextBytes = 0;
  int MaxRow = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: virtual_read_bench FILE [SHEET] [--scan] [--full]\n");
    return 2;
  }
  int sheet = 1;
  bool scan = false, shapes = false, full = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--scan") == 0)
      scan = true;
    else if (std::strcmp(argv[i], "--shapes") == 0)
      shapes = true;
    else if (std::strcmp(argv[i], "--full") == 0)
      full = true;
    else
      sheet = std::stoi(argv[i]);
  }
  const auto start = std::chrono::steady_clock::now();
  try {
    tabulix::TXlsFile file;
    file.VirtualMode = !full;
    file.IgnoreFormulaText = true;
    file.Open(argv[1]);
    if (shapes && scan) {
      tabulix::TSheetCellShapesRequest request;
      request.FirstRow = 2;
      const bool ascending = file.SheetRowsAscending(sheet, &request);
      std::printf("ascending %d shapes known %d\n", ascending ? 1 : 0, request.Known ? 1 : 0);
    } else if (shapes) {
      tabulix::TSheetCellShapes found;
      const bool known = file.SheetCellShapes(sheet, 2, 0, found);
      std::printf("shapes known %d columns %zu\n", known ? 1 : 0, found.Columns.size());
    } else if (scan) {
      const bool ascending = file.SheetRowsAscending(sheet);
      std::printf("ascending %d\n", ascending ? 1 : 0);
    } else {
      TCountingReader reader;
      file.ReadSheetCells(sheet, reader);
      std::printf("cells %lld rows %d text bytes %lld\n", reader.Cells, reader.MaxRow, reader.TextBytes);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("seconds %.3f\n", seconds);
  return 0;
}
