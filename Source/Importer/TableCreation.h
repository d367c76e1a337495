// Creating a target table from a worksheet's header row, for a first import into an empty database.
#pragma once

#include <string>
#include <vector>

#include "DataAccess.h"
#include "StringGrid.h"
#include "XlsFile.h"

namespace xlimport {

enum class TColumnKind { Integer, Float, DateTime, Text };

// The kind of one column, cell by cell in any order: see InferColumnKind.
class TColumnKindInference {
 public:
  // dateFormat: the cell's number format shows a date or a time (IsDateFormat). codeFormat: it keeps
  // leading zeros or is the text format (IsCodeFormat); a column whose every number has such a format is
  // Text.
  void Add(const tabulix::TCellValue& value, bool dateFormat, bool codeFormat = false);
  // Nothing added later can change the kind any more.
  bool Settled() const { return text_; }
  TColumnKind Kind() const;

 private:
  bool any_ = false, integers_ = true, numbers_ = true, dates_ = true, text_ = false;
  bool anyNumber_ = false, codesOnly_ = true;
};

// The kind that holds every non-empty cell of a column (1-based) in rows first..last of the active sheet:
// whole numbers -> Integer, other numbers -> Float, dates (date-time cells, numbers with a date format) ->
// DateTime, anything else or a mix -> Text. A column without values is Text.
// With codesAsText, a column whose every number has a format that keeps leading zeros ("00000",
// "000-00-0000") or the text format "@" is Text (IsCodeFormat): codes, for their displayed text.
TColumnKind InferColumnKind(const tabulix::TXlsFile& xls, int column, int firstRow, int lastRow,
                            bool codesAsText = false);

// The kinds of columns (1-based) of a sheet read as the file holds it (TXlsFile::VirtualMode; rows in
// ascending order), over rows firstRow..endRow (endRow 0: to the sheet's end): one pass that converts every
// cell of those rows and keeps nothing but the kinds.
std::vector<TColumnKind> ReadColumnKinds(tabulix::TXlsFile& xls, int sheet, const std::vector<int>& columns,
                                         int firstRow, int endRow, bool codesAsText = false);

// The same kinds from what a quick scan of the sheet found (TXlsFile::SheetCellShapes), without reading a
// cell.
std::vector<TColumnKind> ColumnKindsOfShapes(const tabulix::TXlsFile& xls,
                                             const tabulix::TSheetCellShapes& shapes,
                                             const std::vector<int>& columns, bool codesAsText = false);

// True when the number format of cell format xf shows a date or a time.
bool IsDateFormat(const tabulix::TXlsFile& xls, int xf);
// True when the number format of cell format xf keeps leading zeros of whole numbers or is "@".
bool IsCodeFormat(const tabulix::TXlsFile& xls, int xf);

// Field names for the preview's columns: the header text trimmed; "Column_" + letters for an empty header;
// "_2", "_3", ... appended to repeats (compared without case).
std::vector<std::string> FieldNamesFromHeader(const TStringGrid& sgExcel);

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
