// Opening a delimited text file: one worksheet of text cells, loaded whole or, in virtual mode, read again
// from the file for each reading of its cells.
#include "TextOpen.h"

#include <memory>

#include "DelimitedTextReader.h"
#include "VirtualSink.h"
#include "Workbook.h"
#include "XlsFile.h"

namespace tabulix {

namespace {

class TTextVirtualSource final : public TVirtualSheetSource {
 public:
  TTextVirtualSource(TStream& stream, const TTextOptions& options) : Reader(stream, options) {}
  void ReadSheet(int, ICellSink& sink) override { Reader.ReadCells(sink, strings_); }
  // Records come in order, each row's fields together.
  bool SheetRowsAscending(int) override { return true; }

  TDelimitedTextReader Reader;

 private:
  TSST strings_;  // unused: a reading sink converts strings without storing them
};

}  // namespace

void LoadDelimitedText(TXlsFile& file, TStream& stream, const std::string& sheetName,
                       const TTextOptions& options) {
  auto workbook = std::make_unique<TWorkbook>();
  TBoundSheetRecord entry;
  entry.Name = sheetName;
  workbook->Globals.BoundSheets.push_back(std::move(entry));
  auto sheet = std::make_unique<TWorkSheet>(TSheetKind::Worksheet, &workbook->Globals);
  TCellList& cells = *sheet->Cells();
  workbook->Sheets.push_back(std::move(sheet));
  if (file.openingVirtual_) {
    auto source = std::make_unique<TTextVirtualSource>(stream, options);
    file.AdoptLoadedWorkbook(std::move(workbook), TFileFormats::Text);
    file.virtualSource_ = std::move(source);
    return;
  }
  TDelimitedTextReader reader(stream, options);
  TCellStoreSink sink(cells);
  reader.ReadCells(sink, workbook->Globals.SST);
  file.AdoptLoadedWorkbook(std::move(workbook), TFileFormats::Text);
}

}  // namespace tabulix
