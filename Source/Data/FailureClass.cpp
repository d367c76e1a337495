#include "FailureClass.h"

#include <algorithm>
#include <iterator>

namespace xlimport::data {

TFailureKind FailureKindOfSqlState(std::string_view state) {
  if (state.size() != 5) return TFailureKind::Other;
  const std::string_view cls = state.substr(0, 2);
  if (cls == "22" || cls == "23") return TFailureKind::DataFault;
  if (state == "40001" || state == "40P01") return TFailureKind::Conflict;
  // 40003: the statement's completion is unknown (ODBC), as after a lost connection.
  if (cls == "08" || state == "57P01" || state == "57P02" || state == "57P03" || state == "40003")
    return TFailureKind::ConnectionLost;
  return TFailureKind::Other;
}

TFailureKind FailureKindOfMySqlError(unsigned number, std::string_view sqlState) {
  // The server's data errors that do not all carry a class 22/23 state.
  static constexpr unsigned kDataFaults[] = {
      1048,                    // column cannot be null
      1062,                    // duplicate entry
      1169,                    // duplicate unique key
      1216, 1217, 1451, 1452,  // foreign key
      1263,                    // NULL for a NOT NULL column of a multi-row statement
      1264,                    // out of range
      1265,                    // data truncated
      1292,                    // incorrect date/time value
      1364,                    // field has no default value
      1366,                    // incorrect value for the column
      1367,                    // illegal value
      1406,                    // data too long
      1411,                    // incorrect value for a function
      1416,                    // cannot get geometry object from the data
      1586,                    // duplicate entry for a key
      1690,                    // value out of range
      1859,                    // duplicate entry for a key (another form)
      3819,                    // check constraint (MySQL)
      4025,                    // check constraint (MariaDB)
      4078,                    // illegal value for the type
      1918,                    // cannot convert a value
  };
  static constexpr unsigned kConnectionLost[] = {
      1053,        // server shutdown in progress
      1927,        // connection was killed
      2002, 2003,  // cannot connect
      2006,        // server has gone away
      2013,        // lost connection during query
      2055,        // lost connection (system error)
      4031,        // disconnected for inactivity
      1152,        // aborted connection
  };
  if (std::find(std::begin(kDataFaults), std::end(kDataFaults), number) != std::end(kDataFaults))
    return TFailureKind::DataFault;
  if (std::find(std::begin(kConnectionLost), std::end(kConnectionLost), number) != std::end(kConnectionLost))
    return TFailureKind::ConnectionLost;
  if (number == 1213) return TFailureKind::Conflict;  // deadlock; 1205 (lock wait timeout) stops
  if (number == 1205) return TFailureKind::Other;
  return FailureKindOfSqlState(sqlState);
}

TFailureKind FailureKindOfSqliteCode(int extendedCode) {
  switch (extendedCode & 0xff) {  // the primary result code
    case 19:                      // SQLITE_CONSTRAINT: NOT NULL, UNIQUE, PRIMARY KEY, CHECK, FOREIGN KEY
    case 20:  // SQLITE_MISMATCH: a value that does not fit an INTEGER PRIMARY KEY or a STRICT column
    case 18:  // SQLITE_TOOBIG: a string or blob over the limit
      return TFailureKind::DataFault;
    case 5:  // SQLITE_BUSY: the busy timeout ran out while other connections kept taking the file's lock
    case 6:  // SQLITE_LOCKED: a conflict inside one process
      return TFailureKind::Conflict;
    default:  // SQLITE_FULL, SQLITE_IOERR, SQLITE_READONLY, SQLITE_CANTOPEN, SQLITE_NOMEM, SQLITE_BUSY, ...
      return TFailureKind::Other;
  }
}

}  // namespace xlimport::data
