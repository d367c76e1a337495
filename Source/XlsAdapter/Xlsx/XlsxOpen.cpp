// Opening an Open XML package: recognition, the load and the hand-over of the model to the workbook object.
#include <memory>

#include "Exceptions.h"
#include "VirtualSink.h"
#include "Workbook.h"
#include "XlsFile.h"
#include "XlsxCryptoStream.h"
#include "XlsxEncryption.h"
#include "XlsxRecordLoader.h"

namespace tabulix {

namespace {

// A package opened in virtual mode: the reader (with the decrypted package, if any) and the loader that read
// the globals, which reads one sheet part at a time.
class TXlsxVirtualSource final : public TVirtualSheetSource {
 public:
  void ReadSheet(int sheet, ICellSink& sink) override {
    Loader->ReadSheetCells(static_cast<size_t>(sheet), sink);
  }
  bool SheetRowsAscending(int sheet) override {
    return Loader->SheetRowsAscending(static_cast<size_t>(sheet));
  }
  bool SheetRowsAscending(int sheet, TSheetCellShapesRequest& shapes) override {
    return Loader->SheetRowsAscending(static_cast<size_t>(sheet), &shapes);
  }
  bool MergesIntoArrayFormulas() const override { return true; }
  bool SheetCellShapes(int sheet, int firstRow, int endRow, TSheetCellShapes& shapes) override {
    return Loader->SheetCellShapes(static_cast<size_t>(sheet), firstRow, endRow, shapes);
  }

  std::unique_ptr<TOpenXmlReader> Reader;
  std::unique_ptr<TXlsxRecordLoader> Loader;
};

}  // namespace

bool LoadXlsxPackage(TXlsFile& file, TStream& stream, bool tryOnly) {
  TOpenXmlOpenOptions options;
  options.TryMode = tryOnly;
  options.FileName = stream.FileName();
  options.ErrorActions = file.ErrorActions;
  options.Recovery = file.RecoverDamagedContent;
  options.RequireWorkbook = true;
  options.Decryption.IsEncryptedPackage = IsEncryptedPackage;
  options.Decryption.Decrypt = [&file, &stream](TStream& source) {
    return OpenEncryptedPackage(source, file.Encryption, stream.FileName());
  };
  auto ownedReader = std::make_unique<TOpenXmlReader>(stream, std::move(options));
  TOpenXmlReader& reader = *ownedReader;
  if (reader.NotAPackage()) return false;

  auto workbook = std::make_unique<TWorkbook>();
  TXlsxLoadOptions loadOptions;
  loadOptions.Recovery = file.RecoverDamagedContent;
  loadOptions.IgnoreInvalidFormulas = file.IgnoreInvalidFormulas;
  loadOptions.ErrorActions = file.ErrorActions;
  auto loader = std::make_unique<TXlsxRecordLoader>(reader, *workbook, loadOptions);
  if (file.openingVirtual_)
    loader->ReadPackageGlobals();
  else
    loader->ReadPackage();
  const TFileFormats format = loader->IsMacroEnabled() ? TFileFormats::Xlsm : TFileFormats::Xlsx;
  file.AdoptLoadedWorkbook(std::move(workbook), format);  // the model keeps its address
  if (file.openingVirtual_) {
    auto source = std::make_unique<TXlsxVirtualSource>();
    source->Reader = std::move(ownedReader);
    source->Loader = std::move(loader);
    file.virtualSource_ = std::move(source);
  }
  return true;
}

}  // namespace tabulix
