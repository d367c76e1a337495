// Opening a workbook: recognising the format of a source from its content and handing it to the loader that
// reads it, then settling the active sheet.
#include <cctype>

#include "Biff8Loader.h"
#include "Exceptions.h"
#include "LoaderFormulaDecoder.h"
#include "OdsOpen.h"
#include "Ole2File.h"
#include "OpenChecks.h"
#include "TextOpen.h"
#include "VirtualSink.h"
#include "Workbook.h"
#include "Xls2_4Loader.h"
#include "Xls95Loader.h"
#include "XlsFile.h"
#include "XlsxRecordLoader.h"

namespace tabulix {

namespace {

// A bare worksheet stream that starts with the BOF of BIFF5 or BIFF8: the version word of that BOF decides.
int BareBof8Version(TStream& stream) {
  const int64_t start = stream.Position();
  unsigned char head[6] = {};
  const size_t got = stream.Read(head, sizeof head);
  stream.Seek(start);
  return got == sizeof head && biff::Get16(head + 4) == 0x0600 ? 8 : 5;
}

// A binary workbook opened in virtual mode: its container and the loader that read the globals, which
// reads one sheet at a time.
class TBiffVirtualSource final : public TVirtualSheetSource {
 public:
  void ReadSheet(int sheet, ICellSink& sink) override { Loader->ReadSheet(static_cast<size_t>(sheet), sink); }
  bool SheetRowsAscending(int sheet) override {
    return Loader->SheetRowsAscending(static_cast<size_t>(sheet));
  }

  std::unique_ptr<TOle2File> Container;
  std::unique_ptr<TBiff8Loader> Loader;
};

}  // namespace

class TWorkbookOpener {
 public:
  static void CheckStreamHasData(TStream& stream) {
    if (stream.Size() == 0) throw XlsError(xlserr::kZeroBytes);
    if (stream.Position() >= stream.Size()) throw XlsError(xlserr::kStreamAtEnd);
  }

  static bool TryLoadXls(TXlsFile& file, TStream& stream, bool tryOnly);

  // Open XML packages.
  static bool TryLoadXlsx(TXlsFile& file, TStream& stream, bool tryOnly) {
    return LoadXlsxPackage(file, stream, tryOnly);
  }

  // Pocket Excel streams are not read.
  static bool TryLoadPxl(TXlsFile&, TStream&, bool tryOnly) {
    if (tryOnly) return false;
    throw XlsError(xlserr::kUnknownFormat);
  }

  static void SettleActiveSheet(TXlsFile& file);

  // Delimited text, recognised by name only: text has no signature.
  static bool NamedAsText(const TXlsFile& file, const std::string& fileName);
  static void LoadText(TXlsFile& file, TStream& stream);

 private:
  static std::string LowerExtension(const std::string& fileName);
  // The sheet name of a bare worksheet stream: the file name without folders and its last extension.
  static std::string BareSheetName(const std::string& fileName);
};

std::string TWorkbookOpener::BareSheetName(const std::string& fileName) {
  if (fileName.empty()) return "Sheet";
  const size_t slash = fileName.find_last_of("/\\");
  std::string name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

std::string TWorkbookOpener::LowerExtension(const std::string& fileName) {
  const size_t slash = fileName.find_last_of("/\\");
  const size_t dot = fileName.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string extension = fileName.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

bool TWorkbookOpener::NamedAsText(const TXlsFile& file, const std::string& fileName) {
  if (file.Text.AnyFileName) return true;
  const std::string extension = LowerExtension(fileName);
  return extension == "csv" || extension == "tsv" || extension == "txt";
}

void TWorkbookOpener::LoadText(TXlsFile& file, TStream& stream) {
  TTextOptions options = file.Text;
  // A .tsv file says its delimiter by its name.
  if (options.Delimiter == 0 && LowerExtension(stream.FileName()) == "tsv") options.Delimiter = '\t';
  file.activeSheet_ = 0;
  LoadDelimitedText(file, stream, MakeValidSheetName(BareSheetName(stream.FileName())), options);
}

bool TWorkbookOpener::TryLoadXls(TXlsFile& file, TStream& stream, bool tryOnly) {
  const int64_t start = stream.Position();
  auto ownedContainer = std::make_unique<TOle2File>(stream, tryOnly);
  TOle2File& container = *ownedContainer;
  int bareVersion = 0;
  if (container.NotCompoundDocument()) {
    switch (CheckBareBiffWorksheet(stream)) {
      case TBareBiffVersion::None:
        stream.Seek(start);
        return false;
      case TBareBiffVersion::Biff2:
        bareVersion = 2;
        break;
      case TBareBiffVersion::Biff3:
        bareVersion = 3;
        break;
      case TBareBiffVersion::Biff4:
        bareVersion = 4;
        break;
      case TBareBiffVersion::Biff5Or8:
        bareVersion = BareBof8Version(stream);
        break;
    }
    container.SelectWholeSource();
  }
  bool biff8 = bareVersion == 0;
  if (bareVersion == 0 && !container.SelectStream("Workbook", true)) {
    if (!container.SelectStream("Book", tryOnly)) {
      stream.Seek(start);
      return false;
    }
    unsigned char head[8] = {};
    if (container.StreamSize() >= 8) {
      container.Read(head, 8);
      container.Seek(0);
    }
    biff8 = IsBiff8GlobalsBof(head);
  }

  file.activeSheet_ = 0;
  file.workbook_ = std::make_unique<TWorkbook>();
  TWorkbook& workbook = *file.workbook_;
  TBiff8FormulaOptions formulaOptions;
  formulaOptions.IgnoreInvalidFormulas = file.IgnoreInvalidFormulas;
  formulaOptions.FileName = stream.FileName();
  formulaOptions.ExternSheets = &workbook.Globals.ExternSheets;
  if (!biff8) formulaOptions.GridRows = 16384;  // the grid of the older versions
  auto decoder = MakeBiff8TokenDecoder(workbook.Globals, std::move(formulaOptions));
  std::unique_ptr<TBiff8Loader> loader;
  if (bareVersion != 0)
    loader =
        std::make_unique<TXls2_4RecordLoader>(container, workbook, std::move(decoder), file.openEncoding_,
                                              bareVersion, &file.Encryption, stream.FileName());
  else if (!biff8)
    loader = std::make_unique<TXls95RecordLoader>(container, workbook, std::move(decoder), file.openEncoding_,
                                                  &file.Encryption, stream.FileName());
  else
    loader = std::make_unique<TBiff8Loader>(container, workbook, std::move(decoder), &file.Encryption,
                                            stream.FileName());
  if (file.openingVirtual_ && loader->LoadGlobalsOnly()) {
    auto source = std::make_unique<TBiffVirtualSource>();
    source->Container = std::move(ownedContainer);
    source->Loader = std::move(loader);
    file.virtualSource_ = std::move(source);
  } else {
    loader->LoadWorkbook();
  }

  std::vector<TBoundSheetRecord>& entries = workbook.Globals.BoundSheets;
  if (bareVersion != 0) {
    TBoundSheetRecord entry;
    entry.Name = MakeValidSheetName(BareSheetName(stream.FileName()));
    entries.push_back(std::move(entry));
  }
  // A stream that ends before the substream of every sheet entry is damaged.
  if (workbook.Sheets.empty() || workbook.Sheets.size() < entries.size())
    throw XlsError(xlserr::kFileInvalid);
  for (size_t i = entries.size(); i < workbook.Sheets.size(); ++i) {  // substreams without a sheet entry
    TBoundSheetRecord entry;
    entry.Name = "Sheet" + std::to_string(i + 1);
    entries.push_back(std::move(entry));
  }
  workbook.Globals.CheckSheetNamesUnique();
  SettleActiveSheet(file);
  file.fileFormat_ = TFileFormats::Xls;
  return true;
}

void TWorkbookOpener::SettleActiveSheet(TXlsFile& file) {
  TWorkbook& workbook = *file.workbook_;
  TWorkbookGlobals& globals = workbook.Globals;
  if (globals.Windows.empty()) globals.Windows.emplace_back();
  const int count = static_cast<int>(globals.BoundSheets.size());
  for (TWindow1Record& window : globals.Windows) {
    if (window.ActiveSheet < 0 || window.ActiveSheet >= count) {
      window.ActiveSheet = 0;
      window.FirstVisibleTab = 0;
      window.SelectedTabs = 1;
    }
  }
  file.activeSheet_ = globals.Windows.front().ActiveSheet + 1;
  for (auto& sheet : workbook.Sheets) sheet->Selected = false;
  workbook.Sheets[static_cast<size_t>(file.activeSheet_ - 1)]->Selected = true;
}

void TXlsFile::Open(const std::string& fileName) {
  auto stream = std::make_unique<TFileStream>(fileName);
  openingVirtual_ = VirtualMode;
  try {
    Open(*stream, TFileFormats::Automatic);
  } catch (...) {
    openingVirtual_ = false;
    virtualSource_.reset();
    throw;
  }
  openingVirtual_ = false;
  if (virtualSource_) virtualSource_->File = std::move(stream);
  fileName_ = fileName;
  RememberOpenedFile();
}

void TXlsFile::Open(TStream& stream, TFileFormats fileFormat, int encoding) {
  virtualSource_.reset();
  fileName_.clear();
  openedFileSize_ = openedFileTime_ = -1;
  openEncoding_ = encoding;
  switch (fileFormat) {
    case TFileFormats::Automatic:
      TWorkbookOpener::CheckStreamHasData(stream);
      if (!TWorkbookOpener::TryLoadXls(*this, stream, true) && !LoadOdsPackage(*this, stream, true) &&
          !TWorkbookOpener::TryLoadXlsx(*this, stream, true) &&
          !TWorkbookOpener::TryLoadPxl(*this, stream, true)) {
        if (!TWorkbookOpener::NamedAsText(*this, stream.FileName())) throw XlsError(xlserr::kUnknownFormat);
        TWorkbookOpener::LoadText(*this, stream);
      }
      break;
    case TFileFormats::Text:
      TWorkbookOpener::LoadText(*this, stream);
      break;
    case TFileFormats::Xls:
      TWorkbookOpener::CheckStreamHasData(stream);
      TWorkbookOpener::TryLoadXls(*this, stream, false);
      break;
    case TFileFormats::Pxl:
      TWorkbookOpener::CheckStreamHasData(stream);
      TWorkbookOpener::TryLoadPxl(*this, stream, false);
      break;
    case TFileFormats::Ods:
      TWorkbookOpener::CheckStreamHasData(stream);
      LoadOdsPackage(*this, stream, false);
      break;
    case TFileFormats::Xlsx:
    case TFileFormats::Xlsm:
      TWorkbookOpener::CheckStreamHasData(stream);
      TWorkbookOpener::TryLoadXlsx(*this, stream, false);
      break;
    default:
      throw XlsError(xlserr::kUnknownFormat);
  }
  fileName_ = stream.FileName();
}

}  // namespace tabulix
