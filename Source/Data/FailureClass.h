// How each database's own failure codes sort into the kinds of TFailureKind. The providers use these when
// they throw; the tables are here, in one place, so that every provider draws the same line between a row's
// fault and a failure of everything around it.
#pragma once

#include <string_view>

#include "DataAccess.h"

namespace xlimport::data {

// A five-character SQLSTATE (PostgreSQL, ODBC, MariaDB's own). Classes 22 and 23 are the row's data; 40001
// and 40P01 a conflict; class 08 and the server's shutdown and crash states (57P01..57P03) a lost connection.
TFailureKind FailureKindOfSqlState(std::string_view sqlState);
// A MariaDB/MySQL error number with its SQLSTATE: some data faults (1364, 1366, 1292, ...) come with the
// general state HY000, and the client's own errors (2006, 2013, ...) have no useful state.
TFailureKind FailureKindOfMySqlError(unsigned number, std::string_view sqlState);
// An SQLite extended result code. SQLITE_BUSY and SQLITE_LOCKED are conflicts: the file's lock went to other
// connections for the whole busy timeout, and a fresh transaction may get it.
TFailureKind FailureKindOfSqliteCode(int extendedCode);

}  // namespace xlimport::data
