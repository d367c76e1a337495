// Loads a .xls file with the binary loader and the token decoder, reading the globals records formula text
// needs (names, external sheets) on the side until the loader keeps them.
#pragma once

#include <memory>
#include <string>

#include "Biff8Loader.h"
#include "LoaderFormulaDecoder.h"
#include "Ole2File.h"
#include "RecordReader.h"
#include "Stream.h"
#include "Workbook.h"

namespace tabulix {

// A workbook loaded by the binary loader with the token decoder, plus the globals records formulas refer to.
struct TLoadedBook {
  TWorkbook Workbook;
  TExternSheetTable ExternSheets;
};

inline std::unique_ptr<TLoadedBook> Load(const std::string& path) {
  auto book = std::make_unique<TLoadedBook>();
  TFileStream file(path);
  TOle2File container(file, false);
  container.SelectStream("Workbook", false);
  {
    TBiffRecordReader reader(container);
    reader.ReadFirstHeader();
    for (;;) {
      reader.ReadRecord();
      const std::span<const unsigned char> body(reader.Data(), reader.TotalLength());
      if (reader.Id() == 0x000A) break;
      if (reader.Id() == 0x01AE) ReadSupBook(body, book->ExternSheets);
      if (reader.Id() == 0x0017) ReadExternSheet(body, book->ExternSheets);
      if (reader.Id() == 0x0023) ReadExternName(body, book->ExternSheets);
      if (reader.Id() == 0x0018) book->Workbook.Globals.Names.push_back({ReadDefinedNameText(body)});
    }
  }
  container.Seek(0);
  TBiff8FormulaOptions options;
  options.ExternSheets = &book->ExternSheets;
  TBiff8Loader loader(container, book->Workbook, MakeBiff8TokenDecoder(book->Workbook.Globals, options));
  loader.LoadWorkbook();
  return book;
}

}  // namespace tabulix
