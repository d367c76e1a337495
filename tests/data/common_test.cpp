// Field type names, day serials and statement rewriting: the parts of the layer that need no database.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "DataAccess.h"
#include "Provider.h"

namespace xlimport::data {
namespace {

TEST(FieldTypes, OrdinalsAndNamesFollowTheComponentPackOrder) {
  EXPECT_EQ(static_cast<int>(ftUnknown), 0);
  EXPECT_EQ(static_cast<int>(ftWideString), 24);
  EXPECT_EQ(static_cast<int>(ftLargeint), 25);
  EXPECT_EQ(static_cast<int>(ftFMTBcd), 37);
  EXPECT_EQ(static_cast<int>(ftOraTimeStamp), 40);
  EXPECT_EQ(static_cast<int>(ftSingle), 51);
  EXPECT_EQ(FieldTypeName(ftWideString), "WideString");
  EXPECT_EQ(FieldTypeName(ftInteger), "Integer");
  EXPECT_EQ(FieldTypeName(ftFMTBcd), "FMTBcd");
  EXPECT_EQ(FieldTypeName(ftTimeStampOffset), "TimeStampOffset");
  EXPECT_EQ(FieldTypeFullName(ftInteger), "ftInteger");
  EXPECT_EQ(FieldTypeName(static_cast<TFieldType>(52)), "");
  for (int t = 0; t < kFieldTypeCount; ++t) {
    const auto full = FieldTypeFullName(static_cast<TFieldType>(t));
    ASSERT_EQ(full.substr(0, 2), "ft") << t;
    EXPECT_EQ(full.substr(2), FieldTypeName(static_cast<TFieldType>(t)));
  }
}

struct SerialCase {
  double serial;
  int year, month, day, hour, minute, second, ms;
};

TEST(DaySerial, ConvertsToCalendarDatesWithMilliseconds) {
  const SerialCase cases[] = {
      {0.0, 1899, 12, 30, 0, 0, 0, 0},
      {1.0, 1899, 12, 31, 0, 0, 0, 0},
      {2.0, 1900, 1, 1, 0, 0, 0, 0},
      {60.0, 1900, 2, 28, 0, 0, 0, 0},
      {61.0, 1900, 3, 1, 0, 0, 0, 0},
      {-1.25, 1899, 12, 29, 6, 0, 0, 0},  // negative serials: the fraction still runs forward
      {-0.5, 1899, 12, 30, 12, 0, 0, 0},
      {-18262.0, 1849, 12, 30, 0, 0, 0, 0},
      {45351.0 + (13 * 3600 + 45 * 60 + 30.123) / 86400.0, 2024, 2, 29, 13, 45, 30, 123},
      {1.0 - 0.0001 / 86400.0, 1899, 12, 31, 0, 0, 0, 0},  // rounds up to midnight of the next day
      {2958465.0 + 86399.999 / 86400.0, 9999, 12, 31, 23, 59, 59, 999},
      {-693593.0, 1, 1, 1, 0, 0, 0, 0},
  };
  for (const SerialCase& c : cases) {
    SCOPED_TRACE(c.serial);
    const TDateTimeParts p = DateTimeFromSerial(c.serial);
    EXPECT_EQ(p.Year, c.year);
    EXPECT_EQ(p.Month, c.month);
    EXPECT_EQ(p.Day, c.day);
    EXPECT_EQ(p.Hour, c.hour);
    EXPECT_EQ(p.Minute, c.minute);
    EXPECT_EQ(p.Second, c.second);
    EXPECT_EQ(p.Millisecond, c.ms);
    const TDateTimeParts back = DateTimeFromSerial(SerialFromDateTime(p));
    EXPECT_EQ(back.Day, p.Day);
    EXPECT_EQ(back.Hour, p.Hour);
    EXPECT_EQ(back.Millisecond, p.Millisecond);
    // The form a parameter element keeps: one running count of milliseconds with the same calendar parts.
    const std::int64_t ms = DateTimeMillisecondsFromSerial(c.serial);
    EXPECT_EQ(ms, MillisecondsFromDateTime(p));
    const TDateTimeParts fromMs = DateTimeFromMilliseconds(ms);
    EXPECT_EQ(std::tuple(fromMs.Year, fromMs.Month, fromMs.Day, fromMs.Hour, fromMs.Minute, fromMs.Second,
                         fromMs.Millisecond),
              std::tuple(p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second, p.Millisecond));
  }
  EXPECT_EQ(DateTimeMillisecondsFromSerial(-1.25), -64'800'000);
}

// Serials at and next to half a millisecond round as llround rounds the time of day, also where the day
// flips and on both sides of the epoch.
TEST(DaySerial, RoundsToTheNearestMillisecondHalfAwayFromZero) {
  const auto expectedParts = [](double serial) {
    const double whole = std::trunc(serial);
    long long day = static_cast<long long>(whole);
    long long ms = std::llround(std::fabs(serial - whole) * 86'400'000.0);
    if (ms >= 86'400'000) {
      ms -= 86'400'000;
      ++day;
    }
    return std::pair(day, ms);
  };
  std::vector<long long> halves = {0, 1, 499, 500, 86'399'998, 86'399'999};  // ms of the day, plus one half
  for (long long k = 2; k < 86'399'998; k += 86'400'000 / 997 + (k % 7)) halves.push_back(k);
  for (const double day : {0.0, 1.0, 45'000.0, 2'958'465.0, -1.0, -18'262.0, -693'593.0}) {
    for (const long long k : halves) {
      const double half = day + (day < 0 ? -1.0 : 1.0) * (static_cast<double>(k) + 0.5) / 86'400'000.0;
      for (const double serial : {half, std::nextafter(half, -1e9), std::nextafter(half, 1e9)}) {
        if (serial >= 2'958'466.0 || serial < -693'593.0) continue;
        const auto [wantDay, wantMs] = expectedParts(serial);
        if (wantDay > 2'958'465) {  // rounds into the year 10000
          EXPECT_THROW(DateTimeFromSerial(serial), EDatabaseError) << std::hexfloat << serial;
          continue;
        }
        const TDateTimeParts p = DateTimeFromSerial(serial);
        const long long ms = ((p.Hour * 60LL + p.Minute) * 60 + p.Second) * 1000 + p.Millisecond;
        ASSERT_EQ(ms, wantMs) << std::hexfloat << serial;
        const TDateTimeParts dayStart = DateTimeFromSerial(static_cast<double>(wantDay));
        ASSERT_EQ(std::tuple(p.Year, p.Month, p.Day), std::tuple(dayStart.Year, dayStart.Month, dayStart.Day))
            << std::hexfloat << serial;
      }
    }
  }
}

TEST(DaySerial, RejectsValuesThatAreNoDate) {
  for (double bad : {std::nan(""), double(INFINITY), -double(INFINITY), 2958466.0, -693594.0, 1e300}) {
    EXPECT_THROW(DateTimeFromSerial(bad), EDatabaseError) << bad;
    EXPECT_THROW(DateTimeMillisecondsFromSerial(bad), EDatabaseError) << bad;
  }
}

TEST(Params, ElementsResetToNullAndRejectIndexesBeyondTheArray) {
  TUniQuery query;
  query.SetSQL("INSERT INTO t (a, b) VALUES (:P0, :p1)");
  ASSERT_EQ(query.Params().Count(), 2u);
  EXPECT_EQ(query.Params()[1].Name, "p1");
  EXPECT_EQ(query.Params().FindParam("P1"), &query.Params()[1]);
  query.Params().SetValueCount(3);
  query.Params()[0].SetAsString(2, "x");
  EXPECT_EQ(query.Params()[0].Value(2).Kind, TValueKind::String);
  EXPECT_THROW(query.Params()[0].SetAsInteger(3, 1), std::out_of_range);
  query.Params().SetValueCount(3);
  EXPECT_EQ(query.Params()[0].Value(2).Kind, TValueKind::Null);
  EXPECT_THROW(query.Params()[0].SetAsDateTime(0, std::nan("")), EDatabaseError);
}

using detail::Dialect;

struct ParseCase {
  Dialect dialect;
  std::string sql;
  std::string text;
  std::vector<std::string> names;
};

TEST(StatementText, PlaceholdersAreRewrittenOutsideQuotesAndComments) {
  const ParseCase cases[] = {
      {Dialect::MySql,
       "INSERT INTO t(A,B) VALUES (:P0,:P1)",
       "INSERT INTO t(A,B) VALUES (?,?)",
       {"P0", "P1"}},
      {Dialect::Postgres,
       "INSERT INTO t(A,B) VALUES (:P0,:P1)",
       "INSERT INTO t(A,B) VALUES ($1,$2)",
       {"P0", "P1"}},
      {Dialect::Postgres, "SELECT :a, :b, :A", "SELECT $1, $2, $1", {"a", "b"}},
      {Dialect::Postgres,
       "SELECT x::int, ':P0', \":P1\" FROM t WHERE y = :P2",
       "SELECT x::int, ':P0', \":P1\" FROM t WHERE y = $1",
       {"P2"}},
      {Dialect::Postgres,
       "SELECT $$ :no $$, $tag$ :no $tag$, E'\\' :no', :yes",
       "SELECT $$ :no $$, $tag$ :no $tag$, E'\\' :no', $1",
       {"yes"}},
      {Dialect::MySql,
       "SELECT 'it\\'s :no', `a:no`, :yes -- :no\n",
       "SELECT 'it\\'s :no', `a:no`, ? -- :no\n",
       {"yes"}},
      {Dialect::MySql,
       "SELECT 'it''s :no' /* :no */, # :no\n :yes",
       "SELECT 'it''s :no' /* :no */, # :no\n ?",
       {"yes"}},
      {Dialect::SqlServer,
       "INSERT INTO [a:b] ([c d]) VALUES (:P0)",
       "INSERT INTO [a:b] ([c d]) VALUES (?)",
       {"P0"}},
      {Dialect::Sqlite, "SELECT '12:30', :P0, :P0", "SELECT '12:30', ?, ?", {"P0"}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.sql);
    const detail::ParsedSql parsed = detail::ParseSql(c.sql, c.dialect);
    EXPECT_EQ(parsed.Text, c.text);
    EXPECT_EQ(parsed.Names, c.names);
  }
  EXPECT_EQ(detail::ParseSql("SELECT :a, :b, :a", Dialect::MySql).Occurrences,
            (std::vector<std::size_t>{0, 1, 0}));
}

TEST(StatementText, PlainInsertsAreRecognisedForTheFastPaths) {
  const auto match = [](std::string sql, Dialect d) {
    return detail::MatchPlainInsert(detail::ParseSql(sql, d), d);
  };
  auto m = match("insert into \"s\".\"T 1\" (\"a\", b) values (:P1, :P0);", Dialect::Postgres);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Target, "\"s\".\"T 1\"");
  EXPECT_EQ(m->Columns, (std::vector<std::string>{"\"a\"", "b"}));
  EXPECT_EQ(m->ValueParams, (std::vector<std::size_t>{0, 1}));
  m = match("INSERT INTO `t` (`名前`, x) VALUES (:P0, :P1)", Dialect::MySql);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Columns[0], "`名前`");

  for (const char* sql :
       {"INSERT INTO t (a, b) VALUES (:P0 + 1, :P1)", "INSERT INTO t (a, b) VALUES (:P0, :P0)",
        "INSERT INTO t (a, b) VALUES (:P0, 'x')", "INSERT INTO t (a) VALUES (:P0) RETURNING a",
        "INSERT INTO t (a, b) VALUES (:P0)", "UPDATE t SET a = :P0", "INSERT INTO t (a) SELECT :P0"}) {
    EXPECT_FALSE(match(sql, Dialect::Postgres)) << sql;
    EXPECT_FALSE(match(sql, Dialect::MySql)) << sql;
  }
}

TEST(OdbcConnectionString, FollowsEachDriversConventions) {
  TUniConnection c;
  c.Server = "db.example";
  c.Port = 1433;
  c.Database = "Sales";
  c.Username = "sa";
  c.Password = "p;w}d";
  EXPECT_EQ(
      detail::OdbcConnectionString(c, Dialect::SqlServer, "FreeTDS"),
      "DRIVER=FreeTDS;SERVER=db.example;PORT=1433;DATABASE=Sales;ClientCharset=UTF-8;UID=sa;PWD={p;w}}d};");
  EXPECT_EQ(
      detail::OdbcConnectionString(c, Dialect::SqlServer, "ODBC Driver 18 for SQL Server"),
      "DRIVER=ODBC Driver 18 for SQL Server;SERVER=db.example,1433;DATABASE=Sales;UID=sa;PWD={p;w}}d};");
  c.Server = "10.0.0.5:1521:ORCL";
  c.Port = 0;
  c.Database.clear();
  c.SpecificOptions = {{"Oracle.Direct", "True"}, {"ODBC.ConnectionString", "DBA=W"}};
  EXPECT_EQ(detail::OdbcConnectionString(c, Dialect::Oracle, "Oracle 21 ODBC driver"),
            "DRIVER=Oracle 21 ODBC driver;DBQ=(DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=10.0.0.5)(PORT=1521))"
            "(CONNECT_DATA=(SID=ORCL)));UID=sa;PWD={p;w}}d};DBA=W;");
  c.Server = "10.0.0.5:1521/sales.example";
  EXPECT_NE(
      detail::OdbcConnectionString(c, Dialect::Oracle, "Oracle").find("DBQ=10.0.0.5:1521/sales.example;"),
      std::string::npos);
}

TEST(TextEncoding, Utf16RoundTripKeepsEmojiAndCjk) {
  const std::string text = "a中文😀\xC3\xA9";
  const std::u16string wide = detail::Utf8ToUtf16(text);
  EXPECT_EQ(wide.size(), 6u);  // the emoji takes a surrogate pair
  EXPECT_EQ(detail::Utf16ToUtf8(wide), text);
}

}  // namespace
}  // namespace xlimport::data
