// Reads every stored value of every sheet of an open workbook, formula text included, the way the command
// line's dump does.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "FuzzSupport.h"
#include "XlsFile.h"

namespace fuzzsupport {

inline void ReadEveryValue(tabulix::TXlsFile& file) {
  (void)file.UndecodableFormulaCount();
  for (int sheet = 1; sheet <= file.SheetCount(); ++sheet) {
    file.SetActiveSheet(sheet);
    (void)file.GetSheetName(sheet);
    for (int row = file.NextRowWithCells(1); row <= file.RowCount(); row = file.NextRowWithCells(row + 1)) {
      for (int index = 1; index <= file.CellCountInRow(row); ++index) {
        int xf;
        Refusable([&] { (void)file.GetCellValueIndexed(row, index, xf); });
      }
    }
  }
}

// Opens the bytes the way an import does: in virtual mode, which reads a file by name (here an in-memory
// file), then checks each sheet's row order and scans its column kinds, reads every cell once and a row
// range that stops early.
inline void ReadEveryValueVirtually(const unsigned char* data, size_t size) {
  static const int fd = memfd_create("fuzz-workbook", 0);
  if (fd < 0) return;
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return;
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  class TCounter final : public tabulix::IVirtualCellReader {
   public:
    explicit TCounter(int stopAfter) : stopAfter_(stopAfter) {}
    bool ReadCell(const tabulix::TVirtualCell& cell) override {
      bytes_ += cell.Value->Text.Value.size();
      return ++cells_ != stopAfter_;
    }

   private:
    int stopAfter_;
    int cells_ = 0;
    size_t bytes_ = 0;
  };
  Refusable([&] {
    tabulix::TXlsFile file;
    file.IgnoreInvalidFormulas = true;
    file.IgnoreFormulaText = true;
    file.VirtualMode = true;
    file.Open(path);
    for (int sheet = 1; sheet <= file.SheetCount(); ++sheet) {
      Refusable([&] {
        // The row-order scan alone, then with the column kinds of rows 2 on, then the kinds of a range.
        (void)file.SheetRowsAscending(sheet);
        tabulix::TSheetCellShapesRequest request;
        request.FirstRow = 2;
        (void)file.SheetRowsAscending(sheet, &request);
        tabulix::TSheetCellShapes shapes;
        (void)file.SheetCellShapes(sheet, 3, 6, shapes);
        TCounter all(-1);
        file.ReadSheetCells(sheet, all);
        TCounter some(3);
        file.ReadSheetCells(sheet, some, 2, 5);
      });
    }
  });
}

}  // namespace fuzzsupport
