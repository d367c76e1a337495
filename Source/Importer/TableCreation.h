// Creating a target table from a worksheet's header row, for a first import into an empty database.
#pragma once

#include <string>
#include <vector>

#include "DataAccess.h"
#include "StringGrid.h"
#include "XlsFile.h"

namespace xlimport {

enum class TColumnKind { Integer, Float, DateTime, Text };

// The kind that holds every non-empty cell of a column (1-based) in rows first..last of the active sheet:
// whole numbers -> Integer, other numbers -> Float, dates (date-time cells, numbers with a date format) ->
// DateTime, anything else or a mix -> Text. A column without values is Text.
TColumnKind InferColumnKind(const tabulix::TXlsFile& xls, int column, int firstRow, int lastRow);

// True when the number format of cell format xf shows a date or a time.
bool IsDateFormat(const tabulix::TXlsFile& xls, int xf);

// Field names for the preview's columns: the header text trimmed; "Column_" + letters for an empty header;
// "_2", "_3", ... appended to repeats (compared without case).
std::vector<std::string> FieldNamesFromHeader(const TStringGrid& sgExcel);

// The column type for a kind in the provider's SQL.
std::string SqlTypeName(TColumnKind kind, const std::string& provider);

// CREATE TABLE table (one column per preview row, names quoted by the connection).
std::string CreateTableStatement(const tabulix::TXlsFile& xls, const TStringGrid& sgExcel,
                                 const data::TUniConnection& db, const std::string& provider,
                                 const std::string& table, int firstRow, int lastRow);

}  // namespace xlimport
