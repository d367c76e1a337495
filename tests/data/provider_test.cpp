// One suite run against every provider with real servers (scripts/with-servers.sh) and real SQLite files.
// Each target's quirks (reported field types, the wording of its errors) are declared in Targets() below.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>

#include "DataAccess.h"

namespace xlimport::data {
namespace {

enum class Backend { MySql, Postgres, Sqlite };

struct Target {
  friend void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }
  std::string name;
  Backend backend;
  std::string provider;
  std::map<std::string, std::string> options;
  // Field description of the all-types table, in column order.
  std::vector<std::pair<std::string, TFieldType>> types;
  // Fragments of the database's own error texts.
  std::string duplicateKey;
  std::string missingTable;
  std::string wrongPort;
  std::string wrongHost;
  std::string wrongCredentials;
  std::string wrongDatabase;
};

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

const std::vector<std::pair<std::string, TFieldType>> kMySqlNativeTypes = {
    {"c_tinyint", ftShortint},   {"c_bool", ftBoolean},       {"c_smallint", ftSmallint},
    {"c_int", ftInteger},        {"c_uint", ftLongWord},      {"c_bigint", ftLargeint},
    {"c_float", ftSingle},       {"c_double", ftFloat},       {"c_decimal", ftFMTBcd},
    {"c_char", ftFixedWideChar}, {"c_varchar", ftWideString}, {"c_text", ftWideMemo},
    {"c_date", ftDate},          {"c_time", ftTime},          {"c_datetime", ftDateTime},
    {"c_timestamp", ftDateTime}, {"c_binary", ftBytes},       {"c_varbinary", ftVarBytes},
    {"c_blob", ftBlob},
};

const std::vector<std::pair<std::string, TFieldType>> kPostgresNativeTypes = {
    {"c_bool", ftBoolean},       {"c_smallint", ftSmallint},  {"c_int", ftInteger},
    {"c_bigint", ftLargeint},    {"c_real", ftSingle},        {"c_double", ftFloat},
    {"c_numeric", ftFMTBcd},     {"c_money", ftCurrency},     {"c_char", ftFixedWideChar},
    {"c_varchar", ftWideString}, {"c_text", ftWideMemo},      {"c_date", ftDate},
    {"c_time", ftTime},          {"c_timestamp", ftDateTime}, {"c_timestamptz", ftDateTime},
    {"c_bytea", ftBlob},         {"c_uuid", ftGuid},          {"c_json", ftWideMemo},
};

const std::vector<std::pair<std::string, TFieldType>> kSqliteNativeTypes = {
    {"c_bool", ftBoolean},        {"c_smallint", ftSmallint},  {"c_int", ftInteger},
    {"c_bigint", ftLargeint},     {"c_real", ftFloat},         {"c_double", ftFloat},
    {"c_decimal", ftFMTBcd},      {"c_char", ftFixedWideChar}, {"c_varchar", ftWideString},
    {"c_nvarchar", ftWideString}, {"c_text", ftWideMemo},      {"c_date", ftDate},
    {"c_time", ftTime},           {"c_datetime", ftDateTime},  {"c_blob", ftBlob},
    {"c_guid", ftGuid},
};

std::vector<Target> Targets() {
  const std::string mysqlRefused = "Can't connect", mysqlHost = "Unknown server host",
                    mysqlDenied = "Access denied", mysqlDb = "to database 'no_such_db'";
  const std::string pgRefused = "Connection refused", pgHost = "could not translate host name",
                    pgDenied = "password authentication failed",
                    pgDb = "database \"no_such_db\" does not exist";
  return {
      {"MySQL",
       Backend::MySql,
       "MySQL",
       {},
       kMySqlNativeTypes,
       "Duplicate entry",
       "doesn't exist",
       mysqlRefused,
       mysqlHost,
       mysqlDenied,
       mysqlDb},
      {"MySQL_MultiRowInsert",
       Backend::MySql,
       "MySQL",
       {{"MySQL.BulkArray", "False"}},
       kMySqlNativeTypes,
       "Duplicate entry",
       "doesn't exist",
       mysqlRefused,
       mysqlHost,
       mysqlDenied,
       mysqlDb},
      {"PostgreSQL",
       Backend::Postgres,
       "PostgreSQL",
       {},
       kPostgresNativeTypes,
       "duplicate key value",
       "does not exist",
       pgRefused,
       pgHost,
       pgDenied,
       pgDb},
      {"SQLite",
       Backend::Sqlite,
       "SQLite",
       {{"SQLite.CreateDatabase", "True"}},
       kSqliteNativeTypes,
       "UNIQUE constraint failed",
       "no such table",
       "",
       "",
       "",
       ""},
      {"ODBC_MariaDB",
       Backend::MySql,
       "ODBC",
       {{"ODBC.Driver", "MariaDB Unicode"}},
       {{"c_tinyint", ftShortint},
        {"c_bool", ftShortint},
        {"c_smallint", ftSmallint},
        {"c_int", ftInteger},
        {"c_uint", ftLongWord},
        {"c_bigint", ftLargeint},
        {"c_float", ftSingle},
        {"c_double", ftFloat},
        {"c_decimal", ftFMTBcd},
        {"c_char", ftFixedWideChar},
        {"c_varchar", ftWideString},
        {"c_text", ftWideMemo},
        {"c_date", ftDate},
        {"c_time", ftTime},
        {"c_datetime", ftDateTime},
        {"c_timestamp", ftDateTime},
        {"c_binary", ftBytes},
        {"c_varbinary", ftVarBytes},
        {"c_blob", ftBlob}},
       "Duplicate entry",
       "doesn't exist",
       mysqlRefused,
       mysqlHost,
       mysqlDenied,
       mysqlDb},
      {"ODBC_PostgreSQL",
       Backend::Postgres,
       "ODBC",
       {{"ODBC.Driver", "PostgreSQL Unicode"}},
       // psqlODBC reports booleans as text (its BoolsAsChar default) and jsonb as a wide string.
       {{"c_bool", ftString},
        {"c_smallint", ftSmallint},
        {"c_int", ftInteger},
        {"c_bigint", ftLargeint},
        {"c_real", ftSingle},
        {"c_double", ftFloat},
        {"c_numeric", ftFMTBcd},
        {"c_money", ftFloat},
        {"c_char", ftFixedWideChar},
        {"c_varchar", ftWideString},
        {"c_text", ftWideMemo},
        {"c_date", ftDate},
        {"c_time", ftTime},
        {"c_timestamp", ftDateTime},
        {"c_timestamptz", ftDateTime},
        {"c_bytea", ftBlob},
        {"c_uuid", ftGuid},
        {"c_json", ftWideString}},
       "duplicate key value",
       "does not exist",
       "Connection refused",
       "could not translate host name",
       pgDenied,
       pgDb},
      {"ODBC_SQLite3",
       Backend::Sqlite,
       "ODBC",
       {{"ODBC.Driver", "SQLite3"}},
       // The SQLite3 driver reports declared text, decimal and GUID columns as VARCHAR and BLOB as BINARY.
       {{"c_bool", ftBoolean},
        {"c_smallint", ftSmallint},
        {"c_int", ftInteger},
        {"c_bigint", ftLargeint},
        {"c_real", ftFloat},
        {"c_double", ftFloat},
        {"c_decimal", ftString},
        {"c_char", ftString},
        {"c_varchar", ftString},
        {"c_nvarchar", ftString},
        {"c_text", ftMemo},
        {"c_date", ftDate},
        {"c_time", ftTime},
        {"c_datetime", ftDateTime},
        {"c_blob", ftBytes},
        {"c_guid", ftString}},
       "UNIQUE constraint failed",
       "no such table",
       "",
       "",
       "",
       ""},
  };
}

// Fills the connection settings of a target; gives the reason when the target cannot run here.
std::optional<std::string> Configure(const Target& target, TUniConnection& db,
                                     const std::string& sqliteFile) {
  db.ProviderName = target.provider;
  db.SpecificOptions = target.options;
  switch (target.backend) {
    case Backend::MySql:
      if (Env("XLIMPORT_TEST_MYSQL_HOST").empty())
        return "XLIMPORT_TEST_MYSQL_* not set (run under scripts/with-servers.sh)";
      db.Server = Env("XLIMPORT_TEST_MYSQL_HOST");
      db.Port = std::atoi(Env("XLIMPORT_TEST_MYSQL_PORT").c_str());
      db.Username = Env("XLIMPORT_TEST_MYSQL_USER");
      db.Password = Env("XLIMPORT_TEST_MYSQL_PASSWORD");
      db.Database = Env("XLIMPORT_TEST_MYSQL_DATABASE");
      break;
    case Backend::Postgres:
      if (Env("XLIMPORT_TEST_PG_HOST").empty())
        return "XLIMPORT_TEST_PG_* not set (run under scripts/with-servers.sh)";
      db.Server = Env("XLIMPORT_TEST_PG_HOST");
      db.Port = std::atoi(Env("XLIMPORT_TEST_PG_PORT").c_str());
      db.Username = Env("XLIMPORT_TEST_PG_USER");
      db.Password = Env("XLIMPORT_TEST_PG_PASSWORD");
      db.Database = Env("XLIMPORT_TEST_PG_DATABASE");
      break;
    case Backend::Sqlite:
      db.Database = sqliteFile;
      break;
  }
  return std::nullopt;
}

std::string AllTypesDdl(Backend backend, const std::string& table) {
  switch (backend) {
    case Backend::MySql:
      return "CREATE TABLE " + table +
             " (c_tinyint TINYINT, c_bool BOOLEAN, c_smallint SMALLINT, c_int INT, c_uint INT UNSIGNED, "
             "c_bigint BIGINT, c_float FLOAT, c_double DOUBLE, c_decimal DECIMAL(12,2), c_char CHAR(10), "
             "c_varchar VARCHAR(30), c_text TEXT, c_date DATE, c_time TIME, c_datetime DATETIME(3), "
             "c_timestamp TIMESTAMP NULL, c_binary BINARY(16), c_varbinary VARBINARY(30), c_blob BLOB)";
    case Backend::Postgres:
      return "CREATE TABLE " + table +
             " (c_bool BOOLEAN, c_smallint SMALLINT, c_int INTEGER, c_bigint BIGINT, c_real REAL, "
             "c_double DOUBLE PRECISION, c_numeric NUMERIC(12,2), c_money MONEY, c_char CHAR(10), "
             "c_varchar VARCHAR(30), c_text TEXT, c_date DATE, c_time TIME, c_timestamp TIMESTAMP(3), "
             "c_timestamptz TIMESTAMPTZ, c_bytea BYTEA, c_uuid UUID, c_json JSONB)";
    case Backend::Sqlite:
      return "CREATE TABLE " + table +
             " (c_bool BOOLEAN, c_smallint SMALLINT, c_int INTEGER, c_bigint BIGINT, c_real REAL, c_double "
             "DOUBLE, "
             "c_decimal DECIMAL(12,2), c_char CHAR(10), c_varchar VARCHAR(30), c_nvarchar NVARCHAR(30), "
             "c_text TEXT, c_date DATE, c_time TIME, c_datetime DATETIME, c_blob BLOB, c_guid GUID)";
  }
  return {};
}

std::string BatchDdl(Backend backend, const std::string& table) {
  switch (backend) {
    case Backend::MySql:
      return "CREATE TABLE " + table +
             " (id INT PRIMARY KEY, name VARCHAR(100), amount DOUBLE, created DATETIME(3), big BIGINT, day "
             "DATE) "
             "ENGINE=InnoDB";
    case Backend::Postgres:
      return "CREATE TABLE " + table +
             " (id INTEGER PRIMARY KEY, name VARCHAR(100), amount DOUBLE PRECISION, created TIMESTAMP(3), "
             "big BIGINT, day DATE)";
    case Backend::Sqlite:
      return "CREATE TABLE " + table +
             " (id INTEGER PRIMARY KEY, name VARCHAR(100), amount DOUBLE, created DATETIME, big BIGINT, day "
             "DATE)";
  }
  return {};
}

// "YYYY-MM-DD HH:MM:SS.mmm" from the database's text of a date-time, whatever its fraction digits.
std::string NormalizeDateTime(const std::string& text) {
  std::string out = text.substr(0, 19);
  std::string fraction = text.size() > 20 && text[19] == '.' ? text.substr(20) : "";
  fraction.resize(3, '0');
  return out + "." + fraction;
}

class ProviderTest : public ::testing::TestWithParam<Target> {
 protected:
  void SetUp() override {
    char path[] = "/tmp/xlimport-data-test-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    sqliteFile_ = path;
    if (auto skip = Configure(GetParam(), db_, sqliteFile_)) GTEST_SKIP() << *skip;
    ASSERT_NO_THROW(db_.Connect());
    ASSERT_TRUE(db_.Connected());
  }
  void TearDown() override {
    db_.Close();
    if (!sqliteFile_.empty()) std::filesystem::remove(sqliteFile_);
  }

  // A table name of this test and target, dropped first so each run starts clean.
  std::string Table(const std::string& base) {
    std::string name = base + "_" + GetParam().name;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    db_.ExecSQL("DROP TABLE IF EXISTS " + name);
    return name;
  }

  std::size_t Count(const std::string& table) {
    TUniQuery q(&db_);
    q.SetSQL("SELECT COUNT(*) FROM " + table);
    q.Open();
    return std::stoul(*q.Value(0, 0));
  }

  std::vector<int> Ids(const std::string& table) {
    TUniQuery q(&db_);
    q.SetSQL("SELECT id FROM " + table + " ORDER BY id");
    q.Open();
    std::vector<int> ids;
    for (std::size_t r = 0; r < q.RecordCount(); ++r) ids.push_back(std::stoi(*q.Value(r, 0)));
    return ids;
  }

  // Runs body(insert, sql) once for a plain INSERT (COPY / bulk paths) and once for one with an expression
  // and a reused parameter (the general paths), both with id and name as their first two parameters, each
  // time on the table made anew with BatchDdl.
  template <class TBody>
  void ForEachIdInsert(const std::string& table, TBody&& body) {
    for (const std::string& sql : {"INSERT INTO " + table + " (id, name) VALUES (:P0, :P1)",
                                   "INSERT INTO " + table + " (id, name, big) VALUES (:P0 + 0, :P1, :P0)"}) {
      SCOPED_TRACE(sql);
      db_.ExecSQL("DROP TABLE IF EXISTS " + table);
      db_.ExecSQL(BatchDdl(GetParam().backend, table));
      TUniQuery insert(&db_);
      insert.SetSQL(sql);
      body(insert, sql);
    }
  }

  // One batch of rows (id, "row <id>") through an INSERT whose first two parameters are id and name; with
  // idsAsText the ids are given as text.
  static void InsertIds(TUniQuery& insert, const std::vector<int>& ids, bool idsAsText = false) {
    insert.Params().SetValueCount(ids.size());
    for (std::size_t j = 0; j < ids.size(); ++j) {
      if (idsAsText)
        insert.Params()[0].SetAsString(j, std::to_string(ids[j]));
      else
        insert.Params()[0].SetAsInteger(j, ids[j]);
      insert.Params()[1].SetAsString(j, "row " + std::to_string(ids[j]));
    }
    insert.Execute(ids.size());
  }

  std::string sqliteFile_;
  TUniConnection db_;
};

TEST_P(ProviderTest, DescribesEveryCommonColumnType) {
  const std::string table = Table("all_types");
  db_.ExecSQL(AllTypesDdl(GetParam().backend, table));
  TUniQuery probe(&db_);
  probe.SetSQL("SELECT * FROM " + table + " WHERE 1=2");
  probe.Open();
  EXPECT_TRUE(probe.Active());
  EXPECT_EQ(probe.RecordCount(), 0u);
  std::vector<std::pair<std::string, TFieldType>> described;
  for (const TField& f : probe.Fields()) described.emplace_back(f.FieldName, f.DataType);
  ASSERT_EQ(described.size(), GetParam().types.size());
  for (std::size_t k = 0; k < described.size(); ++k) {
    EXPECT_EQ(described[k].first, GetParam().types[k].first);
    EXPECT_EQ(FieldTypeName(described[k].second), FieldTypeName(GetParam().types[k].second))
        << described[k].first << " (" << probe.Fields()[k].NativeType << ")";
  }
  EXPECT_EQ(probe.FieldByName("C_VARCHAR").DataType,
            probe.Fields()[GetParam().backend == Backend::MySql ? 10 : 9].DataType);
  EXPECT_EQ(probe.FieldByName("C_VARCHAR").Size, 30);
  EXPECT_EQ(probe.FindField("no_such_field"), nullptr);
  EXPECT_THROW(probe.FieldByName("no_such_field"), EDatabaseError);
  probe.Close();
  EXPECT_FALSE(probe.Active());
}

struct BatchRow {
  int id;
  std::optional<std::string> name;
  std::optional<double> amount;
  std::optional<double> createdSerial;
  std::string createdText;  // as NormalizeDateTime gives it
  std::optional<std::int64_t> big;
  std::optional<double> daySerial;
  std::string dayText;
};

TEST_P(ProviderTest, ArrayBatchRoundTripsEveryKindOfValue) {
  const std::string table = Table("batch_values");
  db_.ExecSQL(BatchDdl(GetParam().backend, table));
  const double leapDay = SerialFromDateTime({2024, 2, 29, 13, 45, 30, 123});
  const double oldDay = SerialFromDateTime({1850, 7, 4, 0, 0, 0, 1});
  const double lastMoment = SerialFromDateTime({9999, 12, 31, 23, 59, 59, 999});
  const std::vector<BatchRow> rows = {
      {1, "plain", 1.5, leapDay, "2024-02-29 13:45:30.123", std::numeric_limits<std::int64_t>::max(), 45351.0,
       "2024-02-29"},
      {2, "", 1e300, -1.25, "1899-12-29 06:00:00.000", std::numeric_limits<std::int64_t>::min(), -18262.0,
       "1849-12-30"},
      {3, "中文字符 😀 emoji ñ", -2.5e-300, oldDay, "1850-07-04 00:00:00.001", 0, 2.0, "1900-01-01"},
      {4, std::nullopt, std::nullopt, std::nullopt, "", std::nullopt, std::nullopt, ""},
      {5, "a'b\"c\\d\te\nf;", 123456789.125, lastMoment, "9999-12-31 23:59:59.999", 2147483647, 1.0,
       "1899-12-31"},
  };
  TUniQuery insert(&db_);
  insert.SetSQL("INSERT INTO " + table + " (" + db_.QuoteIdentifier("id") + ", " +
                db_.QuoteIdentifier("name") +
                ", amount, created, big, day) VALUES (:P0, :P1, :P2, :P3, :P4, :P5)");
  TParams& params = insert.Params();
  ASSERT_EQ(params.Count(), 6u);
  const TFieldType types[] = {ftInteger, ftWideString, ftFloat, ftDateTime, ftLargeint, ftDate};
  for (std::size_t p = 0; p < 6; ++p) params[p].DataType = types[p];
  params.SetValueCount(rows.size());
  for (std::size_t j = 0; j < rows.size(); ++j) {
    const BatchRow& r = rows[j];
    params[0].SetAsInteger(j, r.id);
    if (r.name) params[1].SetVariantString(j, *r.name);
    if (r.amount) params[2].SetAsFloat(j, *r.amount);
    if (r.createdSerial) params[3].SetAsDateTime(j, *r.createdSerial);
    // A mix of 32- and 64-bit integers in one column.
    if (r.big && *r.big == 2147483647) {
      params[4].SetAsInteger(j, 2147483647);
    } else if (r.big) {
      params[4].SetAsLargeInt(j, *r.big);
    }
    if (r.daySerial) params[5].SetAsDateTime(j, *r.daySerial);
  }
  insert.Execute(rows.size());

  TUniQuery select(&db_);
  select.SetSQL("SELECT id, name, amount, created, big, day FROM " + table + " ORDER BY id");
  select.Open();
  ASSERT_EQ(select.RecordCount(), rows.size());
  for (std::size_t j = 0; j < rows.size(); ++j) {
    const BatchRow& r = rows[j];
    SCOPED_TRACE(r.id);
    EXPECT_EQ(select.Value(j, 0), std::to_string(r.id));
    EXPECT_EQ(select.Value(j, 1), r.name);
    ASSERT_EQ(select.Value(j, 2).has_value(), r.amount.has_value());
    if (r.amount) {
      EXPECT_NEAR(std::stod(*select.Value(j, 2)) / *r.amount, 1.0, 1e-14) << *select.Value(j, 2);
    }
    ASSERT_EQ(select.Value(j, 3).has_value(), r.createdSerial.has_value());
    if (r.createdSerial) {
      EXPECT_EQ(NormalizeDateTime(*select.Value(j, 3)), r.createdText);
    }
    ASSERT_EQ(select.Value(j, 4).has_value(), r.big.has_value());
    if (r.big) {
      EXPECT_EQ(*select.Value(j, 4), std::to_string(*r.big));
    }
    ASSERT_EQ(select.Value(j, 5).has_value(), r.daySerial.has_value());
    if (r.daySerial) {
      EXPECT_EQ(select.Value(j, 5)->substr(0, 10), r.dayText);
    }
  }
}

// Formula results reach the layer as text whatever the column's type; the database converts them.
TEST_P(ProviderTest, TextValuesAreConvertedByTheDatabase) {
  const std::string table = Table("batch_text");
  db_.ExecSQL(BatchDdl(GetParam().backend, table));
  TUniQuery insert(&db_);
  insert.SetSQL("INSERT INTO " + table + " (id, amount, created, big) VALUES (:P0, :P1, :P2, :P3)");
  insert.Params()[0].DataType = ftInteger;
  insert.Params()[1].DataType = ftFloat;
  insert.Params()[2].DataType = ftDateTime;
  insert.Params()[3].DataType = ftLargeint;
  insert.Params().SetValueCount(2);
  insert.Params()[0].SetVariantString(0, "42");
  insert.Params()[0].SetAsInteger(1, 43);  // a column mixing text and numbers
  insert.Params()[1].SetVariantString(0, "2.5");
  insert.Params()[2].SetVariantString(0, "2001-02-03 04:05:06");
  insert.Params()[3].SetVariantString(1, "-9000000000");
  insert.Execute(2);
  TUniQuery select(&db_);
  select.SetSQL("SELECT id, amount, created, big FROM " + table + " ORDER BY id");
  select.Open();
  ASSERT_EQ(select.RecordCount(), 2u);
  EXPECT_EQ(select.Value(0, 0), "42");
  EXPECT_DOUBLE_EQ(std::stod(*select.Value(0, 1)), 2.5);
  EXPECT_EQ(NormalizeDateTime(*select.Value(0, 2)), "2001-02-03 04:05:06.000");
  EXPECT_EQ(select.Value(1, 0), "43");
  EXPECT_EQ(select.Value(1, 3), "-9000000000");
}

TEST_P(ProviderTest, LargeBatchesAndOffsetsSendExactlyTheChosenElements) {
  const std::string table = Table("batch_large");
  db_.ExecSQL(BatchDdl(GetParam().backend, table));
  TUniQuery insert(&db_);
  insert.SetSQL("INSERT INTO " + table + " (id, name, amount, created) VALUES (:P0, :P1, :P2, :P3)");
  insert.Params()[3].DataType = ftDateTime;
  constexpr int kRows = 25'000, kBatch = 10'000;
  const std::string filler(40, 'x');
  for (int start = 0; start < kRows; start += kBatch) {
    const int n = std::min(kBatch, kRows - start);
    insert.Params().SetValueCount(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) {
      const int id = start + j + 1;
      insert.Params()[0].SetAsInteger(j, id);
      if (id % 7 != 0) insert.Params()[1].SetAsString(j, filler + std::to_string(id));
      insert.Params()[2].SetAsFloat(j, id * 0.5);
      insert.Params()[3].SetAsDateTime(j, 40000.0 + id / 1000.0);
    }
    insert.Execute(static_cast<std::size_t>(n));
  }
  EXPECT_EQ(Count(table), static_cast<std::size_t>(kRows));
  TUniQuery check(&db_);
  check.SetSQL("SELECT SUM(id), COUNT(name), SUM(amount) FROM " + table);
  check.Open();
  EXPECT_EQ(std::stoll(*check.Value(0, 0)), static_cast<long long>(kRows) * (kRows + 1) / 2);
  EXPECT_EQ(std::stoll(*check.Value(0, 1)), kRows - kRows / 7);
  EXPECT_DOUBLE_EQ(std::stod(*check.Value(0, 2)), kRows * (kRows + 1) / 4.0);

  // Execute(iterations, offset) sends elements offset .. offset+iterations-1 only.
  db_.ExecSQL("DELETE FROM " + table);
  insert.Params().SetValueCount(10);
  for (int j = 0; j < 10; ++j) insert.Params()[0].SetAsInteger(j, j);
  insert.Execute(3, 5);
  EXPECT_EQ(Ids(table), (std::vector<int>{5, 6, 7}));
  EXPECT_THROW(insert.Execute(6, 5), EDatabaseError);
}

TEST_P(ProviderTest, FailedBatchLeavesNothingAndEarlierBatchesStay) {
  const std::string table = Table("batch_fail");
  ForEachIdInsert(table, [&](TUniQuery& insert, const std::string&) {
    auto run = [&](std::vector<int> ids) { InsertIds(insert, ids); };
    run({1, 2, 3});
    try {
      run({4, 5, 2, 6});
      ADD_FAILURE() << "a duplicate key must fail the batch";
    } catch (const EDatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find(GetParam().duplicateKey), std::string::npos) << e.what();
    }
    EXPECT_EQ(Ids(table), (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(db_.InTransaction());
    run({4, 5});  // the connection stays usable
    EXPECT_EQ(Ids(table), (std::vector<int>{1, 2, 3, 4, 5}));
  });
}

// Each database's own refusals sort into the row's faults (rejected) and everything else (the import stops).
TEST_P(ProviderTest, FailuresAreSortedIntoTheRowsFaultsAndTheRest) {
  const Target& target = GetParam();
  const std::string table = Table("failure_kind");
  const std::string text = target.backend == Backend::Sqlite ? "TEXT" : "VARCHAR(5)";
  db_.ExecSQL("CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, name " + text + " NOT NULL, n INTEGER" +
              (target.backend == Backend::Sqlite ? " CHECK (n < 100)" : "") + ")");
  db_.ExecSQL("INSERT INTO " + table + " VALUES (1, 'a', 1)");
  struct TCase {
    const char* Name;
    const char* Sql;
    bool ServersOnly;  // SQLite keeps texts of any length
  };
  const std::vector<TCase> faults = {
      {"duplicate key", "VALUES (1, 'b', 1)", false},
      {"NOT NULL", "VALUES (2, NULL, 1)", false},
      {"too long", "VALUES (3, 'toolongtext', 1)", true},
      {"out of range", "VALUES (4, 'c', 99999999999)", true},
      {"check", "VALUES (5, 'c', 500)", false},
  };
  // The ODBC SQLite driver reports every failure with the general state HY000.
  const bool odbcSqlite = target.name == "ODBC_SQLite3";
  for (const TCase& c : faults) {
    SCOPED_TRACE(c.Name);
    if (c.ServersOnly && target.backend == Backend::Sqlite) continue;
    if (std::string(c.Name) == "check" && target.backend != Backend::Sqlite) continue;
    try {
      db_.ExecSQL("INSERT INTO " + table + " " + c.Sql);
      ADD_FAILURE() << "the row must be refused";
    } catch (const EDatabaseError& e) {
      if (!odbcSqlite) {
        EXPECT_EQ(e.Kind(), TFailureKind::DataFault) << e.what() << " (" << e.Code() << ")";
      }
    }
  }
  // A missing table is not the row's fault.
  try {
    db_.ExecSQL("INSERT INTO no_such_table_here VALUES (1)");
    ADD_FAILURE() << "the statement must fail";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Kind(), TFailureKind::Other) << e.what();
  }
  // A connection ended by the server (as an administrator or a restart ends it) is lost, not refused.
  if (target.provider == "MySQL" || target.provider == "PostgreSQL") {
    TUniConnection killer;
    ASSERT_FALSE(Configure(target, killer, sqliteFile_));
    killer.Connect();
    TUniQuery id(&db_);
    id.SetSQL(target.provider == "MySQL" ? "SELECT CONNECTION_ID()" : "SELECT pg_backend_pid()");
    id.Open();
    const std::string pid = *id.Value(0, 0);
    if (target.provider == "MySQL") {
      killer.ExecSQL("KILL CONNECTION " + pid);
    } else {
      TUniQuery kill(&killer);
      kill.SetSQL("SELECT pg_terminate_backend(" + pid + ")");
      kill.Open();
    }
    try {
      db_.ExecSQL("INSERT INTO " + table + " VALUES (6, 'd', 1)");
      ADD_FAILURE() << "the connection must be gone";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Kind(), TFailureKind::ConnectionLost) << e.what() << " (" << e.Code() << ")";
    }
  }
}

// The statement given to Commit goes in with the transaction or not at all.
TEST_P(ProviderTest, CommitWithAStatementTakesBothOrNeither) {
  EXPECT_TRUE(db_.SupportsTransactions());
  const std::string table = Table("commit_with");
  db_.ExecSQL(BatchDdl(GetParam().backend, table));
  db_.AutoCommit = false;
  TUniQuery insert(&db_);
  insert.SetSQL("INSERT INTO " + table + " (id, name) VALUES (:P0, :P1)");
  InsertIds(insert, {1, 2});
  db_.Commit("UPDATE " + table + " SET name = 'done' WHERE id = 1");
  InsertIds(insert, {3, 4});
  EXPECT_THROW(db_.Commit("UPDATE " + table + " SET id = 2 WHERE id = 1"), EDatabaseError);
  db_.AutoCommit = true;
  EXPECT_EQ(Ids(table), (std::vector<int>{1, 2}));
  TUniQuery name(&db_);
  name.SetSQL("SELECT name FROM " + table + " WHERE id = 1");
  name.Open();
  EXPECT_EQ(*name.Value(0, 0), "done");
}

TEST_P(ProviderTest, StatementOnMissingTableFailsWithTheDatabaseText) {
  TUniQuery probe(&db_);
  probe.SetSQL("SELECT * FROM no_such_table_here WHERE 1=2");
  try {
    probe.Open();
    ADD_FAILURE() << "Open must fail";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().missingTable), std::string::npos) << e.what();
  }
  EXPECT_FALSE(probe.Active());
  TUniQuery insert(&db_);
  insert.SetSQL("INSERT INTO no_such_table_here (a) VALUES (:P0)");
  insert.Params().SetValueCount(2);
  insert.Params()[0].SetAsInteger(0, 1);
  try {
    insert.Execute(2);
    ADD_FAILURE() << "Execute must fail";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().missingTable), std::string::npos) << e.what();
  }
  EXPECT_TRUE(db_.Connected());
}

TEST_P(ProviderTest, AutoCommitOffKeepsBatchesUntilCommit) {
  const std::string table = Table("manual_commit");
  db_.ExecSQL(BatchDdl(GetParam().backend, table));
  db_.AutoCommit = false;
  TUniQuery insert(&db_);
  insert.SetSQL("INSERT INTO " + table + " (id) VALUES (:P0)");
  insert.Params().SetValueCount(2);
  insert.Params()[0].SetAsInteger(0, 1);
  insert.Params()[0].SetAsInteger(1, 2);
  insert.Execute(2);
  EXPECT_TRUE(db_.InTransaction());
  db_.Rollback();
  db_.AutoCommit = true;
  EXPECT_EQ(Count(table), 0u);
  db_.AutoCommit = false;
  insert.Execute(2);
  db_.Commit();
  db_.AutoCommit = true;
  EXPECT_EQ(Ids(table), (std::vector<int>{1, 2}));
}

// Batches run with AutoCommit off land together at the commit or not at all, whether a provider reports a
// refused batch at its execute or only at the commit; queries in between see the batches before them, batches
// whose values take another form of sending join them, and a statement gone before the commit loses nothing.
TEST_P(ProviderTest, BatchesOfOneTransactionLandTogetherOrNotAtAll) {
  const std::string table = Table("manual_batches");
  ForEachIdInsert(table, [&](TUniQuery& insert, const std::string& sql) {
    db_.AutoCommit = false;
    InsertIds(insert, {1, 2});
    EXPECT_EQ(Ids(table), (std::vector<int>{1, 2}));  // a query inside the transaction
    InsertIds(insert, {3, 4});
    InsertIds(insert, {5}, true);  // numbers given as text
    InsertIds(insert, {6});
    db_.Commit();
    db_.AutoCommit = true;
    EXPECT_EQ(Ids(table), (std::vector<int>{1, 2, 3, 4, 5, 6}));

    db_.AutoCommit = false;
    bool refused = false;
    try {
      InsertIds(insert, {7, 8});
      InsertIds(insert, {9, 1, 10});  // a duplicate key
      db_.Commit();
    } catch (const EDatabaseError& e) {
      refused = true;
      EXPECT_NE(std::string(e.what()).find(GetParam().duplicateKey), std::string::npos) << e.what();
    }
    EXPECT_TRUE(refused) << "a duplicate key must fail the transaction by its commit";
    EXPECT_FALSE(db_.InTransaction());
    db_.AutoCommit = true;
    EXPECT_EQ(Ids(table), (std::vector<int>{1, 2, 3, 4, 5, 6}));

    db_.AutoCommit = false;
    InsertIds(insert, {7});
    db_.Rollback();
    {
      TUniQuery other(&db_);
      other.SetSQL(sql);
      InsertIds(other, {8, 9});
    }
    db_.Commit();
    db_.AutoCommit = true;
    EXPECT_EQ(Ids(table), (std::vector<int>{1, 2, 3, 4, 5, 6, 8, 9}));
  });
}

TEST_P(ProviderTest, QuotedIdentifiersRoundTrip) {
  const std::string table = Table("quoted_names");
  const std::string odd = GetParam().backend == Backend::MySql ? "Order `Date`" : "Order \"Date\"";
  db_.ExecSQL("CREATE TABLE " + db_.QuoteIdentifier(table) + " (" + db_.QuoteIdentifier(odd) + " INTEGER, " +
              db_.QuoteIdentifier("名前") + " VARCHAR(20))");
  TUniQuery insert(&db_);
  insert.SetSQL("INSERT INTO " + table + " (" + db_.QuoteIdentifier(odd) + ", " +
                db_.QuoteIdentifier("名前") + ") VALUES (:P0, :P1)");
  insert.Params().SetValueCount(1);
  insert.Params()[0].SetAsInteger(0, 7);
  insert.Params()[1].SetAsString(0, "ok :P0 'x'");
  insert.Execute(1);
  TUniQuery probe(&db_);
  probe.SetSQL("SELECT * FROM " + table);
  probe.Open();
  ASSERT_EQ(probe.Fields().size(), 2u);
  EXPECT_EQ(probe.Fields()[0].FieldName, odd);
  EXPECT_EQ(probe.Fields()[1].FieldName, "名前");
  ASSERT_EQ(probe.RecordCount(), 1u);
  EXPECT_EQ(probe.Value(0, 1), "ok :P0 'x'");
}

INSTANTIATE_TEST_SUITE_P(AllProviders, ProviderTest, ::testing::ValuesIn(Targets()),
                         [](const auto& info) { return info.param.name; });

// ---- connection failures ----

class ConnectFailureTest : public ::testing::TestWithParam<Target> {};

TEST_P(ConnectFailureTest, WrongSettingsGiveTheServerTextWithoutThePassword) {
  const Target& target = GetParam();
  TUniConnection good;
  if (auto skip = Configure(target, good, "")) GTEST_SKIP() << *skip;
  struct Case {
    const char* what;
    std::function<void(TUniConnection&)> spoil;
    std::string expected;
  };
  const Case cases[] = {
      {"wrong host", [](TUniConnection& c) { c.Server = "no-such-host.invalid"; }, target.wrongHost},
      {"wrong port", [](TUniConnection& c) { c.Port = 1; }, target.wrongPort},
      {"wrong user", [](TUniConnection& c) { c.Username = "no_such_user"; }, target.wrongCredentials},
      {"wrong password", [](TUniConnection& c) { c.Password = "Wr0ng-Pa55word-x7"; },
       target.wrongCredentials},
      {"wrong database", [](TUniConnection& c) { c.Database = "no_such_db"; }, target.wrongDatabase},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TUniConnection db;
    Configure(target, db, "");
    c.spoil(db);
    try {
      db.Connect();
      ADD_FAILURE() << "connected";
    } catch (const EDatabaseError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(c.expected), std::string::npos) << message;
      EXPECT_EQ(message.find(db.Password), std::string::npos) << message;
      EXPECT_EQ(message.find(good.Password), std::string::npos) << message;
    }
    EXPECT_FALSE(db.Connected());
  }
}

std::vector<Target> ServerTargets() {
  std::vector<Target> targets = Targets();
  std::erase_if(targets, [](const Target& t) { return t.backend == Backend::Sqlite; });
  return targets;
}

INSTANTIATE_TEST_SUITE_P(ServerProviders, ConnectFailureTest, ::testing::ValuesIn(ServerTargets()),
                         [](const auto& info) { return info.param.name; });

TEST(ConnectFailure, MissingDriversAndFilesAreNamed) {
  struct Case {
    std::string provider;
    std::map<std::string, std::string> options;
    std::string database;
    std::string expected;
  };
  const Case cases[] = {
      {"Oracle", {{"Oracle.Direct", "True"}}, "", "No Oracle ODBC driver is installed"},
      {"ODBC", {{"ODBC.Driver", "No Such Driver 9"}}, "", "\"No Such Driver 9\" is not installed"},
      {"ODBC", {}, "", "set the option ODBC.Driver"},
      {"Informix", {}, "", "Unknown provider \"Informix\""},
      {"SQLite", {}, "/tmp/xlimport-no-such-dir/none.db", "unable to open database file"},
      {"SQLite", {}, "", "No SQLite database file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider + " " + c.expected);
    TUniConnection db;
    db.ProviderName = c.provider;
    db.SpecificOptions = c.options;
    db.Server = "db.example:1521:ORCL";
    db.Username = "scott";
    db.Password = "Tiger-Secret-77";
    db.Database = c.database;
    try {
      db.Connect();
      ADD_FAILURE() << "connected";
    } catch (const EDatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find(db.Password), std::string::npos) << e.what();
    }
    EXPECT_FALSE(db.Connected());
  }
}

TEST(Query, NeedsAConnectionAndSurvivesItsConnection) {
  TUniQuery orphan;
  orphan.SetSQL("SELECT 1");
  EXPECT_THROW(orphan.Open(), EDatabaseError);
  auto db = std::make_unique<TUniConnection>();
  TUniQuery query(db.get());
  EXPECT_THROW(query.Open(), EDatabaseError);  // not connected
  db.reset();                                  // the query is unlinked, not left dangling
  EXPECT_EQ(query.Connection(), nullptr);
}

}  // namespace
}  // namespace xlimport::data
