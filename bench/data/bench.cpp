// Insert throughput of the data access layer against each database's own fastest path, in one run:
// 1,000,000 rows of (INT, VARCHAR(30), DOUBLE, DATETIME, some NULLs) in batches of 10,000.
//   tabdata_bench [rows] [targets: mysql,pg,sqlite,odbc]
// Server settings come from the XLIMPORT_TEST_* variables of scripts/with-servers.sh.
#include <libpq-fe.h>
#include <mysql.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "DataAccess.h"

using namespace xlimport::data;

namespace {

// Times inserting one generated set of rows through TUniConnection and TUniQuery, then through
// each database's own client interface, and prints the rates side by side. main builds the rows
// once; for each selected target it recreates the table, times one method and counts the stored
// rows, so a method that loses rows ends the run instead of reporting a rate. Rows are held as
// optionals and day serials, and each writer converts them to its own form. kBatch is shared by
// the layer, the plain SQLite loop and the plain ODBC loop; the bulk loads send everything as one
// statement.
constexpr std::size_t kBatch = 10'000;

// An empty optional stands for SQL NULL; id and created are present in each row.
struct Row {
  int id;
  std::optional<std::string> name;
  std::optional<double> value;
  double created;  // day serial
};

// The rows depend on the index alone, so runs with the same count insert the same data. NULLs fall
// on different cycles: index 3, 13, 23 has no name and index 5, 18, 31 has no value, so some rows
// lack one, both or neither.
std::vector<Row> MakeRows(std::size_t count) {
  std::vector<Row> rows(count);
  for (std::size_t i = 0; i < count; ++i) {
    Row& r = rows[i];
    r.id = static_cast<int>(i + 1);
    // The factor scatters the numbers, so neighbouring names differ: index 1 gives 7919 and index
    // 2 gives 15838. The remainder has at most 7 digits, so a name is at most 14 + 7 = 21
    // characters and fits VARCHAR(30). Names stay plain ASCII without commas, tabs or backslashes,
    // which the text loads below rely on.
    if (i % 10 != 3) r.name = "customer name " + std::to_string(i * 7919 % 1000003);
    if (i % 13 != 5) r.value = static_cast<double>(i) * 0.37 - 1000.25;
    // One minute per row, starting over after 500,000 rows. The added 0.000123 day is about 10.627
    // seconds, so the times carry a fraction and exercise the millisecond columns.
    r.created = 43000.0 + static_cast<double>(i % 500000) / 1440.0 + 0.000123;
  }
  return rows;
}

// An unset variable gives an empty string, because a std::string must not be built from a null
// pointer. Callers therefore can't tell unset from empty.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Wall time, so waiting for the server counts. The steady clock is not moved by clock adjustments
// during a run. An exception from the work passes through and no time is returned.
double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Report(const char* target, const char* method, std::size_t rows, double seconds) {
  std::printf("%-10s %-44s %9zu rows %8.3f s %10.0f rows/s\n", target, method, rows, seconds, rows / seconds);
  // Flushed so that a finished result is visible at once even when the output goes to a pipe.
  std::fflush(stdout);
}

// ---- through the layer ----

void LayerInsert(TUniConnection& db, const std::string& table, const std::vector<Row>& rows,
                 bool execute = true) {
  // Parameters are addressed by position, so p[0] to p[3] must stay in the order of :P0 to :P3 in
  // the statement.
  TUniQuery q(&db);
  q.SetSQL("INSERT INTO " + table + " (id, name, value, created) VALUES (:P0, :P1, :P2, :P3)");
  TParams& p = q.Params();
  p[0].DataType = ftInteger;
  p[1].DataType = ftWideString;
  p[2].DataType = ftFloat;
  p[3].DataType = ftDateTime;
  // The last batch may be short: 25,000 rows run as 10,000, 10,000 and 5,000, and both the value
  // count and Execute get the real size.
  for (std::size_t start = 0; start < rows.size(); start += kBatch) {
    const std::size_t n = std::min(kBatch, rows.size() - start);
    p.SetValueCount(n);
    for (std::size_t j = 0; j < n; ++j) {
      const Row& r = rows[start + j];
      p[0].SetAsInteger(j, r.id);
      // No setter is called for an empty optional, so the NULL depends on the state in which
      // SetValueCount leaves the element.
      if (r.name) p[1].SetAsString(j, *r.name);
      if (r.value) p[2].SetAsFloat(j, *r.value);
      p[3].SetAsDateTime(j, r.created);
    }
    // With execute false the arrays are filled but nothing is sent, which lets main time the
    // filling alone.
    if (execute) q.Execute(n);
  }
}

// Appends to out without clearing it, so the bulk writers can build a whole line in one buffer; a
// caller that wants only the date must clear it first, as SqlitePlain does.
void FormatDateTime(std::string& out, double serial) {
  const TDateTimeParts d = DateTimeFromSerial(serial);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", d.Year, d.Month, d.Day, d.Hour,
                d.Minute, d.Second, d.Millisecond);
  out += buf;
}

// ---- MariaDB: LOAD DATA LOCAL INFILE of a CSV ----

void MySqlLoadData(const std::vector<Row>& rows, const std::string& table, double& writeSeconds,
                   double& loadSeconds) {
  // The process id keeps two benchmarks running at the same time from sharing a file.
  const std::string path = "/tmp/xlimport-bench-" + std::to_string(getpid()) + ".csv";
  writeSeconds = Seconds([&] {
    std::string text;
    text.reserve(rows.size() * 64);
    for (const Row& r : rows) {
      text += std::to_string(r.id);
      text += ',';
      // The file receives \N, which LOAD DATA reads as NULL; an empty field would not mean that.
      // Fields are written without quoting or escaping, so names containing commas or backslashes
      // would need both here and in the statement.
      text += r.name ? *r.name : "\\N";
      text += ',';
      if (r.value) {
        char buf[32];
        // 17 significant digits are enough for a double to read back as the same value.
        std::snprintf(buf, sizeof buf, "%.17g", *r.value);
        text += buf;
      } else {
        text += "\\N";
      }
      text += ',';
      FormatDateTime(text, r.created);
      text += '\n';
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    // Closing flushes the buffered text, so the file is complete before the client library reads
    // it, and the flush counts as write time.
    std::fclose(f);
  });
  MYSQL* m = mysql_init(nullptr);
  unsigned localInfile = 1;
  // Options take effect on connecting, so they must be set before mysql_real_connect. LOCAL INFILE
  // has to be allowed by the client as well as by the server.
  mysql_optionsv(m, MYSQL_OPT_LOCAL_INFILE, &localInfile);
  mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (!mysql_real_connect(
          m, Env("XLIMPORT_TEST_MYSQL_HOST").c_str(), Env("XLIMPORT_TEST_MYSQL_USER").c_str(),
          Env("XLIMPORT_TEST_MYSQL_PASSWORD").c_str(), Env("XLIMPORT_TEST_MYSQL_DATABASE").c_str(),
          static_cast<unsigned>(std::atoi(Env("XLIMPORT_TEST_MYSQL_PORT").c_str())), nullptr, 0)) {
    throw std::runtime_error(mysql_error(m));
  }
  const std::string sql = "LOAD DATA LOCAL INFILE '" + path + "' INTO TABLE " + table +
                          " FIELDS TERMINATED BY ',' LINES TERMINATED BY '\\n' (id, name, value, created)";
  // Only the statement is timed; connecting is left out. The client sends the file's contents
  // during this call, so the file may be removed only afterwards.
  loadSeconds = Seconds([&] {
    if (mysql_real_query(m, sql.data(), sql.size())) throw std::runtime_error(mysql_error(m));
  });
  mysql_close(m);
  std::remove(path.c_str());
}

// ---- PostgreSQL: one COPY FROM STDIN ----

void PostgresCopy(const std::vector<Row>& rows, const std::string& table) {
  const std::string conninfo =
      "host=" + Env("XLIMPORT_TEST_PG_HOST") + " port=" + Env("XLIMPORT_TEST_PG_PORT") +
      " user=" + Env("XLIMPORT_TEST_PG_USER") + " password=" + Env("XLIMPORT_TEST_PG_PASSWORD") +
      " dbname=" + Env("XLIMPORT_TEST_PG_DATABASE");
  PGconn* c = PQconnectdb(conninfo.c_str());
  if (PQstatus(c) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(c));
  const std::string sql = "COPY " + table + " (id, name, value, created) FROM STDIN";
  // The result of starting the COPY only says that the connection now accepts data; it still has
  // to be freed.
  PQclear(PQexec(c, sql.c_str()));
  std::string buf;
  for (const Row& r : rows) {
    buf += std::to_string(r.id);
    buf += '\t';
    buf += r.name ? *r.name : "\\N";
    buf += '\t';
    if (r.value) {
      char b[32];
      std::snprintf(b, sizeof b, "%.17g", *r.value);
      buf += b;
    } else {
      buf += "\\N";
    }
    buf += '\t';
    FormatDateTime(buf, r.created);
    buf += '\n';
    // Sends in pieces of just over 1 MiB (1,048,576 bytes), so the whole text is never held in
    // memory. The rest, smaller than that, goes out after the loop.
    if (buf.size() > (1 << 20)) {
      PQputCopyData(c, buf.data(), static_cast<int>(buf.size()));
      buf.clear();
    }
  }
  PQputCopyData(c, buf.data(), static_cast<int>(buf.size()));
  // A null message ends the COPY normally; a text here would make the server abort it. The
  // server's verdict on the rows arrives only with the next PQgetResult.
  PQputCopyEnd(c, nullptr);
  PGresult* res = PQgetResult(c);
  if (PQresultStatus(res) != PGRES_COMMAND_OK) throw std::runtime_error(PQresultErrorMessage(res));
  PQclear(res);
  while ((res = PQgetResult(c))) PQclear(res);
  PQfinish(c);
}

// ---- SQLite: prepared inserts, one transaction per batch ----

void SqlitePlain(const std::vector<Row>& rows, const std::string& path, const std::string& table) {
  // Opens its own connection to the file, while main's layer connection to it is still open.
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* stmt = nullptr;
  const std::string sql = "INSERT INTO " + table + " (id, name, value, created) VALUES (?, ?, ?, ?)";
  sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
  std::string created;
  for (std::size_t start = 0; start < rows.size(); start += kBatch) {
    // Without an explicit transaction SQLite would commit after each row; this way it commits once
    // per batch.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (std::size_t i = start; i < std::min(rows.size(), start + kBatch); ++i) {
      const Row& r = rows[i];
      sqlite3_bind_int(stmt, 1, r.id);
      if (r.name) {
        // SQLITE_STATIC means SQLite keeps the pointer and makes no copy, so the text must stay
        // unchanged until the step is done. Names live in rows, and created is rewritten only
        // after the statement was reset.
        sqlite3_bind_text(stmt, 2, r.name->data(), static_cast<int>(r.name->size()), SQLITE_STATIC);
      } else {
        // Bindings survive sqlite3_reset, so NULL must be bound explicitly; otherwise row index 3
        // would store the name of index 2.
        sqlite3_bind_null(stmt, 2);
      }
      if (r.value) {
        sqlite3_bind_double(stmt, 3, *r.value);
      } else {
        sqlite3_bind_null(stmt, 3);
      }
      created.clear();
      FormatDateTime(created, r.created);
      sqlite3_bind_text(stmt, 4, created.data(), static_cast<int>(created.size()), SQLITE_STATIC);
      if (sqlite3_step(stmt) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
      sqlite3_reset(stmt);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

// ---- ODBC: plain parameter-array loop ----

void Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h) {
  if (SQL_SUCCEEDED(rc)) return;
  // An SQLSTATE is five characters plus the terminator.
  SQLCHAR state[6], text[512];
  SQLINTEGER native;
  SQLSMALLINT len;
  SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &len);
  throw std::runtime_error(reinterpret_cast<char*>(text));
}

// Binds one array per column and sends a batch with each execute. No transaction is opened, so
// ODBC's default autocommit applies.
void OdbcPlain(const std::vector<Row>& rows, const std::string& connection, const std::string& table) {
  SQLHENV env;
  SQLHDBC dbc;
  SQLHSTMT stmt;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  // The ODBC version must be set before a connection handle can be allocated from the environment.
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  Check(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)connection.c_str(), SQL_NTS, nullptr, 0, nullptr,
                         SQL_DRIVER_NOPROMPT),
        SQL_HANDLE_DBC, dbc);
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
  const std::string sql = "INSERT INTO " + table + " (id, name, value, created) VALUES (?, ?, ?, ?)";
  Check(SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS), SQL_HANDLE_STMT, stmt);
  // The 30 characters of VARCHAR(30) plus one for a terminator. It is also the stride of the names
  // array: the name of row 2 starts at element 62.
  constexpr std::size_t kWidth = 31;
  std::vector<SQLINTEGER> ids(kBatch);
  std::vector<SQLWCHAR> names(kBatch * kWidth);
  std::vector<double> values(kBatch);
  std::vector<SQL_TIMESTAMP_STRUCT> times(kBatch);
  // For the fixed-size types the indicator only tells NULL from not NULL, so those of id and
  // created stay 0.
  std::vector<SQLLEN> idInd(kBatch, 0), nameInd(kBatch), valueInd(kBatch), timeInd(kBatch, 0);
  SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN), 0);
  // Binding stores addresses, and SQLExecute reads the arrays later. The vectors are therefore
  // sized for a full batch up front and must not be resized while bound.
  SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids.data(), 0, idInd.data());
  SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 30, 0, names.data(),
                   kWidth * sizeof(SQLWCHAR), nameInd.data());
  SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, values.data(), 0,
                   valueInd.data());
  // 23 is the length of a timestamp with three fraction digits, and 3 is the number of those
  // digits.
  SQLBindParameter(stmt, 4, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3, times.data(),
                   sizeof(SQL_TIMESTAMP_STRUCT), timeInd.data());
  for (std::size_t start = 0; start < rows.size(); start += kBatch) {
    const std::size_t n = std::min(kBatch, rows.size() - start);
    for (std::size_t j = 0; j < n; ++j) {
      const Row& r = rows[start + j];
      ids[j] = r.id;
      if (r.name) {
        // Cut to 30 characters to stay inside the row's slot. Widening byte by byte is right only
        // for ASCII text, which MakeRows produces.
        const std::size_t len = std::min(r.name->size(), kWidth - 1);
        for (std::size_t k = 0; k < len; ++k)
          names[j * kWidth + k] = static_cast<unsigned char>((*r.name)[k]);
        // The indicator counts bytes, not characters. It also marks the end of the name, so no
        // terminator is written and characters left from an earlier batch are ignored.
        nameInd[j] = static_cast<SQLLEN>(len * sizeof(SQLWCHAR));
      } else {
        nameInd[j] = SQL_NULL_DATA;
      }
      // The 0 is only a filler; the indicator on the next line marks the value as NULL.
      values[j] = r.value.value_or(0);
      valueInd[j] = r.value ? 0 : SQL_NULL_DATA;
      const TDateTimeParts d = DateTimeFromSerial(r.created);
      // ODBC counts the fraction in nanoseconds: 627 milliseconds become 627,000,000.
      times[j] = {d.Year, d.Month, d.Day, d.Hour, d.Minute, d.Second, d.Millisecond * 1000000u};
    }
    // Set for each batch, because the last may be shorter and the arrays then still hold rows of
    // the batch before.
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(n), 0);
    Check(SQLExecute(stmt), SQL_HANDLE_STMT, stmt);
    // Works through the results of the parameter sets, so that the statement can be executed
    // again.
    while (SQLMoreResults(stmt) != SQL_NO_DATA) {
    }
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}

// Gives each method an empty table, without which Verify would count the previous method's rows
// too. An existing table of that name is lost.
void Recreate(TUniConnection& db, const std::string& table, const std::string& ddl) {
  db.ExecSQL("DROP TABLE IF EXISTS " + table);
  db.ExecSQL(ddl);
}

// COUNT(*) returns exactly one row and is not NULL, so the first value can be read without a
// check.
std::size_t Count(TUniConnection& db, const std::string& table) {
  TUniQuery q(&db);
  q.SetSQL("SELECT COUNT(*) FROM " + table);
  q.Open();
  return std::stoul(*q.Value(0, 0));
}

// A wrong count throws, which ends the whole run through the handler in main. Only the number of
// rows is compared, not their contents.
void Verify(TUniConnection& db, const std::string& table, std::size_t expected) {
  const std::size_t got = Count(db, table);
  if (got != expected) throw std::runtime_error(table + " holds " + std::to_string(got) + " rows");
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::stoul(argv[1]) : 1'000'000;
  // Targets are found by substring, so the separator doesn't matter, and they run in the order of
  // the code below, not in the order given.
  const std::string targets = argc > 2 ? argv[2] : "mysql,pg,sqlite,odbc";
  const std::vector<Row> rows = MakeRows(count);
  const std::string table = "bench_rows";
  try {
    // ODBC is included because its tests use the same MariaDB server and variables.
    if (targets.find("mysql") != std::string::npos || targets.find("odbc") != std::string::npos) {
      if (Env("XLIMPORT_TEST_MYSQL_HOST").empty())
        throw std::runtime_error("run under scripts/with-servers.sh");
    }
    // Shared by the MySQL and ODBC targets, which differ in provider and driver option. The fields
    // are filled before Connect is called.
    auto mysqlConnection = [](TUniConnection& db) {
      db.Server = Env("XLIMPORT_TEST_MYSQL_HOST");
      db.Port = std::atoi(Env("XLIMPORT_TEST_MYSQL_PORT").c_str());
      db.Username = Env("XLIMPORT_TEST_MYSQL_USER");
      db.Password = Env("XLIMPORT_TEST_MYSQL_PASSWORD");
      db.Database = Env("XLIMPORT_TEST_MYSQL_DATABASE");
    };
    // DATETIME(3) keeps the milliseconds; a plain DATETIME would store whole seconds.
    const std::string mysqlDdl =
        "CREATE TABLE " + table +
        " (id INT, name VARCHAR(30), value DOUBLE, created DATETIME(3)) ENGINE=InnoDB";
    if (targets.find("mysql") != std::string::npos) {
      TUniConnection db;
      db.ProviderName = "MySQL";
      mysqlConnection(db);
      db.Connect();
      Recreate(db, table, mysqlDdl);
      // The insert runs while the arguments are evaluated, so it has finished before Report
      // prints. Connecting and recreating the table stay outside the time.
      Report("MariaDB", "layer: bulk array binding", count, Seconds([&] { LayerInsert(db, table, rows); }));
      Verify(db, table, count);
      Recreate(db, table, mysqlDdl);
      double write = 0, load = 0;
      MySqlLoadData(rows, table, write, load);
      Verify(db, table, count);
      Report("MariaDB", "LOAD DATA LOCAL INFILE (load only)", count, load);
      // The load is reported a second time with the cost of producing the file: 1 s of writing and
      // 2 s of loading give 500,000 rows/s above and about 333,333 here for a million rows.
      Report("MariaDB", "LOAD DATA LOCAL INFILE (CSV write + load)", count, write + load);
    }
    if (targets.find("odbc") != std::string::npos) {
      TUniConnection db;
      db.ProviderName = "ODBC";
      db.SpecificOptions["ODBC.Driver"] = "MariaDB Unicode";
      mysqlConnection(db);
      db.Connect();
      Recreate(db, table, mysqlDdl);
      Report("ODBC", "layer: parameter arrays, MariaDB driver", count,
             Seconds([&] { LayerInsert(db, table, rows); }));
      Verify(db, table, count);
      Recreate(db, table, mysqlDdl);
      // Names the same driver as the layer's connection above, so both ODBC figures go through the
      // same driver.
      const std::string connection =
          "DRIVER={MariaDB Unicode};SERVER=" + Env("XLIMPORT_TEST_MYSQL_HOST") +
          ";PORT=" + Env("XLIMPORT_TEST_MYSQL_PORT") + ";DATABASE=" + Env("XLIMPORT_TEST_MYSQL_DATABASE") +
          ";UID=" + Env("XLIMPORT_TEST_MYSQL_USER") + ";PWD=" + Env("XLIMPORT_TEST_MYSQL_PASSWORD") + ";";
      Report("ODBC", "plain ODBC parameter-array loop", count,
             Seconds([&] { OdbcPlain(rows, connection, table); }));
      Verify(db, table, count);
    }
    if (targets.find("pg") != std::string::npos) {
      if (Env("XLIMPORT_TEST_PG_HOST").empty()) throw std::runtime_error("run under scripts/with-servers.sh");
      TUniConnection db;
      db.ProviderName = "PostgreSQL";
      db.Server = Env("XLIMPORT_TEST_PG_HOST");
      db.Port = std::atoi(Env("XLIMPORT_TEST_PG_PORT").c_str());
      db.Username = Env("XLIMPORT_TEST_PG_USER");
      db.Password = Env("XLIMPORT_TEST_PG_PASSWORD");
      db.Database = Env("XLIMPORT_TEST_PG_DATABASE");
      db.Connect();
      const std::string ddl = "CREATE TABLE " + table +
                              " (id INTEGER, name VARCHAR(30), value DOUBLE PRECISION, created TIMESTAMP(3))";
      Recreate(db, table, ddl);
      Report("PostgreSQL", "layer: COPY per batch", count, Seconds([&] { LayerInsert(db, table, rows); }));
      Verify(db, table, count);
      // Nothing is sent here and the table is left as it is. To find the share of sending,
      // subtract the seconds of this line from those of the layer's line; the rates can't be
      // subtracted.
      Report("PostgreSQL", "(filling the layer's arrays alone)", count,
             Seconds([&] { LayerInsert(db, table, rows, false); }));
      Recreate(db, table, ddl);
      Report("PostgreSQL", "one COPY FROM STDIN (libpq)", count, Seconds([&] { PostgresCopy(rows, table); }));
      Verify(db, table, count);
    }
    if (targets.find("sqlite") != std::string::npos) {
      const std::string path = "/tmp/xlimport-bench-" + std::to_string(getpid()) + ".db";
      // Removes a file left by an earlier process with the same id, so the run starts from a new
      // database.
      std::remove(path.c_str());
      TUniConnection db;
      db.ProviderName = "SQLite";
      db.Database = path;
      db.SpecificOptions["SQLite.CreateDatabase"] = "True";
      db.Connect();
      const std::string ddl =
          "CREATE TABLE " + table + " (id INTEGER, name VARCHAR(30), value DOUBLE, created DATETIME)";
      Recreate(db, table, ddl);
      Report("SQLite", "layer: prepared statement per batch", count,
             Seconds([&] { LayerInsert(db, table, rows); }));
      Verify(db, table, count);
      Recreate(db, table, ddl);
      Report("SQLite", "plain C prepared inserts, txn per batch", count,
             Seconds([&] { SqlitePlain(rows, path, table); }));
      Verify(db, table, count);
      // Closed before the file is removed, so that the connection no longer holds it open.
      db.Close();
      std::remove(path.c_str());
    }
  } catch (const std::exception& e) {
    // The first failure skips the remaining targets; results already printed stay valid, and the
    // exit code 1 tells a calling script.
    std::fprintf(stderr, "bench failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
