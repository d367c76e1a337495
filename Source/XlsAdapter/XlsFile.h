// The workbook object: opens a workbook file and answers questions about its sheets and cells.
// Rows and columns are 1-based here; the model inside is 0-based.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "CellValue.h"
#include "Records.h"
#include "SheetCellShapes.h"
#include "Stream.h"
#include "VirtualReading.h"

namespace tabulix {

struct TWorkbook;
class TSheet;
class TVirtualSheetSource;
class TCellList;
class TCellAndRowRecordList;

// The stored cells of one row in column order, for walking a row with one lookup instead of one per cell.
// Entries count from 0. A view into the workbook: valid while the workbook stays loaded and unchanged.
class TStoredRow {
 public:
  int Count() const;
  int Column(int entry) const;  // 1-based
  int XF(int entry) const;
  // A plain number kept in the entry itself (no formula, no record behind it): its value.
  bool GetNumber(int entry, double& number) const;
  // A shared or inline string: the text as a view into the string table (as TXlsFile::GetStringViewIndexed).
  bool GetStringView(int entry, std::string_view& text) const;
  // Whether the entry is a formula, whose value and text are worked out from the workbook when asked for.
  bool HoldsFormula(int entry) const;
  // Any entry's value, into an existing value whose text buffers are reused.
  void GetValue(int entry, TCellValue& value) const;

 private:
  friend class TXlsFile;
  const TCellList* cells_ = nullptr;
  const TCellAndRowRecordList* entries_ = nullptr;
  int row_ = 0;  // 0-based
  TFormulaReferenceStyle style_ = TFormulaReferenceStyle::A1;
  bool ignoreFormulaText_ = false;
};

enum class TFileFormats : int { Automatic = 0, Xls = 1, Text = 2, Pxl = 3, Xlsx = 4, Xlsm = 5, Ods = 6 };

// Problems met while reading that fail the load instead of being passed over.
using TExcelFileErrorActions = uint8_t;
namespace erroraction {
inline constexpr TExcelFileErrorActions kErrorOnFormulaNames =
    0x08;  // a defined name's formula cannot be read
inline constexpr TExcelFileErrorActions kErrorOnMissingPart =
    0x10;  // a part named by a relationship is missing
}  // namespace erroraction

// Handed to the password handler when the passwords at hand do not open an encrypted file.
struct TOnPasswordEventArgs {
  std::string FileName;
  int Attempt = 1;       // 1 for the first request; more after a wrong password from the handler
  std::string Password;  // the handler fills it in (UTF-8)
  bool Cancel = false;   // the handler gives up: the open fails with error 52
};

// Password settings for opening encrypted workbooks. Passwords are UTF-8; they are never logged or shown.
struct TEncryptionData {
  // The password the Office encryption standard uses for files saved without a user password. Tried first.
  std::string DefaultPassword = "VelvetSweatshop";
  std::string ReadPassword;  // empty: only the default password and the handler are tried
  // Asked when neither the default nor the read password opens the file; asked again after each wrong
  // answer until it cancels. Not set: a wrong password fails at once with error 52.
  std::function<void(TOnPasswordEventArgs&)> OnPassword;
};

// How a delimited text file (.csv, .tsv, .txt) is read.
struct TTextOptions {
  // Read any file that is no other format as delimited text; off: only files named .csv, .tsv or .txt.
  bool AnyFileName = false;
  // The field separator; 0: found from the first lines (comma, semicolon, tab or pipe; tab for .tsv).
  char Delimiter = 0;
  // An iconv name of the file's encoding; empty: UTF-8. A byte-order mark (UTF-8, UTF-16) always wins.
  std::string Encoding;
};

class TExcelFile {
 public:
  virtual ~TExcelFile() = default;

  virtual void Open(const std::string& fileName) = 0;
  virtual int SheetCount() const = 0;
  virtual int ActiveSheet() const = 0;
  virtual void SetActiveSheet(int sheet) = 0;
  virtual std::string GetSheetName(int sheet) const = 0;
  virtual int RowCount() const = 0;
  virtual int CellCountInRow(int row) const = 0;
  virtual TCellValue GetCellValue(int row, int column, int& xf) const = 0;
  TCellValue GetCellValue(int row, int column) const {
    int xf;
    return GetCellValue(row, column, xf);
  }
};

class TXlsFile final : public TExcelFile {
 public:
  explicit TXlsFile(bool overwrite = false);
  ~TXlsFile() override;
  TXlsFile(const TXlsFile&) = delete;
  TXlsFile& operator=(const TXlsFile&) = delete;

  // Opens a file with automatic format detection: a binary workbook or an Open XML package by content, then
  // delimited text by name (.csv, .tsv, .txt; any name with Text.AnyFileName). FileName is set only on
  // success.
  void Open(const std::string& fileName) override;
  // Opens from a stream's current position. encoding: the code page of the strings of BIFF2 to BIFF5 files
  // (0: the file's CODEPAGE record, else Windows-1252).
  void Open(TStream& stream, TFileFormats fileFormat = TFileFormats::Automatic, int encoding = 0);

  int SheetCount() const override;
  int ActiveSheet() const override { return activeSheet_; }
  void SetActiveSheet(int sheet) override;
  std::string GetSheetName(int sheet) const override;
  int RowCount() const override;
  int CellCountInRow(int row) const override;
  TCellValue GetCellValue(int row, int column, int& xf) const override;
  using TExcelFile::GetCellValue;
  // The same into an existing value, whose text buffers are reused: for reading many cells in a row.
  void GetCellValue(int row, int column, TCellValue& value) const;
  void GetCellValue(int row, int column, TCellValue& value, int& xf) const;

  // Walking the stored cells of a row: the column (1-based) of the index-th (1-based) entry of a row.
  int ColFromIndex(int row, int index) const;
  // The first row (1-based) at or after row with stored cells on the active sheet; RowCount() + 1 when none.
  int NextRowWithCells(int row) const;
  TCellValue GetCellValueIndexed(int row, int index, int& xf) const;
  // For the index-th stored cell of a row (as GetCellValueIndexed) when it shows a shared or inline string:
  // the text, as a view into the workbook's string table rather than a copy, valid until the workbook is
  // closed or reloaded; formatting runs are left out. False for any other cell (numbers, formulas, blanks):
  // read those with GetCellValueIndexed. For callers that only look at the text, such as writers of
  // text output.
  bool GetStringViewIndexed(int row, int index, std::string_view& text, int& xf) const;
  // The stored cells of a row (1-based) of the active sheet; empty for a row without cells.
  TStoredRow StoredRow(int row) const;

  // Takes a freshly loaded model: settles the active sheet from its window settings and records the format.
  // Loaders call this at the end of a successful load; tests may build a model directly.
  void AdoptLoadedWorkbook(std::unique_ptr<TWorkbook> workbook, TFileFormats format);

  int ColCount() const;
  bool Dates1904() const;
  // Formula cells of all sheets whose formula could not be decoded (kept only with IgnoreInvalidFormulas);
  // walks the stored cells.
  int UndecodableFormulaCount() const;
  const std::string& FileName() const { return fileName_; }
  TFileFormats FileFormat() const { return fileFormat_; }
  const TWorkbook& Workbook() const { return *workbook_; }

  TFormulaReferenceStyle FormulaReferenceStyle = TFormulaReferenceStyle::A1;
  bool IgnoreFormulaText = false;
  TExcelFileErrorActions ErrorActions = erroraction::kErrorOnMissingPart;
  bool RecoverDamagedContent = false;
  // A formula whose tokens or text cannot be decoded keeps its cached result instead of failing the open.
  bool IgnoreInvalidFormulas = false;
  TEncryptionData Encryption;
  // Delimited text: which files are read as text, their delimiter and encoding.
  TTextOptions Text;

  // --- Virtual reading ---
  // With VirtualMode on, Open(fileName) reads the workbook globals (shared strings, formats, names, the sheet
  // list) but stores no cell: RowCount and GetCellValue see empty sheets. The cells of a sheet are then read
  // with ReadSheetCells. Off by default: the whole workbook is loaded.
  bool VirtualMode = false;
  // Hands the rows and cells of sheet (1-based) of the file opened by name to the reader, in file order,
  // until the sheet ends or the reader asks to stop. Cells of rows outside firstRow..lastRow (1-based;
  // lastRow 0 = no end) are skipped without converting their values; their rows are still reported to
  // ReadRow. May be called more than once. Fails with error 142 when the file changed on disk since Open
  // (size or modification time).
  void ReadSheetCells(int sheet, IVirtualCellReader& reader, int firstRow = 1, int lastRow = 0);
  // Whether the cells of the sheet are stored in ascending row order (the cells of each row together, rows
  // not repeated), so that a reader may treat a row as complete when a later row starts and stop after the
  // last row it needs. Found by a scan that converts no cell.
  // shapes: also scans the cells' value kinds as SheetCellShapes does, in the same reading of the sheet.
  bool SheetRowsAscending(int sheet, TSheetCellShapesRequest* shapes = nullptr);
  // The value kinds of the cells in rows firstRow..endRow (endRow 0: to the sheet's end) of a sheet whose
  // rows ascend, as ReadSheetCells would hand them on, found by a quick scan that converts no cell. false
  // when the scan cannot tell (the workbook is not read virtually, its format has no such scan, or the sheet
  // holds cells the scan leaves to a full read): shapes is then not to be used.
  bool SheetCellShapes(int sheet, int firstRow, int endRow, TSheetCellShapes& shapes);
  // The last row (1-based) of the used range the sheet records of itself (a DIMENSIONS record, a
  // "dimension" element), once the sheet has been read (loaded, or begun by ReadSheetCells); 0 when it gives
  // none. Writers leave it out or get it wrong: an estimate only, never a bound.
  int StoredLastRow(int sheet) const;
  // Formula cells whose formula could not be decoded, met by ReadSheetCells calls so far.
  int VirtualUndecodableFormulas() const { return virtualUndecodableFormulas_; }

 private:
  friend class TWorkbookOpener;
  void CheckOpen() const;
  void CheckSheetIndex(int sheet) const;
  void CheckRow(int row) const;
  const TSheet& CurrentSheet() const;
  void RememberOpenedFile();
  void CheckFileUnchanged() const;

  bool overwrite_;
  std::string fileName_;
  TFileFormats fileFormat_ = TFileFormats::Automatic;
  int activeSheet_ = 0;
  int openEncoding_ = 0;  // the encoding argument of the open in progress
  std::unique_ptr<TWorkbook> workbook_;
  // Size and modification time of the file opened by name, for ReadSheetCells.
  long long openedFileSize_ = -1;
  long long openedFileTime_ = -1;
  int virtualUndecodableFormulas_ = 0;
  // Set while Open(fileName) runs in virtual mode: the loaders read the globals only and leave the source.
  bool openingVirtual_ = false;
  std::unique_ptr<TVirtualSheetSource> virtualSource_;
  friend bool LoadXlsxPackage(TXlsFile& file, TStream& stream, bool tryOnly);
  friend bool LoadOdsPackage(TXlsFile& file, TStream& stream, bool tryOnly);
  friend void LoadDelimitedText(TXlsFile& file, TStream& stream, const std::string& sheetName,
                                const TTextOptions& options);
};

}  // namespace tabulix
