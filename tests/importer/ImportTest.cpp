/*
 * Runs the importer end to end, from a workbook built in the test to a real table, and checks what
 * reaches the database, what is logged and which progress reports arrive. ImportInto repeats its
 * tests for each name in TargetNames, while the plain Import tests use SQLite. The usual path is
 * to create the table over a direct connection, build the sheet, load it, connect, map headers to
 * fields, import, and read the table back over the direct connection. The table has to exist
 * before connecting, because connecting probes it. Sheet row 1 holds the headers, so data starts
 * at row 2 and an id mostly equals its sheet row.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "TestSupport.h"

using namespace xlimport;
using namespace xlimport::test;
using tabulix::TCellValue;

// Shows up as skipped when a server variable is unset, so a run that covered SQLite alone is
// visible in the report. A variable that is set but empty counts as present, since getenv then
// returns a non-null pointer.
TEST(Servers, MariaDBAndPostgreSQLNeedTheTestServers) {
  std::string missing;
  if (!std::getenv("XLIMPORT_TEST_MYSQL_HOST")) missing += " MariaDB";
  if (!std::getenv("XLIMPORT_TEST_PG_HOST")) missing += " PostgreSQL";
  if (!missing.empty())
    GTEST_SKIP() << "XLIMPORT_TEST_* variables are not set: the importer tests ran against SQLite only, not"
                 << missing << " (run them under scripts/with-servers.sh)";
}

namespace {

// Lets the import run to its end, as Update returns true, and keeps each running total it is
// given. Log is borrowed, so the vector it points to must outlive the import.
class RecordingProgress final : public IImportProgress {
 public:
  void Start(std::size_t total) override { Total = total; }
  bool Update(std::size_t done) override {
    Updates.push_back(done);
    return true;
  }
  void End() override {
    Ended = true;
    // Taking the size at this moment fixes the order of events: 0 means that the closing lines had
    // not been logged when End came.
    if (Log) LinesAtEnd = Log->size();
  }
  std::size_t Total = 0;
  std::vector<std::size_t> Updates;
  bool Ended = false;
  const std::vector<std::string>* Log = nullptr;  // when set, how many lines it held when End came
  std::size_t LinesAtEnd = 0;
};

// Asks the import to stop at its first progress report.
class StoppingProgress final : public IImportProgress {
 public:
  void Start(std::size_t) override {}
  bool Update(std::size_t done) override {
    Updates.push_back(done);
    return false;
  }
  void End() override {}
  std::vector<std::size_t> Updates;
};

// PostgreSQL has no DATETIME type, so a shared CREATE TABLE text needs the name chosen by
// provider.
std::string DateTimeType(const TTarget& target) {
  return target.Settings.Provider == "PostgreSQL" ? "TIMESTAMP" : "DATETIME";
}

// Holds two routes to one database: db creates and reads tables directly, while importer opens its
// own connection from the same settings. The importer is built on host, so host must stay declared
// before it; members are built in that order and destroyed in reverse.
class ImportInto : public TEveryDatabase {
 protected:
  void SetUp() override {
    TEveryDatabase::SetUp();
    // A skip in the base SetUp returns from that function alone. Without this check the code would
    // go on to open a connection for a target that was skipped.
    if (IsSkipped()) return;
    db = OpenDirect(target);
  }
  // Loads the book, connects to table and maps by header names.
  void Prepare(TBookBuilder& book, const std::string& table) {
    // The order matters: MatchByName needs the headers from the book and the fields from the
    // connection. The log and busy changes are cleared last, so a test sees just what its import
    // adds. A failed ASSERT leaves this helper but not the calling test.
    LoadBook(importer, book);
    target.Settings.TableName = table;
    ASSERT_TRUE(importer.Connect(target.Settings)) << host.Last();
    importer.MatchByName();
    host.Lines.clear();
    host.BusyChanges.clear();
  }
  std::vector<std::string> Rows(const std::string& sql) { return ReadRows(*db, sql); }

  std::unique_ptr<data::TUniConnection> db;
  TRecordingHost host;
  TImporter importer{host};
};

const std::string kSeparator(56, '=');

}  // namespace

// Checks how StartRow and EndRow select rows. The sheet has 101 rows: the header, then markers r2
// to r101, so both the row count and the lowest marker show which range was taken.
TEST_P(ImportInto, RowRanges) {
  Recreate(*db, "imp_range", "marker VARCHAR(20)");
  TBookBuilder book;
  book.Sheet("S").Header({"marker"});
  for (int r = 2; r <= 101; ++r) book.Text(r, 1, "r" + std::to_string(r));
  Prepare(book, "imp_range");
  ASSERT_EQ(importer.Xls().RowCount(), 101);

  struct Case {
    int start, end;
    int count;           // rows in the table afterwards; -1: the import stops
    const char* first;   // lowest marker
    std::string logged;  // the first log line
  };
  // An end of 0, an end before the start or an end past the sheet runs to the last row: 10..5
  // gives 101 - 10 + 1 = 92 rows. A start of 1 imports the header as data, hence 101 rows and
  // "marker" as the lowest text. Starting one row past the end (102) logs that there is no data,
  // while 103 is refused without a line, and 0 asks for a start row.
  const Case cases[] = {
      {2, 0, 100, "r10", "数据导入完成，共[100行]"},  // markers sort as text: r10 < r100 < r101 < r11 ...
      {2, 50, 49, "r10", "数据导入完成，共[49行]"},
      {10, 5, 92, "r10", "数据导入完成，共[92行]"},
      {2, 500, 100, "r10", "数据导入完成，共[100行]"},
      {1, 0, 101, "marker", "数据导入完成，共[101行]"},
      {101, 101, 1, "r101", "数据导入完成，共[1行]"},
      {102, 0, -1, "", "Excel表格无数据"},
      {103, 0, -1, "", ""},
      {0, 0, -1, "", "请输入起始行行号（含标题栏：1,2,3...）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    // One importer serves all the cases, so the table and the recorded output are emptied to keep
    // each count independent of the case before.
    db->ExecSQL("DELETE FROM imp_range");
    host.Lines.clear();
    host.BusyChanges.clear();
    importer.StartRow = c.start;
    importer.EndRow = c.end;
    EXPECT_EQ(importer.Import(), c.count >= 0);
    if (c.count >= 0) {
      // Comparing whole lists also proves that nothing else was logged and that the busy state was
      // switched on and off exactly once.
      EXPECT_EQ(host.Lines, (std::vector<std::string>{c.logged, kSeparator}));
      EXPECT_EQ(host.BusyChanges, (std::vector<bool>{true, false}));
      EXPECT_EQ(Rows("SELECT COUNT(*) FROM imp_range"), std::vector<std::string>{std::to_string(c.count)});
      EXPECT_EQ(Rows("SELECT MIN(marker) FROM imp_range"), std::vector<std::string>{c.first});
    } else {
      EXPECT_EQ(host.Lines,
                c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged});
      EXPECT_TRUE(host.BusyChanges.empty());  // stops before any work leave the cursor alone
      EXPECT_EQ(Rows("SELECT COUNT(*) FROM imp_range"), std::vector<std::string>{"0"});
    }
  }
}

// Leaves BatchSize at its default, which the expected reports show to be 10000. The reports are
// running totals, so the last, partial batch of 5000 rows appears as 25000.
TEST_P(ImportInto, BatchesOfTheChosenSize) {
  Recreate(*db, "imp_batch", "id INTEGER, name VARCHAR(20)");
  TBookBuilder book;
  book.Sheet("S").Header({"ID", "Name"});
  for (int r = 2; r <= 25001; ++r) book.Number(r, 1, r).Text(r, 2, "n" + std::to_string(r));
  Prepare(book, "imp_batch");
  RecordingProgress progress;
  progress.Log = &host.Lines;
  ASSERT_TRUE(importer.Import(&progress)) << host.Lines.front();
  EXPECT_EQ(progress.Total, 25000u);
  EXPECT_EQ(progress.Updates, (std::vector<std::size_t>{10000, 20000, 25000}));
  EXPECT_TRUE(progress.Ended);
  EXPECT_EQ(progress.LinesAtEnd, 0u);  // a progress bar ends before the closing log line
  EXPECT_EQ(host.Lines, (std::vector<std::string>{"数据导入完成，共[25000行]", kSeparator}));
  // Names compare as text, so the highest of n2 to n25001 is n9999. The ids compare as numbers and
  // reach 25001.
  EXPECT_EQ(Rows("SELECT COUNT(*), MIN(id), MAX(id), MAX(name) FROM imp_batch"),
            std::vector<std::string>{"25000|2|25001|n9999"});
}

// With 100 rows a batch, rows 2-101 form the first and 102-151 the second. The text in row 130
// spoils the second, so rows 102-129 are not stored either, although they are valid.
TEST_P(ImportInto, AFailureKeepsTheCommittedBatchesAndSaysWhere) {
  Recreate(*db, "imp_fail", "id INTEGER, qty INTEGER");
  TBookBuilder book;
  book.Sheet("S").Header({"id", "qty"});
  for (int r = 2; r <= 151; ++r) book.Number(r, 1, r).Number(r, 2, 1);
  book.Text(130, 2, "abc");
  Prepare(book, "imp_fail");
  importer.BatchSize = 100;
  RecordingProgress progress;
  EXPECT_FALSE(importer.Import(&progress));
  // The message locates the cell by sheet row and column letter, then names the conversion that
  // failed. The second line tells the user how much is already in the table.
  EXPECT_EQ(host.Lines,
            (std::vector<std::string>{"数据导入失败[130,B,StringValue->ftInteger]'abc' is not a valid "
                                      "integer value",
                                      "失败批次之前已提交[100行]", kSeparator}));
  // The busy state must also be released when the import fails, or the cursor would stay busy.
  EXPECT_EQ(host.BusyChanges, (std::vector<bool>{true, false}));
  EXPECT_TRUE(progress.Ended);
  EXPECT_EQ(Rows("SELECT COUNT(*), MAX(id) FROM imp_fail"), std::vector<std::string>{"100|101"});
}

// Update is called after a batch is committed, so returning false cannot undo that batch. Of the
// 350 rows, 2-101 stay and the remaining 250 are not stored.
TEST_P(ImportInto, AStopAfterABatchKeepsThatBatchAndNothingAfterIt) {
  Recreate(*db, "imp_stop_batch", "id INTEGER");
  TBookBuilder book;
  book.Sheet("S").Header({"id"});
  for (int r = 2; r <= 351; ++r) book.Number(r, 1, r);
  Prepare(book, "imp_stop_batch");
  importer.BatchSize = 100;
  StoppingProgress progress;
  EXPECT_FALSE(importer.Import(&progress));
  EXPECT_EQ(progress.Updates, std::vector<std::size_t>{100});
  EXPECT_EQ(host.Lines, (std::vector<std::string>{"数据导入失败[Execute]the import was stopped",
                                                  "失败批次之前已提交[100行]", kSeparator}));
  EXPECT_EQ(Rows("SELECT COUNT(*), MAX(id) FROM imp_stop_batch"), std::vector<std::string>{"100|101"});
}

// The batches are rows 2-101, 102-201 and 202-251. The NULL in row 180 makes the database refuse
// the second, and rows 102-179 must go with it. The bad cell in row 230 must not take over the
// message, even if it is converted before the refusal is known.
TEST_P(ImportInto, ADatabaseFailureRollsTheWholeBatchBack) {
  Recreate(*db, "imp_dbfail", "id INTEGER NOT NULL, name VARCHAR(20)");
  TBookBuilder book;
  book.Sheet("S").Header({"id", "name"});
  for (int r = 2; r <= 251; ++r) book.Number(r, 1, r).Text(r, 2, "x");
  book.Set(180, 1, TCellValue::Empty());  // NULL into NOT NULL, in the second batch
  book.Text(230, 1, "abc");                // and a bad integer in the third: the earlier failure is the one
  Prepare(book, "imp_dbfail");
  importer.BatchSize = 100;
  EXPECT_FALSE(importer.Import());
  ASSERT_EQ(host.Lines.size(), 3u);
  // The rest of the line is the database's own wording, which differs between targets, so only the
  // start is compared.
  EXPECT_EQ(host.Lines[0].rfind("数据导入失败[Execute]", 0), 0u) << host.Lines[0];
  EXPECT_EQ(host.Lines[1], "失败批次之前已提交[100行]");
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM imp_dbfail"), std::vector<std::string>{"100"});
}

// Sends numbers, texts, dates, booleans, formulas, errors and empty cells into fields of different
// types. The field type decides the result: 3.9 becomes 3 in an integer field but stays 3.9 in a
// floating-point or text field.
TEST_P(ImportInto, ValuesArriveConvertedForTheirFields) {
  const std::string dt = DateTimeType(target);
  Recreate(
      *db, "imp_types",
      "i INTEGER, big BIGINT, f DOUBLE PRECISION, d " + dt + ", s VARCHAR(40), b BOOLEAN, n VARCHAR(40)");
  TBookBuilder book;
  tabulix::TFormula formula;
  formula.Text = "=6*7";
  // The stored result is what gets imported, so the text field receives 42 and not "=6*7".
  formula.Result = tabulix::TSingleFormulaValue::MakeNumber(42);
  book.Sheet("S").Header({"i", "big", "f", "d", "s", "b", "n"});
  // Row 2: numbers and dates.
  book.Number(2, 1, 3.9).Number(2, 2, 3e9).Number(2, 3, 3.9).Number(2, 4, 44324.5).Number(2, 5, 3.9);
  book.Set(2, 6, TCellValue::MakeBoolean(true)).Set(2, 7, TCellValue::MakeFormula(formula));
  // Row 3: texts.
  book.Text(3, 1, " 42 ").Text(3, 2, "  ").Text(3, 3, "2.5").Text(3, 4, "44324.25").Text(3, 5, "  x ");
  tabulix::TFormula na;
  na.Text = "=NA()";
  na.Result = tabulix::TSingleFormulaValue::MakeError(42);
  book.Set(3, 6, TCellValue::MakeBoolean(false)).Set(3, 7, TCellValue::MakeFormula(na));
  // Row 4: empty cells and errors.
  book.Set(4, 4, TCellValue::MakeDateTime(44325.75)).Set(4, 5, TCellValue::MakeError(7));
  Prepare(book, "imp_types");
  ASSERT_TRUE(importer.Import()) << host.Lines.front();
  auto rows = Rows("SELECT i, big, f, d, s, b, n FROM imp_types ORDER BY i");
  ASSERT_EQ(rows.size(), 3u);
  // Date-time texts differ in their fractional part between databases; booleans read back as 1 or t.
  for (std::string& row : rows) {
    // The longer fraction is removed first, because taking ".0" out of ".000" would leave "00"
    // behind. None of the expected numbers contains ".0", so they are not damaged.
    for (const char* fraction : {".000", ".0"})
      for (size_t at; (at = row.find(fraction)) != std::string::npos;)
        row.erase(at, std::string(fraction).size());
    // Matching the separators on both sides limits the replacement to a field that is exactly t or
    // f.
    for (size_t at; (at = row.find("|t|")) != std::string::npos;) row.replace(at, 3, "|1|");
    for (size_t at; (at = row.find("|f|")) != std::string::npos;) row.replace(at, 3, "|0|");
  }
  // Databases disagree on whether ORDER BY puts NULL first or last, so the rows are sorted again
  // as text: "3", "42", "NULL".
  std::sort(rows.begin(), rows.end());
  // Blanks around " 42 " are dropped for a number, and a blank text gives NULL there, but a text
  // field keeps "  x " whole. An error as a formula result arrives as #N/A, while the plain error
  // cell gives NULL. The empty cell under n reads back as an empty string, unlike those under the
  // number and boolean fields.
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "3|3000000000|3.9|2021-05-08 12:00:00|3.9|1|42",
                      "42|NULL|2.5|2021-05-08 06:00:00|  x |0|#N/A",
                      "NULL|NULL|NULL|2021-05-09 18:00:00|NULL|NULL|",
                  }));
}

// A name with a space and a reserved word both break an unquoted INSERT. The headers differ from
// the fields in case, so the import must use the names the table reports, not the header spelling.
TEST_P(ImportInto, FieldNamesAreQuotedFromTheProbe) {
  auto quote = [&](const char* name) { return db->QuoteIdentifier(name); };
  Recreate(*db, "imp_names", quote("Order No") + " INTEGER, " + quote("select") + " VARCHAR(10)");
  TBookBuilder book;
  book.Sheet("S").Header({"order no", "SELECT"}).Number(2, 1, 7).Text(2, 2, "v");
  Prepare(book, "imp_names");
  ASSERT_TRUE(importer.Import()) << host.Lines.front();
  EXPECT_EQ(Rows("SELECT * FROM imp_names"), std::vector<std::string>{"7|v"});
}

// A batch size of 1 behaves as 100, so 250 rows give reports at 100, 200 and 250 rather than one
// for each row.
TEST_P(ImportInto, OneBatchPerBatchSizeEvenAtTheMinimum) {
  Recreate(*db, "imp_min", "id INTEGER");
  TBookBuilder book;
  book.Sheet("S").Header({"id"});
  for (int r = 2; r <= 251; ++r) book.Number(r, 1, r);
  Prepare(book, "imp_min");
  importer.BatchSize = 1;  // the control does not go below 100
  RecordingProgress progress;
  ASSERT_TRUE(importer.Import(&progress));
  EXPECT_EQ(progress.Updates, (std::vector<std::size_t>{100, 200, 250}));
}

// A database slow over the first row of every batch: while a batch runs, the next ones are converted and wait
// for it. What is committed, counted and logged is still what sending the batches one after another gives.
TEST_P(ImportInto, BatchesWaitingForASlowDatabaseChangeNothingOfTheOutcome) {
  if (target.Name == "SQLite") GTEST_SKIP() << "SQLite has no way to slow a row down";
  // Rows 2..451 in batches of 100: 2-101, 102-201, 202-301, 302-401, 402-451.
  class TScriptedProgress final : public IImportProgress {
   public:
    TScriptedProgress(TImporter& importer, int stopAt, int cancelAt)
        : importer_(importer), stopAt_(stopAt), cancelAt_(cancelAt) {}
    void Start(std::size_t) override {}
    bool Update(std::size_t done) override {
      Updates.push_back(done);
      const int count = static_cast<int>(Updates.size());
      if (count == cancelAt_) importer_.RequestCancel();
      return count != stopAt_;
    }
    void End() override {}
    std::vector<std::size_t> Updates;

   private:
    TImporter& importer_;
    int stopAt_;
    int cancelAt_;
  };
  // One scenario with its full expected result. Updates can be shorter than Committed suggests:
  // with the bad cell in row 250, 200 rows are committed but only the report at 100 is expected.
  struct TCase {
    const char* What;
    bool BadCell;            // row 250 holds text for the integer field
    const char* Constraint;  // on the table
    TErrorPolicy OnError;
    int StopAt, CancelAt;  // the progress report that stops or cancels; 0: none
    TImportOutcome Outcome;
    // NotReached is Read less Committed and Rejected. For the bad cell, rows 2-250 are read (249),
    // rows 2-201 are committed (200) and 49 are left over. When the first batch is refused, Read
    // is 200, because the second was already converted while the first was running.
    TImportCounts Counts;  // Read, Committed, Rejected, NotReached, LastCommittedRow
    std::vector<std::size_t> Updates;
    std::string FirstLine;  // the first log line, or its start for a database's message
  };
  // clang-format off
  const TCase cases[] = {
      {"clean", false, "", TErrorPolicy::Stop, 0, 0,
       TImportOutcome::Committed, {450, 450, 0, 0, 451}, {100, 200, 300, 400, 450}, "数据导入完成，共[450行]"},
      {"bad cell while the second batch waits", true, "", TErrorPolicy::Stop, 0, 0,
       TImportOutcome::Failed, {249, 200, 0, 49, 201}, {100},
       "数据导入失败[250,B,StringValue->ftInteger]'abc' is not a valid integer value"},
      {"first batch refused", false, ", CHECK (id <> 50)", TErrorPolicy::Stop, 0, 0,
       TImportOutcome::Failed, {200, 0, 0, 200, 0}, {}, "数据导入失败[Execute]"},
      {"first batch refused before a bad cell", true, ", CHECK (id <> 50)", TErrorPolicy::Stop, 0, 0,
       TImportOutcome::Failed, {200, 0, 0, 200, 0}, {}, "数据导入失败[Execute]"},
      {"stopped at the first report", false, "", TErrorPolicy::Stop, 1, 0,
       TImportOutcome::Cancelled, {200, 100, 0, 100, 101}, {100}, "数据导入失败[Execute]the import was stopped"},
      {"cancelled at the second report", false, "", TErrorPolicy::Stop, 0, 2,
       TImportOutcome::Cancelled, {300, 200, 0, 100, 201}, {100, 200}, ImportCancelledText(201)},
      {"rows set aside", true, ", CHECK (id <> 50)", TErrorPolicy::Skip, 0, 0,
       TImportOutcome::WithRejects, {450, 448, 2, 0, 451}, {99, 199, 299, 399, 448}, ""},
  };
  // clang-format on
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    Recreate(*db, "imp_slow", std::string("id INTEGER, qty INTEGER") + c.Constraint);
    // The condition id % 100 = 2 picks ids 2, 102, 202, 302 and 402, each delayed by 0.1 seconds.
    // PostgreSQL needs a separate function, which outlasts the table, hence CREATE OR REPLACE.
    if (target.Name == "PostgreSQL") {
      db->ExecSQL(
          "CREATE OR REPLACE FUNCTION imp_slow_row() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
          "IF NEW.id % 100 = 2 THEN PERFORM pg_sleep(0.1); END IF; RETURN NEW; END $$");
      db->ExecSQL(
          "CREATE TRIGGER imp_slow_row BEFORE INSERT ON imp_slow FOR EACH ROW EXECUTE FUNCTION "
          "imp_slow_row()");
    } else {
      // DO discards the value of SLEEP; a MySQL trigger may not return a result set.
      db->ExecSQL(
          "CREATE TRIGGER imp_slow_row BEFORE INSERT ON imp_slow FOR EACH ROW "
          "BEGIN IF NEW.id % 100 = 2 THEN DO SLEEP(0.1); END IF; END");
    }
    TBookBuilder book;
    book.Sheet("S").Header({"id", "qty"});
    for (int r = 2; r <= 451; ++r) book.Number(r, 1, r).Number(r, 2, 1);
    if (c.BadCell) book.Text(250, 2, "abc");
    // A new host and importer for each case keep a cancel request, the error policy and the counts
    // from carrying over.
    TRecordingHost slowHost;
    TImporter slow(slowHost);
    LoadBook(slow, book);
    target.Settings.TableName = "imp_slow";
    ASSERT_TRUE(slow.Connect(target.Settings)) << slowHost.Last();
    slow.MatchByName();
    slow.BatchSize = 100;
    slow.OnError = c.OnError;
    slow.OutputFolder = TempPath("");
    // A reject file left by an earlier run could otherwise be mistaken for this one's. Removing a
    // file that does not exist is not an error.
    std::filesystem::remove(slow.RejectFilePath());
    slowHost.Lines.clear();
    TScriptedProgress progress(slow, c.StopAt, c.CancelAt);
    slow.Import(&progress);
    EXPECT_EQ(slow.Outcome(), c.Outcome);
    ExpectCounts(slow.Counts(), c.Counts);
    EXPECT_EQ(progress.Updates, c.Updates);
    ASSERT_FALSE(slowHost.Lines.empty());
    if (c.OnError == TErrorPolicy::Stop) {
      // rfind with position 0 tests for a prefix, which suits both the complete messages and those
      // that end in database text.
      EXPECT_EQ(slowHost.Lines.front().rfind(c.FirstLine, 0), 0u) << slowHost.Lines.front();
    } else {
      // Of the three records, the last two belong to the refused rows and come in sheet order,
      // although one was refused by the database and the other by conversion.
      const auto records = ReadCsv(slow.RejectFilePath());
      ASSERT_EQ(records.size(), 3u);
      EXPECT_EQ(records[1][0], "50");
      EXPECT_EQ(records[2][0], "250");
    }
    // The importer's own count is checked against the table, so a wrong tally cannot pass
    // unnoticed.
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM imp_slow"),
              std::vector<std::string>{std::to_string(c.Counts.Committed)});
  }
}

INSTANTIATE_TEST_SUITE_P(Databases, ImportInto, testing::ValuesIn(TargetNames()), TargetName);

// Takes one importer through the preconditions in turn: no sheet, no connection, no mapped column,
// an unknown field and a failed probe. Each Import must return false, and the log is cleared in
// between to isolate the message.
TEST(Import, StopsAndMessagesBeforeAnyWork) {
  TTarget target = SqliteTarget();
  auto db = OpenDirect(target);
  Recreate(*db, "imp_stop", "a INTEGER, b INTEGER");
  TRecordingHost host;
  TImporter importer(host);

  EXPECT_FALSE(importer.Import());  // no sheet
  TBookBuilder book;
  book.Sheet("S").Header({"x", "y"}).Number(2, 1, 1);
  LoadBook(importer, book);
  host.Lines.clear();
  EXPECT_FALSE(importer.Import());  // not connected
  target.Settings.TableName = "imp_stop";
  ASSERT_TRUE(importer.Connect(target.Settings));
  host.Lines.clear();
  EXPECT_FALSE(importer.Import());
  EXPECT_EQ(host.Lines, std::vector<std::string>{"Excel标题与数据库字段未做映射"});

  // A mapping file names a field the table does not have.
  importer.sgMapping.SetCell(0, 1, "A");
  importer.sgMapping.SetCell(2, 1, "nope");
  host.Lines.clear();
  EXPECT_FALSE(importer.Import());
  ASSERT_EQ(host.Lines.size(), 3u);
  EXPECT_EQ(host.Lines[0].rfind("数据导入失败[Prepare]", 0), 0u) << host.Lines[0];
  EXPECT_NE(host.Lines[0].find("nope"), std::string::npos) << host.Lines[0];

  target.Settings.TableName = "imp_gone";
  importer.Connect(target.Settings);  // the probe fails: the import refuses silently
  host.Lines.clear();
  EXPECT_FALSE(importer.Import());
  EXPECT_TRUE(host.Lines.empty());
}

// The 1904 system counts from a day 1462 days later, so 42862 stands for 42862 + 1462 = 44324,
// which is 2021-05-08. The shift must reach both a date cell and a plain number going into a date
// field.
TEST(Import, WorkbooksIn1904DateSystemImportTheRightDates) {
  TTarget target = SqliteTarget();
  auto db = OpenDirect(target);
  Recreate(*db, "imp_1904", "d DATETIME, n DATETIME");
  TRecordingHost host;
  TImporter importer(host);
  TBookBuilder book;
  book.Sheet("S").Header({"d", "n"}).Set(2, 1, TCellValue::MakeDateTime(42862.5)).Number(2, 2, 42862);
  book.Globals().Dates1904 = true;
  LoadBook(importer, book);
  target.Settings.TableName = "imp_1904";
  ASSERT_TRUE(importer.Connect(target.Settings));
  importer.MatchByName();
  ASSERT_TRUE(importer.Import()) << host.Lines.back();
  auto rows = ReadRows(*db, "SELECT d, n FROM imp_1904");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].substr(0, 10), "2021-05-08");
  EXPECT_EQ(rows[0].substr(rows[0].find('|') + 1, 10), "2021-05-08");
}

// Covers the column names and types derived from the sheet, the mapping that comes with a new
// table, and a second connect that finds the table in place.
TEST(Import, CreatesAMissingTableFromTheHeaderRow) {
  TTarget target = SqliteTarget();
  auto db = OpenDirect(target);
  db->ExecSQL("DROP TABLE IF EXISTS imp_new");
  TRecordingHost host;
  TImporter importer(host);
  importer.CreateMissingTable = true;
  TBookBuilder book;
  // Style 1 marks a number as a date. The third column uses it through the last argument of
  // Number, and that is what makes its type DATETIME instead of BIGINT.
  book.Globals().CellXF.resize(2);
  book.Globals().CellXF[1].Format = 14;  // a built-in date format
  // The blank header becomes Column_E after its letter. "id" differs from "Id" only in case, which
  // SQLite treats as the same column name, so it becomes id_2.
  book.Sheet("S").Header({"Id", "Price", "When", "Name", "", "id"});
  for (int r = 2; r <= 4; ++r) {
    book.Number(r, 1, r).Number(r, 2, r + 0.5).Number(r, 3, 44324 + r, 1).Text(r, 4, "n").Number(r, 5, 1);
    book.Number(r, 6, r);
  }
  // A single text among numbers turns the whole column into TEXT; the numbers in rows 2 and 3 then
  // read back as "1".
  book.Text(4, 5, "mixed");
  LoadBook(importer, book);
  target.Settings.TableName = "imp_new";
  ASSERT_TRUE(importer.Connect(target.Settings)) << host.Last();
  EXPECT_TRUE(importer.CreatedTable());
  EXPECT_EQ(host.Lines[2],
            "数据表不存在，已按标题行创建：CREATE TABLE imp_new (\"Id\" BIGINT, \"Price\" REAL, \"When\" "
            "DATETIME, "
            "\"Name\" TEXT, \"Column_E\" TEXT, \"id_2\" BIGINT)");
  // MatchByName is not called in this test, so creating the table must have filled the mapping,
  // including the column whose header is blank.
  EXPECT_EQ(importer.sgMapping.Cell(0, 5), "E");
  ASSERT_TRUE(importer.Import()) << host.Last();
  EXPECT_EQ(ReadRows(*db,
                     "SELECT \"Id\", \"Price\", substr(\"When\", 1, 10), \"Column_E\" FROM imp_new "
                     "ORDER BY 1"),
            (std::vector<std::string>{"2|2.5|2021-05-10|1", "3|3.5|2021-05-11|1", "4|4.5|2021-05-12|mixed"}));

  // An existing table is used as it is.
  host.Lines.clear();
  ASSERT_TRUE(importer.Connect(target.Settings));
  EXPECT_FALSE(importer.CreatedTable());
  EXPECT_EQ(host.Lines, std::vector<std::string>{"数据库连接成功"});
}
