/*
 * Recognises an OpenDocument spreadsheet, zipped or flat, and builds a workbook from it.
 * LoadOdsPackage probes the stream, then runs ReadOdsContent, which calls back an IOdsSheets
 * receiver for each sheet: one receiver loads the cells, another records only the names. In
 * virtual mode the source that did the probing stays with the file, and each later ReadSheet runs
 * the content from its start again with a third receiver that stops after the wanted sheet.
 */
#include "OdsOpen.h"

#include <algorithm>
#include <memory>
#include <string>

#include "Exceptions.h"
#include "OdsContentReader.h"
#include "OdsErrors.h"
#include "VirtualSink.h"
#include "Workbook.h"
#include "XmlConvert.h"
#include "ZipReader.h"

namespace tabulix {

namespace {

constexpr std::string_view kSpreadsheetMimeType = "application/vnd.oasis.opendocument.spreadsheet";
constexpr std::string_view kTemplateMimeType = "application/vnd.oasis.opendocument.spreadsheet-template";

// Whether the archive's mimetype entry names a spreadsheet (or its template).
bool NamesSpreadsheet(TZippyReader& zip) {
  if (!zip.Contains("mimetype")) return false;
  std::unique_ptr<TStream> entry = zip.OpenEntry("mimetype");
  char bytes[80];
  // The buffer holds the longer of the two type names, 55 characters, with room for some white
  // space around it. Whatever lies past 80 bytes is not read.
  const int64_t size = std::min<int64_t>(entry->Size(), static_cast<int64_t>(sizeof bytes));
  const size_t read = entry->Read(bytes, static_cast<size_t>(size));
  const std::string_view mimeType = TrimXmlSpace(std::string_view(bytes, read));
  return mimeType == kSpreadsheetMimeType || mimeType == kTemplateMimeType;
}

std::unique_ptr<TStream> OpenContent(TZippyReader& zip) {
  if (!zip.Contains("content.xml")) throw XlsError(odserr::kNoContent);
  return zip.OpenEntry("content.xml");
}

// The full load: every sheet into its own cell store.
class TLoadedSheets final : public IOdsSheets {
 public:
  explicit TLoadedSheets(TWorkbook& workbook) : workbook_(workbook) {}
  ICellSink* SheetStarts(int, std::string_view name) override {
    AddSheet(workbook_, name);
    // AddSheet has just appended the sheet, so back() is the one that starts here. Sheets holds
    // pointers, so its later growth does not move the sheet whose store the sink refers to.
    sink_ = std::make_unique<TCellStoreSink>(*workbook_.Sheets.back()->Cells());
    return sink_.get();
  }
  bool SheetEnds(int) override {
    sink_.reset();
    return true;
  }
  // Appends to both lists together, so that one index finds a sheet's name in BoundSheets and its
  // cells in Sheets. TSheetNames uses it too, which gives both modes the same sheet list.
  static void AddSheet(TWorkbook& workbook, std::string_view name) {
    TBoundSheetRecord entry;
    entry.Name = std::string(name);
    workbook.Globals.BoundSheets.push_back(std::move(entry));
    workbook.Sheets.push_back(std::make_unique<TWorkSheet>(TSheetKind::Worksheet, &workbook.Globals));
  }

 private:
  TWorkbook& workbook_;
  std::unique_ptr<TCellStoreSink> sink_;
};

// Virtual mode's first pass: the sheets' names only.
class TSheetNames final : public IOdsSheets {
 public:
  explicit TSheetNames(TWorkbook& workbook) : workbook_(workbook) {}
  ICellSink* SheetStarts(int, std::string_view name) override {
    TLoadedSheets::AddSheet(workbook_, name);
    // Null passes over the cells: the sheet exists with its name, and its cells are read later
    // through TOdsVirtualSource.
    return nullptr;
  }
  bool SheetEnds(int) override { return true; }

 private:
  TWorkbook& workbook_;
};

// One sheet's cells into a reader's sink; the reading stops after it.
class TOneSheet final : public IOdsSheets {
 public:
  TOneSheet(int sheet, ICellSink& sink) : sheet_(sheet), sink_(sink) {}
  ICellSink* SheetStarts(int sheet, std::string_view) override { return sheet == sheet_ ? &sink_ : nullptr; }
  // With sheet_ 2, sheets 0 and 1 get no sink and answer true (0 < 2, 1 < 2). Sheet 2 gets the
  // sink and answers false, so the sheets after it are not read.
  bool SheetEnds(int sheet) override { return sheet < sheet_; }

 private:
  int sheet_;
  ICellSink& sink_;
};

class TOdsVirtualSource final : public TVirtualSheetSource {
 public:
  TOdsVirtualSource() : Zip(false) {}
  void ReadSheet(int sheet, ICellSink& sink) override {
    TOneSheet reading(sheet, sink);
    if (FlatDocument != nullptr) {
      // ReadOdsContent reads from the current position, and an earlier call has left the stream
      // further on, so each call goes back to the document's start.
      FlatDocument->Seek(FlatStart);
      ReadOdsContent(*FlatDocument, reading, strings_);
      return;
    }
    // The entry is opened anew for each sheet, since the content is read forward only.
    std::unique_ptr<TStream> content = OpenContent(Zip);
    ReadOdsContent(*content, reading, strings_);
  }
  // Rows come in order, each row's cells together.
  bool SheetRowsAscending(int) override { return true; }

  TZippyReader Zip;  // reads the file, which the base class keeps
  // A flat document: the file itself (borrowed; the base class keeps it) and where the document starts.
  TStream* FlatDocument = nullptr;
  int64_t FlatStart = 0;

 private:
  TSST strings_;  // unused: a reading sink converts strings without storing them
};

// A flat document (.fods): XML whose root element's office:mimetype names a spreadsheet, in its first bytes.
bool IsFlatSpreadsheet(TStream& stream) {
  const int64_t start = stream.Position();
  char bytes[4096];
  const size_t read = stream.Read(bytes, sizeof bytes);
  stream.Seek(start);
  const std::string_view head(bytes, read);
  // Skips white space and the three bytes of a UTF-8 byte order mark, so that the first byte left
  // must be the '<' of the XML.
  const size_t first = head.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
  if (first == std::string_view::npos || head[first] != '<') return false;
  // A plain text search, without parsing: the root's tag and the quoted type must both lie within
  // the bytes read above.
  return head.find("<office:document") != std::string_view::npos &&
         head.find(std::string("mimetype=\"") + std::string(kSpreadsheetMimeType) + "\"") != std::string_view::npos;
}

}  // namespace

bool LoadOdsPackage(TXlsFile& file, TStream& stream, bool tryOnly) {
  const int64_t start = stream.Position();
  // Made in both modes, because its ZIP reader does the probing. A full load lets it go on return.
  auto source = std::make_unique<TOdsVirtualSource>();
  TZippyReader& zip = source->Zip;
  const bool zipped = zip.TryOpenArchive(stream);
  stream.Seek(start);
  const bool flat = !zipped && IsFlatSpreadsheet(stream);
  // A ZIP archive alone is not enough: other packages are archives too. They get false here in try
  // mode, with the stream rewound for the next loader.
  if (!flat && !(zipped && NamesSpreadsheet(zip))) {
    zip.Close();
    stream.Seek(start);
    if (tryOnly) return false;
    throw XlsError(xlserr::kUnknownFormat);
  }
  // Built apart from the file and handed over only once read and checked, so an error on the way
  // leaves the file without a half-read workbook.
  auto workbook = std::make_unique<TWorkbook>();
  AddOdsCellFormats(workbook->Globals);
  {
    // The inner scope ends the entry's stream before the archive under it is closed below.
    std::unique_ptr<TStream> content;
    TStream* document = &stream;
    if (flat) {
      stream.Seek(start);
      source->FlatDocument = &stream;
      source->FlatStart = start;
    } else {
      content = OpenContent(zip);
      document = content.get();
    }
    if (file.openingVirtual_) {
      TSheetNames names(*workbook);
      ReadOdsContent(*document, names, workbook->Globals.SST);
    } else {
      TLoadedSheets sheets(*workbook);
      ReadOdsContent(*document, sheets, workbook->Globals.SST);
    }
  }
  if (workbook->Sheets.empty()) throw XlsError(odserr::kNoContent);
  workbook->Globals.CheckSheetNamesUnique();
  file.AdoptLoadedWorkbook(std::move(workbook), TFileFormats::Ods);
  // In virtual mode the source is kept with its archive open, or with its pointer to the flat
  // stream, so that stream must live as long as the source does.
  if (file.openingVirtual_)
    file.virtualSource_ = std::move(source);
  else
    zip.Close();
  return true;
}

}  // namespace tabulix
