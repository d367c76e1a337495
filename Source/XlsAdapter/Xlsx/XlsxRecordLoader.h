// Fills the in-memory workbook model from an Open XML package: the workbook part (sheet entries, date
// system, windows, defined names, calculation options), the styles part (number formats, fonts, cell and
// style formats, styles), the shared strings and then every sheet part in order. Parts that do not change
// cell values (document properties, themes, drawings, external link parts, VBA) are not read.
//
// Lifetime: one loader per load. It borrows the reader and the model; both must outlive it.
// Errors: XlsError 4 (no sheet entry, damaged structure, bad string index, array range on another sheet),
// 81/82 (number formats), 88 (missing sheet part), 8 (formula text that is no formula, recovery and
// IgnoreInvalidFormulas off), 140/141 (two sheet entries with one name or one part), 160 (a cell reference
// outside the grid), 161/164 (a cell's text or a shared string longer than a cell holds),
// CoreError 1 (boolean text), 5 (date out of range), 105 (error text), the conversion errors of numbers.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "FormulaNames.h"
#include "OpenXmlReader.h"
#include "ParserNames.h"
#include "SheetCellShapes.h"
#include "Workbook.h"

namespace tabulix {

class TXlsFile;
class ICellSink;

// A cell holds at most 32,767 characters, counted in UTF-16 code units as the spreadsheet counts them; a
// longer text is refused. In UTF-8 such a text takes at most three bytes per unit, which bounds what is
// read of one.
inline constexpr size_t kMaxCellTextUnits = 32767;
inline constexpr size_t kMaxCellTextBytes = 3 * kMaxCellTextUnits;
// The UTF-16 length of UTF-8 text (a four-byte sequence counts two).
size_t Utf16Length(std::string_view text);
inline bool CellTextTooLong(std::string_view text) {
  return text.size() > kMaxCellTextUnits && Utf16Length(text) > kMaxCellTextUnits;
}
// Thrown by ReadRichString for a text longer than a cell holds; its callers say which text it was.
struct TCellTextTooLong {};

struct TXlsxLoadOptions {
  bool Recovery = false;  // unreadable formulas become #REF! instead of failing the load
  // Unreadable formulas get an empty token list (undecodable) and keep their cached result.
  bool IgnoreInvalidFormulas = false;
  uint8_t ErrorActions = 0;  // 0x08: a defined name whose formula cannot be read fails the load
};

class TXlsxRecordLoader {
 public:
  TXlsxRecordLoader(TOpenXmlReader& reader, TWorkbook& workbook, TXlsxLoadOptions options);
  ~TXlsxRecordLoader();
  TXlsxRecordLoader(const TXlsxRecordLoader&) = delete;
  TXlsxRecordLoader& operator=(const TXlsxRecordLoader&) = delete;

  // The whole load; afterwards the model holds every sheet.
  void ReadPackage();

  // Virtual reading: the workbook part, styles and shared strings, and an empty worksheet for each sheet
  // entry; no sheet part is opened.
  void ReadPackageGlobals();
  // Reads the cells of a sheet's part (0-based) into the sink, streaming; nothing after the sheet data is
  // read.
  void ReadSheetCells(size_t sheet, ICellSink& sink);
  // Whether the rows of a sheet's part come in ascending order (a row number may repeat only in the row
  // element right after), and no array formula or data table spans rows. Converts no cell.
  // shapes: the cells' value kinds (SheetCellShapes) are scanned on the way, reading the part once.
  // False too, shapes unknown, when the part's data cannot be read to its end: reading its cells says why.
  bool SheetRowsAscending(size_t sheet, TSheetCellShapesRequest* shapes = nullptr);
  // The value kinds of the cells in rows firstRow..endRow (1-based; endRow 0: to the end) of a sheet's part
  // (0-based), found without converting a cell; false when the part holds anything the quick scan leaves to
  // the full read (the shapes are then not to be used).
  bool SheetCellShapes(size_t sheet, int firstRow, int endRow, TSheetCellShapes& shapes);

  // The external sheet list that 3-D references in formulas index.
  const TExternSheetTable& ExternSheets() const { return *externSheets_; }
  // Whether the workbook part's content type is a macro-enabled one.
  bool IsMacroEnabled() const { return macroEnabled_; }

 private:
  // Workbook-level parts.
  void ReadGlobalParts();
  void ReadWorkbookPart();
  void ReadSheetEntries();
  void ReadWorkbookView();
  void ReadDefinedNames();
  void ConvertDefinedNames();
  void ReadStyles();
  void ReadNumberFormats();
  void ReadFonts();
  TFont ReadFont();
  void ReadFormats(bool styleFormats);
  void ReadCellStyles();
  void ReadSharedStrings();
  // "si" or "is": text and runs; standing on the element's start tag, afterwards past it.
  // TCellTextTooLong for a text longer than a cell holds.
  void ReadRichString(std::string& text, std::vector<TStoredRun>& runs);
  int FontNumberFor(const TFont& font);

  // Sheets (XlsxSheetReader.cpp).
  void ReadSheet(const std::string& relationshipId);
  // Error 141 when the part just opened was already read for another sheet entry.
  void CheckSheetPartIsNew();
  void CheckSheetPartIsNew(const std::string& partName);
  // Virtual reading: every sheet entry's part exists (error 88) and is its own (error 141).
  void CheckSheetParts();
  // With a sink (virtual reading) only the sheet data is read, into the sink; else into the sheet's store.
  void ReadWorksheetContent(class TWorkSheet& sheet, const std::string& rootName, ICellSink* sink = nullptr);
  // readAhead: the rest of the part is read and scanned ahead on a second thread (full loads; a caller that
  // reads cells into a sink of its own runs its own threads).
  void ReadSheetData(class TWorkSheet& sheet, ICellSink& sink, bool readAhead = false);
  // The sheet kind the root element of the open part names.
  TSheetKind SheetKindOfRoot();

  TOpenXmlReader& reader_;
  TWorkbook& workbook_;
  TWorkbookGlobals& globals_;
  TXlsxLoadOptions options_;
  std::unique_ptr<TExternSheetTable> ownExternSheets_;  // when the globals keep none
  TExternSheetTable* externSheets_ = nullptr;
  std::unique_ptr<TWorkbookParserNames> parserNames_;
  size_t definedNameCount_ = 0;  // names read from the workbook part (the parser may add more)
  bool macroEnabled_ = false;
  std::vector<int> sheetIds_;
  std::unordered_set<std::string> sheetParts_;  // sheet parts read so far, lower-cased
  std::vector<std::string> nameFormulas_;       // text of each defined name, until converted
};

// The Open XML branch of opening: recognises a package (in try mode, a source that does not start with a
// ZIP signature gives false with the position unchanged), loads it and hands the model to the workbook
// object with FileFormat 4 or 5. A ZIP archive without a workbook fails with error 4.
bool LoadXlsxPackage(TXlsFile& file, TStream& stream, bool tryOnly);

}  // namespace tabulix
