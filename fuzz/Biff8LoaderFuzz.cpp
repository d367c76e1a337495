// The BIFF8 loader: the input is the record stream of a workbook, put into a compound document as its
// "Workbook" stream, so that mutations reach the records rather than the container. Every value of every
// sheet is then read, formula text included, and read again as an import reads it: one sheet at a time,
// without storing cells.
#include <vector>

#include "BiffBuilder.h"
#include "FuzzSupport.h"
#include "Stream.h"
#include "WorkbookWalk.h"
#include "XlsFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const bifftest::Layout layout = bifftest::BuildCompound({{"Workbook", bifftest::Bytes(data, data + size)}});
  fuzzsupport::Refusable([&] {
    tabulix::TMemoryStream stream(std::span<const unsigned char>(layout.File));
    tabulix::TXlsFile file;
    file.IgnoreInvalidFormulas = true;  // as the importer opens workbooks: the load goes on past them
    file.Open(stream, tabulix::TFileFormats::Xls);
    fuzzsupport::ReadEveryValue(file);
  });
  fuzzsupport::ReadEveryValueVirtually(layout.File.data(), layout.File.size());
  return 0;
}
