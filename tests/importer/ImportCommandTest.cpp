/*
 * Runs the import command in-process with made-up arguments and judges it by exit code, captured
 * output and the rows left in the database. The codes are 0 for a finished import, 1 for an import
 * that failed and 2 for arguments that were refused. Progress lines starting with "> " go to
 * stdout, while usage and command errors go to stderr. Without a provider argument the command
 * writes to SQLite, so most tests need only a temporary file, which is read back through a
 * separate connection.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ImportCommand.h"
#include "TestSupport.h"

using namespace xlimport;

namespace {
// The arguments are taken by value because argv needs writable strings. "import" has to be
// inserted before the pointers are collected, since inserting can move the strings and leave
// earlier pointers dangling.
int RunImport(std::vector<std::string> args) {
  args.insert(args.begin(), "import");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  return RunImportCommand(static_cast<int>(argv.size()), argv.data());
}
}  // namespace

TEST(ImportCommand, RefusesBadArguments) {
  // One capture spans all the runs, so the searches below look through their combined output.
  // GoogleTest allows one capture per stream at a time, so each must be fetched before the next
  // begins.
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunImport({}), 2);
  EXPECT_EQ(RunImport({"book.xls"}), 2);                                     // no table
  EXPECT_EQ(RunImport({"book.xls", "--table", "t", "--password", "x"}), 2);  // never on the command line
  EXPECT_EQ(RunImport({"book.xls", "--table", "t", "--batch", "99"}), 2);
  EXPECT_EQ(RunImport({"book.xls", "--table", "t", "--start", "0"}), 2);
  // An explicit mapping file and matching by name are alternatives, so giving both is refused.
  EXPECT_EQ(RunImport({"book.xls", "--table", "t", "--mapping", "m.json", "--match"}), 2);
  EXPECT_EQ(RunImport({"book.xls", "--table", "t", "--bogus"}), 2);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("never given on the command line"), std::string::npos) << err;
  EXPECT_NE(err.find("usage: xlimport import FILE --table T"), std::string::npos);
}

TEST(ImportCommand, AWorkbookThatCannotBeOpenedFails) {
  testing::internal::CaptureStderr();
  // The arguments are well formed here, so the result is 1 and not 2.
  EXPECT_EQ(RunImport({test::TempPath("none.xls"), "--table", "t", "--database", test::TempPath("cmd.db")}),
            1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("xlimport import: "), std::string::npos);
}

namespace {
const std::string kExample = XLIMPORT_SOURCE_DIR "/examples/orders.xls";

// Opens its own connection, so the result shows what was really stored in the file. Each row comes
// back as one string with its columns joined by "|".
std::vector<std::string> SqliteRows(const std::string& database, const std::string& sql) {
  test::TTarget target{"SQLite", {"SQLite", "", "", "", database, ""}};
  auto db = test::OpenDirect(target);
  return test::ReadRows(*db, sql);
}
}  // namespace

TEST(ImportCommand, ImportsTheExampleIntoANewTableThenIntoTheExistingOne) {
  const std::string database = test::TempPath("cmd-example.db");
  // A file left by an earlier run would already hold the table, and the CREATE TABLE line would
  // not be logged. Removing a file that does not exist is not an error.
  std::filesystem::remove(database);
  testing::internal::CaptureStdout();
  EXPECT_EQ(RunImport({kExample, "--table", "orders", "--database", database, "--create-table"}), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("> Excel文件加载完成：" + kExample + "\n"), std::string::npos) << out;
  // The column types follow the cell contents: whole numbers become BIGINT, prices with decimals
  // REAL and date cells DATETIME. Titles become quoted column names.
  EXPECT_NE(
      out.find("> 数据表不存在，已按标题行创建：CREATE TABLE orders (\"OrderNo\" BIGINT, \"Customer\" TEXT, "
               "\"Item\" TEXT, \"Quantity\" BIGINT, \"Price\" REAL, \"OrderedAt\" DATETIME)\n"),
      std::string::npos)
      << out;
  EXPECT_NE(out.find("> 数据导入完成，共[5行]\n"), std::string::npos) << out;
  EXPECT_EQ(SqliteRows(database, "SELECT * FROM orders WHERE \"OrderNo\" = 1001"),
            std::vector<std::string>{"1001|张三|Notebook A5|3|4.5|2021-05-08 09:30:00"});

  // The table exists now: matched by name, rows 3 to 4 only.
  testing::internal::CaptureStdout();
  EXPECT_EQ(RunImport({kExample, "--table", "orders", "--database", database, "--start", "3", "--end", "4"}),
            0);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("CREATE TABLE"), std::string::npos);
  // The first run stored 5 rows and sheet rows 3 and 4 are appended again, 5 + 2 = 7. Importing
  // neither empties the table nor skips rows it already holds.
  EXPECT_EQ(SqliteRows(database, "SELECT COUNT(*) FROM orders"), std::vector<std::string>{"7"});
}

TEST(ImportCommand, ACreatedTableTakesWholeNumbersBeyond32Bits) {
  const std::string database = test::TempPath("cmd-big-integers.db");
  std::filesystem::remove(database);
  testing::internal::CaptureStdout();
  EXPECT_EQ(RunImport({XLIMPORT_SOURCE_DIR "/tests/fixtures/importer/big_integers.xlsx", "--table", "big",
                       "--database", database, "--create-table"}),
            0);
  const std::string out = testing::internal::GetCapturedStdout();
  // 2147483648 is one more than the largest signed 32-bit value, and 9007199254740991 is 2^53 - 1,
  // the end of the range where a double holds every whole number exactly. Sorting by rowid returns
  // the rows in insertion order. The extra parentheses keep the macro from splitting the list at
  // its commas.
  EXPECT_EQ(SqliteRows(database, "SELECT n FROM big ORDER BY rowid"),
            (std::vector<std::string>{"1", "2147483648", "9583638582", "-9007199254740991"}))
      << out;
}

TEST(ImportCommand, SheetsMappingsAndFailures) {
  const std::string database = test::TempPath("cmd-sheets.db");
  std::filesystem::remove(database);
  {
    // The block closes this connection before the command opens the same file.
    test::TTarget target{"SQLite", {"SQLite", "", "", "", database, ""}};
    auto db = test::OpenDirect(target);
    test::Recreate(*db, "t", "n INTEGER, who TEXT");
  }
  const std::string mapping = test::TempPath("cmd-mapping.json");
  {
    // Leaving the block closes the stream, so the mapping is completely written before the command
    // reads it.
    std::ofstream out(mapping, std::ios::binary);
    // Each entry holds the Excel column, its title, the database field and the field type, in the
    // same order as the columns of the mapping grid.
    out << R"([["A","OrderNo","n","Integer"],["B","Customer","who","WideMemo"]])";
  }
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(
      RunImport({kExample, "--table", "t", "--database", database, "--mapping", mapping, "--sheet", "1"}), 0);
  // Without a mapping file the titles are matched to field names, and OrderNo or Customer equals
  // neither n nor who.
  EXPECT_EQ(RunImport({kExample, "--table", "t", "--database", database, "--sheet", "Orders"}),
            1);  // no names match
  EXPECT_EQ(RunImport({kExample, "--table", "t", "--database", database, "--sheet", "3"}), 1);
  EXPECT_EQ(RunImport({kExample, "--table", "t", "--database", database, "--start", "9"}),
            1);  // past the end
  EXPECT_EQ(RunImport({kExample, "--table", "t;x", "--database", database}), 1);
  // The password is read from this environment variable. A value inherited from the shell would
  // carry the next run past the check and on to a connection attempt.
  unsetenv("XLIMPORT_PASSWORD");
  EXPECT_EQ(RunImport({kExample, "--table", "t", "--provider", "MySQL", "--server", "127.0.0.1", "--database",
                       "d", "--user", "u"}),
            1);  // no password: refused before connecting
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  // The example sheet has 6 rows, a title row and 5 data rows, which is why 5 are imported and a
  // start at row 9 finds nothing.
  EXPECT_NE(out.find("> 数据导入完成，共[5行]"), std::string::npos) << out;
  EXPECT_NE(out.find("> Excel标题与数据库字段未做映射"), std::string::npos) << out;
  EXPECT_NE(out.find("> 无效的表名"), std::string::npos) << out;
  EXPECT_NE(out.find("> 请输入数据库连接串[Username、Password、Server、Tablename]"), std::string::npos)
      << out;
  EXPECT_NE(err.find("the workbook has no sheet \"3\""), std::string::npos) << err;
  EXPECT_NE(err.find("nothing to import: the sheet has 6 rows and the import starts at row 9"),
            std::string::npos)
      << err;
  // Only the run with the mapping file wrote anything, so the smallest n is the first order, with
  // Customer stored in who.
  EXPECT_EQ(SqliteRows(database, "SELECT n, who FROM t ORDER BY n LIMIT 1"),
            std::vector<std::string>{"1001|张三"});
}
