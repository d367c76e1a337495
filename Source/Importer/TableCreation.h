// Creating a target table from a worksheet's header row, for a first import into an empty database.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "DataAccess.h"
#include "StringGrid.h"
#include "XlsFile.h"

namespace xlimport {

enum class TColumnKind { Integer, Float, DateTime, Text, Time };

// What a cell's number format shows (see NumberFormatOf).
enum class TNumberFormatKind { Plain, Date, TimeOnly };

// A delimited text file holds only text cells: in its columns a text cell that a typed field takes (a whole
// number, a number, an ISO 8601 date or time or one of the date patterns, read as ConvertCell reads them)
// counts as that kind.
struct TTextCellKinds {
  bool Enabled = false;
  std::vector<std::string> DatePatterns;
};

// The kind of one column, cell by cell in any order: see InferColumnKind.
class TColumnKindInference {
 public:
  TColumnKindInference() = default;
  // text: how text cells count; must outlive the inference.
  explicit TColumnKindInference(const TTextCellKinds* text) : textKinds_(text) {}
  // format: what the cell's number format shows. A formula counts as its cached result. codeFormat: the
  // format keeps leading zeros or is the text format (IsCodeFormat); a column whose every number has such a
  // format is Text.
  void Add(const tabulix::TCellValue& value, TNumberFormatKind format, bool codeFormat = false);
  void Add(const tabulix::TCellValue& value, bool dateFormat, bool codeFormat = false) {
    Add(value, dateFormat ? TNumberFormatKind::Date : TNumberFormatKind::Plain, codeFormat);
  }
  // Nothing added later can change the kind any more.
  bool Settled() const { return text_; }
  TColumnKind Kind() const;

 private:
  void AddResult(tabulix::TCellValueType kind, double number, TNumberFormatKind format, bool codeFormat);
  bool any_ = false, integers_ = true, numbers_ = true, dates_ = true, times_ = true, text_ = false;
  bool anyNumber_ = false, codesOnly_ = true;
  // A text cell of delimited text: the kind its text reads as.
  void AddText(const std::string& text);
  const TTextCellKinds* textKinds_ = nullptr;
};

// The kind that holds every non-empty cell of a column (1-based) in rows first..last of the active sheet:
// whole numbers -> Integer, other numbers -> Float, dates (date-time cells, numbers with a date format) ->
// DateTime, or Time when every one is a time of day (below one day, in a format that shows no date),
// anything else or a mix -> Text. A formula counts as its cached result; errors and empty cells count as
// nothing. A column without values is Text.
// With codesAsText, a column whose every number has a format that keeps leading zeros ("00000",
// "000-00-0000") or the text format "@" is Text (IsCodeFormat): codes, for their displayed text.
// text: see TTextCellKinds.
TColumnKind InferColumnKind(const tabulix::TXlsFile& xls, int column, int firstRow, int lastRow,
                            bool codesAsText = false, const TTextCellKinds* text = nullptr);

// The kinds of columns (1-based) of a sheet read as the file holds it (TXlsFile::VirtualMode; rows in
// ascending order), over rows firstRow..endRow (endRow 0: to the sheet's end): one pass that converts every
// cell of those rows and keeps nothing but the kinds.
std::vector<TColumnKind> ReadColumnKinds(tabulix::TXlsFile& xls, int sheet, const std::vector<int>& columns,
                                         int firstRow, int endRow, bool codesAsText = false,
                                         const TTextCellKinds* text = nullptr);

// The same kinds from what a quick scan of the sheet found (TXlsFile::SheetCellShapes), without reading a
// cell; nothing when a column needs its values (numbers in a time format may be times of day or longer).
std::optional<std::vector<TColumnKind>> ColumnKindsOfShapes(const tabulix::TXlsFile& xls,
                                                            const tabulix::TSheetCellShapes& shapes,
                                                            const std::vector<int>& columns,
                                                            bool codesAsText = false);

// True when the number format of cell format xf shows a date or a time.
bool IsDateFormat(const tabulix::TXlsFile& xls, int xf);
// Plain, Date (a date, perhaps with a time) or TimeOnly (a time or a duration, no date part).
TNumberFormatKind NumberFormatOf(const tabulix::TXlsFile& xls, int xf);
// True when the number format of cell format xf keeps leading zeros of whole numbers or is "@".
bool IsCodeFormat(const tabulix::TXlsFile& xls, int xf);

// Field names for the preview's columns: the header text with control characters made spaces and trimmed;
// "Column_" + letters for an empty header; cut to the provider's longest identifier (MySQL 64 characters,
// PostgreSQL 63 bytes, SQL Server 128 characters, Oracle 128 bytes) at a character boundary; "_2", "_3", ...
// appended to repeats (compared without case), within that length too.
std::vector<std::string> FieldNamesFromHeader(const TStringGrid& sgExcel, const std::string& provider = {});

// The column type for a kind in the provider's SQL.
std::string SqlTypeName(TColumnKind kind, const std::string& provider);

// The worksheet columns (1-based) the preview lists, one per preview row.
std::vector<int> PreviewColumns(const TStringGrid& sgExcel);

// CREATE TABLE table (one column per preview row, of the kind inferred for it; names quoted by the
// connection).
std::string CreateTableStatement(const std::vector<TColumnKind>& kinds, const TStringGrid& sgExcel,
                                 const data::TUniConnection& db, const std::string& provider,
                                 const std::string& table);

}  // namespace xlimport
