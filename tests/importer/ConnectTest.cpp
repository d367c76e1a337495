/*
 * Exercises the connect step of TImporter, from checking the settings through opening the database
 * to listing a table's fields in the mapping grid. The checks run in a fixed order and stop at the
 * first failure, then the connection is opened, then the table is queried, and the lines logged to
 * TRecordingHost show how far a call got. A failed step leaves behind what earlier steps achieved,
 * so a missing table still ends with an open connection. The parameterized tests repeat the
 * successful path on each available database, using a separate direct connection to prepare the
 * tables.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"

using namespace xlimport;
using namespace xlimport::test;

TEST(Connect, ChecksTheInputsInOrderBeforeConnecting) {
  // The settings are filled in the order provider, user, password, server, database, table, so an
  // empty string's position tells which check the case is aimed at.
  struct Case {
    TConnectionSettings settings;
    const char* logged;
  };
  // Cases with several gaps pin the order: all fields empty reports only the provider, and Oracle
  // without server and database reports the server group first. SQLite needs no user, password or
  // server, yet a missing table name gives it the same group message. A table of blanks counts as
  // empty.
  const Case cases[] = {
      {{"", "u", "p", "s", "d", "t"}, "请选择数据库类型[Provider]"},
      {{"", "", "", "", "", ""}, "请选择数据库类型[Provider]"},
      {{"MySQL", "", "p", "s", "d", "t"}, "请输入数据库连接串[Username、Password、Server、Tablename]"},
      {{"MySQL", "u", "", "s", "d", "t"}, "请输入数据库连接串[Username、Password、Server、Tablename]"},
      {{"Oracle", "u", "p", "", "", "t"}, "请输入数据库连接串[Username、Password、Server、Tablename]"},
      {{"SQL Server", "u", "p", "s", "d", "   "},
       "请输入数据库连接串[Username、Password、Server、Tablename]"},
      {{"SQLite", "", "", "", "x.db", ""}, "请输入数据库连接串[Username、Password、Server、Tablename]"},
      {{"MySQL", "u", "p", "s", "", "t"}, "请输入数据库连接串[Database]"},
      {{"SQL Server", "u", "p", "s", "", "t"}, "请输入数据库连接串[Database]"},
      {{"PostgreSQL", "u", "p", "s", "", "t"}, "请输入数据库连接串[Database]"},
      {{"SQLite", "", "", "", "", "t"}, "请输入数据库连接串[Database]"},
      {{"MySQL", "u", "p", "s", "d", "t; DROP TABLE x"},
       "无效的表名（只允许字母、数字、_、$、#，或带引号的名称，以“.”分隔）：t; DROP TABLE x"},
      {{"SQLite", "", "", "", "x.db", " t WHERE 1=1 -- "},
       "无效的表名（只允许字母、数字、_、$、#，或带引号的名称，以“.”分隔）：t WHERE 1=1 --"},
  };
  for (const Case& c : cases) {
    TRecordingHost host;
    TImporter importer(host);
    EXPECT_FALSE(importer.Connect(c.settings));
    // Comparing the whole list proves that one message is logged and no later check runs. The name
    // is trimmed before it is validated, so " t WHERE 1=1 -- " is quoted back without its outer
    // spaces.
    EXPECT_EQ(host.Lines, std::vector<std::string>{c.logged}) << c.settings.TableName;
    EXPECT_FALSE(importer.Db().Connected());
  }
}

// Cell takes the column first and the row second, so (2, 0) is the header of the database field
// column. The header follows the provider whether ProviderChanged returns false, as for Oracle, or
// true, as for MySQL.
TEST(Connect, ProviderChangeNamesTheDatabaseColumn) {
  TRecordingHost host;
  TImporter importer(host);
  EXPECT_EQ(importer.sgMapping.Cell(2, 0), "Database");
  EXPECT_FALSE(importer.ProviderChanged("Oracle"));
  EXPECT_EQ(importer.sgMapping.Cell(2, 0), "Oracle");
  EXPECT_TRUE(importer.ProviderChanged("MySQL"));
  EXPECT_EQ(importer.sgMapping.Cell(2, 0), "MySQL");
}

TEST(Connect, SQLiteFailuresAreLoggedWithTheirStep) {
  TRecordingHost host;
  TImporter importer(host);
  // SQLite can create a missing file but not a missing directory, so this path makes the open
  // itself fail.
  EXPECT_FALSE(importer.Connect({"SQLite", "", "", "", TempPath("missing-dir/none.db"), "t"}));
  ASSERT_EQ(host.Lines.size(), 1u);
  // With a start position of 0, rfind can only match at the beginning, which makes this a prefix
  // test. The rest of the line is the driver's own text and may vary.
  EXPECT_EQ(host.Lines[0].rfind("数据库连接失败：", 0), 0u) << host.Lines[0];
  EXPECT_FALSE(importer.Db().Connected());

  TTarget target = AvailableTargets().front();
  OpenDirect(target);
  host.Lines.clear();
  // Puts recognisable content in the grid, so that the checks below can tell an untouched grid
  // from one that was cleared or refilled.
  importer.sgMapping.SetRowCount(3);
  importer.sgMapping.SetCell(2, 1, "kept");
  target.Settings.TableName = "no_such_table";
  EXPECT_FALSE(importer.Connect(target.Settings));
  ASSERT_EQ(host.Lines.size(), 2u);
  EXPECT_EQ(host.Lines[0], "数据库连接成功");
  EXPECT_EQ(host.Lines[1].rfind("数据检索失败：", 0), 0u) << host.Lines[1];
  EXPECT_NE(host.Lines[1].find("no_such_table"), std::string::npos) << host.Lines[1];
  // The grid is replaced only once the table has been read. After a failed query the old mapping
  // survives and the connection stays open, but the query is not active.
  EXPECT_EQ(importer.sgMapping.RowCount(), 3);
  EXPECT_EQ(importer.sgMapping.Cell(2, 1), "kept");
  EXPECT_TRUE(importer.Db().Connected());
  EXPECT_FALSE(importer.QryTable().Active());
}

class ConnectTo : public testing::TestWithParam<TTarget> {};

TEST_P(ConnectTo, DescribesTheTableInTheMappingGrid) {
  TTarget target = GetParam();
  auto db = OpenDirect(target);
  Recreate(*db, "conn_t", "id INTEGER, name VARCHAR(30), amount DECIMAL(10,2), note TEXT");
  TRecordingHost host;
  TImporter importer(host);
  // The padding must be gone both from the stored table name and from the generated SQL.
  target.Settings.TableName = "  conn_t  ";
  ASSERT_TRUE(importer.Connect(target.Settings)) << host.Last();
  EXPECT_EQ(host.Lines, std::vector<std::string>{"数据库连接成功"});
  EXPECT_EQ(importer.TableName(), "conn_t");
  // The condition 1=2 is never true, so the query delivers the field names and types without
  // fetching a row.
  EXPECT_EQ(importer.QryTable().SQL(), "SELECT * FROM conn_t WHERE 1=2");
  // One header row plus four fields gives 5 rows, with field r in row r.
  ASSERT_EQ(importer.sgMapping.RowCount(), 5);
  EXPECT_EQ(importer.sgMapping.Cell(2, 0), target.Settings.Provider);
  const char* names[] = {"id", "name", "amount", "note"};
  for (int r = 1; r <= 4; ++r) {
    // Columns 0 and 1 belong to the Excel side and stay empty, because connecting alone maps
    // nothing.
    EXPECT_EQ(importer.sgMapping.Cell(0, r), "");
    EXPECT_EQ(importer.sgMapping.Cell(1, r), "");
    EXPECT_EQ(importer.sgMapping.Cell(2, r), names[r - 1]);
  }
  EXPECT_EQ(importer.sgMapping.Cell(3, 1), "Integer");
  EXPECT_EQ(importer.sgMapping.Cell(3, 2), "WideString");
  EXPECT_EQ(importer.sgMapping.Cell(3, 3), "FMTBcd");
}

TEST_P(ConnectTo, AServerWithoutAPortUsesTheDefaultPort) {
  TTarget target = GetParam();
  if (target.Settings.Provider == "SQLite") GTEST_SKIP() << "SQLite has no server";
  auto db = OpenDirect(target);
  Recreate(*db, "conn_p", "id INTEGER");
  TRecordingHost host;
  TImporter importer(host);
  target.Settings.TableName = "conn_p";
  ASSERT_TRUE(importer.Connect(target.Settings)) << host.Last();
  // The test servers listen on a free port, never on the default one: without a port the connection has to
  // go to the default port and fail, not reuse the port of the connection before.
  const std::string host_only = target.Settings.Server.substr(0, target.Settings.Server.find(':'));
  // Covers a missing port, one that is not a number, and a colon with nothing after it.
  for (const std::string& server : {host_only, host_only + ":abc", host_only + ":"}) {
    host.Lines.clear();
    target.Settings.Server = server;
    EXPECT_FALSE(importer.Connect(target.Settings)) << server;
    ASSERT_EQ(host.Lines.size(), 1u);
    EXPECT_EQ(host.Lines[0].rfind("数据库连接失败：", 0), 0u) << host.Lines[0];
  }
}

TEST_P(ConnectTo, QuotedAndSchemaQualifiedTableNames) {
  TTarget target = GetParam();
  auto db = OpenDirect(target);
  // The space makes the name valid only when quoted, and the quote character depends on the
  // database, so the connection supplies it.
  const std::string quoted = db->QuoteIdentifier("Order Lines");
  db->ExecSQL("DROP TABLE IF EXISTS " + quoted);
  db->ExecSQL("CREATE TABLE " + quoted + " (id INTEGER)");
  TRecordingHost host;
  TImporter importer(host);
  target.Settings.TableName = quoted;
  ASSERT_TRUE(importer.Connect(target.Settings)) << host.Last();
  // The qualifier differs by database: PostgreSQL's default schema is public, MySQL uses the
  // database name itself, and SQLite calls its primary database main.
  const std::string schema = target.Settings.Provider == "PostgreSQL" ? "public"
                             : target.Settings.Provider == "MySQL"    ? target.Settings.Database
                                                                      : "main";
  target.Settings.TableName = schema + "." + quoted;
  ASSERT_TRUE(importer.Connect(target.Settings)) << host.Last();
  // The header row plus the single id field.
  EXPECT_EQ(importer.sgMapping.RowCount(), 2);
}

// The target list is fetched while tests are being registered, before any test body runs.
INSTANTIATE_TEST_SUITE_P(Databases, ConnectTo, testing::ValuesIn(AvailableTargets()), TargetName);
