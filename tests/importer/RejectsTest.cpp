// The error policy Skip, the reject file, the counts, cancel and resume, against real databases.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "BatchIsolation.h"
#include "RejectFile.h"
#include "TestSupport.h"

namespace xlimport::test {
namespace {

namespace fs = std::filesystem;
using tabulix::TCellValue;

// A workbook written by tests/fixtures/rejects/make_bad_rows.py into the build folder (once per size), and
// its bad rows by worksheet row; nothing when python3 or xlsxwriter is missing.
struct TBadRowsBook {
  std::string Path;
  std::map<int, std::string> Bad;  // row -> notnull, unique, toolong, number, date
};

std::optional<TBadRowsBook> BadRowsBook(int rows) {
  TBadRowsBook book;
  book.Path = std::string(XLIMPORT_BINARY_DIR) + "/bad_rows_" + std::to_string(rows) + ".xlsx";
  // Tests run in processes of their own, several at once: one writes the workbook while the others wait,
  // rather than each writing it again over a file another one has open.
  struct TWriterLock {
    int Fd;
    explicit TWriterLock(const std::string& path) : Fd(::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644)) {
      if (Fd >= 0) ::flock(Fd, LOCK_EX);
    }
    ~TWriterLock() {
      if (Fd >= 0) ::close(Fd);
    }
  } lock(book.Path + ".lock");
  if (!fs::exists(book.Path)) {
    const std::string command = "/usr/bin/python3 " XLIMPORT_SOURCE_DIR
                                "/tests/fixtures/rejects/make_bad_rows.py " +
                                book.Path + " " + std::to_string(rows);
    if (std::system(command.c_str()) != 0 || !fs::exists(book.Path)) return std::nullopt;
  }
  std::ifstream list(book.Path + ".bad");
  int row = 0;
  std::string kind;
  while (list >> row >> kind) book.Bad[row] = kind;
  return book;
}

std::string BadRowsTable(const TTarget& target) {
  const std::string& provider = target.Settings.Provider;
  const bool sqlite = provider == "SQLite";
  // SQLite does not hold texts to their declared length: a CHECK does it there.
  return std::string("id INTEGER NOT NULL PRIMARY KEY, code VARCHAR(10)") +
         (sqlite ? " CHECK (length(code) <= 10)" : "") + ", qty INTEGER NOT NULL, amount " +
         (provider == "MySQL" ? "DOUBLE"
          : sqlite            ? "REAL"
                              : "DOUBLE PRECISION") +
         ", day DATE";
}

// What the reject file says of each kind of bad row: the failing cell's column and a piece of the message.
std::pair<std::string, std::string> ExpectedReject(const std::string& provider, const std::string& kind) {
  static const std::map<std::string, std::map<std::string, std::string>> messages = {
      {"SQLite",
       {{"notnull", "NOT NULL constraint failed"},
        {"unique", "UNIQUE constraint failed"},
        {"toolong", "CHECK constraint failed"}}},
      {"MySQL", {{"notnull", "cannot be null"}, {"unique", "Duplicate entry"}, {"toolong", "Data too long"}}},
      {"PostgreSQL",
       {{"notnull", "not-null constraint"},
        {"unique", "duplicate key value"},
        {"toolong", "value too long"}}},
  };
  if (kind == "number") return {"D", "is not a valid floating point value"};
  if (kind == "date") return {"E", "is not a valid floating point value"};
  return {"", messages.at(provider).at(kind)};
}

std::string FreshFolder(const std::string& name) {
  const std::string folder = TempPath(name);
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

class SkipInto : public TEveryDatabase {};

TEST_P(SkipInto, ABigSheetKeepsItsGoodRowsAndRejectsEachBadRowWithItsMessage) {
  const auto book = BadRowsBook(100000);
  if (!book) GTEST_SKIP() << "make_bad_rows.py could not write the workbook (python3-xlsxwriter missing?)";
  ASSERT_EQ(book->Bad.size(), 37u);
  auto db = OpenDirect(target);
  Recreate(*db, "rej_big", BadRowsTable(target));
  TRecordingHost host;
  TImporter importer(host);
  importer.OpenWorkbook(book->Path);
  target.Settings.TableName = "rej_big";
  ASSERT_TRUE(importer.Connect(target.Settings)) << host.Last();
  importer.MatchByName();
  importer.OnError = TErrorPolicy::Skip;
  importer.OutputFolder = FreshFolder("big-" + target.Name);

  EXPECT_FALSE(importer.Import());
  EXPECT_EQ(importer.Outcome(), TImportOutcome::WithRejects);
  const TImportCounts& counts = importer.Counts();
  EXPECT_EQ(counts.Read, 100000u);
  EXPECT_EQ(counts.Committed, 99963u);
  EXPECT_EQ(counts.Rejected, 37u);
  EXPECT_EQ(counts.NotReached, 0u);
  EXPECT_EQ(counts.LastCommittedRow, 100001);

  // Every good row once: the ids of the bad rows (a repeated id stands in place of its row's own) are
  // missing.
  long long idSum = 0;
  for (int row = 2; row <= 100001; ++row) idSum += row;
  for (const auto& [row, kind] : book->Bad) idSum -= row;
  EXPECT_EQ(ReadRows(*db, "SELECT COUNT(*), COUNT(DISTINCT id), SUM(id) FROM rej_big"),
            std::vector<std::string>{"99963|99963|" + std::to_string(idSum)});

  const auto records = ReadCsv(importer.RejectFilePath());
  ASSERT_EQ(records.size(), 38u);
  EXPECT_EQ(records[0], (std::vector<std::string>{"row", "column", "A", "B", "C", "D", "E", "message"}));
  auto bad = book->Bad.begin();
  for (size_t k = 1; k < records.size(); ++k, ++bad) {
    const auto& record = records[k];
    ASSERT_EQ(record.size(), 8u);
    const int row = bad->first;
    EXPECT_EQ(record[0], std::to_string(row));
    const auto [column, message] = ExpectedReject(target.Settings.Provider, bad->second);
    EXPECT_EQ(record[1], column) << "row " << row;
    EXPECT_NE(record[7].find(message), std::string::npos) << "row " << row << ": " << record[7];
    // The cells as the preview shows them.
    EXPECT_EQ(record[2], std::to_string(bad->second == "unique" ? row - 3 : row));
    EXPECT_EQ(record[3], bad->second == "toolong" ? "TOO-LONG-CODE!" : "C" + std::to_string(row));
  }
  EXPECT_NE(
      std::find(host.Lines.begin(), host.Lines.end(), logtext::kRejectFileOpened + importer.RejectFilePath()),
      host.Lines.end());
  EXPECT_EQ(host.Last(), ImportCountsText(counts));
  EXPECT_FALSE(fs::exists(importer.ResumeStatePath())) << "a finished import leaves nothing to resume";
}

INSTANTIATE_TEST_SUITE_P(Databases, SkipInto, testing::ValuesIn(TargetNames()), TargetName);

// A loaded workbook (the other way rows reach the batches) with rows that cannot be converted and rows the
// database refuses, in three batches, with and without a cap on rejects.
TEST(Skip, LoadedRowsAreSetAsideAndTheCapStopsTheImportWithCountsThatAddUp) {
  struct TCase {
    const char* Name;
    std::size_t MaxRejects;
    TImportOutcome Outcome;
    TImportCounts Counts;
    std::vector<std::string> RejectedRows;
  };
  const std::vector<TCase> cases = {
      {"no cap", 0, TImportOutcome::WithRejects, {250, 245, 5, 0, 251}, {"20", "60", "130", "170", "230"}},
      // Rejects count as each batch settles: the second one passes the cap, the third is not sent. Rows that
      // cannot be converted do not fill a batch: 101 rows make each of the first two.
      {"cap of 3", 3, TImportOutcome::Failed, {250, 198, 4, 48, 203}, {"20", "60", "130", "170"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TTarget target = SqliteTarget();
    auto db = OpenDirect(target);
    Recreate(*db, "rej_loaded", "id INTEGER NOT NULL, qty INTEGER NOT NULL");
    TBookBuilder book;
    book.Sheet("S").Header({"id", "qty"});
    for (int r = 2; r <= 251; ++r) book.Number(r, 1, r).Number(r, 2, 1);
    for (int r : {20, 130, 230}) book.Text(r, 1, "x" + std::to_string(r));
    for (int r : {60, 170}) book.Set(r, 2, TCellValue::Empty());
    TRecordingHost host;
    TImporter importer(host);
    LoadBook(importer, book);
    TConnectionSettings settings = target.Settings;
    settings.TableName = "rej_loaded";
    ASSERT_TRUE(importer.Connect(settings));
    importer.MatchByName();
    importer.BatchSize = 100;
    importer.OnError = TErrorPolicy::Skip;
    importer.MaxRejects = c.MaxRejects;
    importer.OutputFolder = FreshFolder("loaded");

    EXPECT_FALSE(importer.Import());
    EXPECT_EQ(importer.Outcome(), c.Outcome);
    const TImportCounts& counts = importer.Counts();
    ExpectCounts(counts, c.Counts);
    EXPECT_EQ(counts.Read, counts.Committed + counts.Rejected + counts.NotReached);
    EXPECT_EQ(ReadRows(*db, "SELECT COUNT(*) FROM rej_loaded"),
              std::vector<std::string>{std::to_string(c.Counts.Committed)});
    std::vector<std::string> rejected;
    const auto records = ReadCsv(importer.RejectFilePath());
    for (size_t k = 1; k < records.size(); ++k) rejected.push_back(records[k][0]);
    EXPECT_EQ(rejected, c.RejectedRows);
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[1],
              (std::vector<std::string>{"20", "A", "x20", "1", "'x20' is not a valid integer value"}));
    if (c.Outcome == TImportOutcome::Failed) {
      EXPECT_NE(std::find(host.Lines.begin(), host.Lines.end(),
                          logtext::kImportFailed + std::string("Execute]") + TooManyRejectsText(3)),
                host.Lines.end());
    }
    EXPECT_EQ(host.Last(), ImportCountsText(counts));
  }
}

// A progress display that cancels the import after a number of batches.
class TCancellingProgress final : public IImportProgress {
 public:
  TCancellingProgress(TImporter& importer, std::size_t afterUpdates)
      : importer_(importer), after_(afterUpdates) {}
  void Start(std::size_t) override {}
  bool Update(std::size_t) override {
    if (++updates_ == after_) importer_.RequestCancel();
    return true;
  }
  void End() override {}

 private:
  TImporter& importer_;
  std::size_t after_;
  std::size_t updates_ = 0;
};

TEST(Skip, ACancelledImportResumesAfterItsLastBatchAndEveryRowLandsOnce) {
  const auto book = BadRowsBook(5000);
  if (!book) GTEST_SKIP() << "make_bad_rows.py could not write the workbook (python3-xlsxwriter missing?)";
  TTarget target = SqliteTarget();
  auto db = OpenDirect(target);
  Recreate(*db, "rej_resume", BadRowsTable(target));
  target.Settings.TableName = "rej_resume";
  const std::string folder = FreshFolder("resume");
  auto importOnce = [&](bool resume, IImportProgress* progress, TImporter& importer) {
    importer.OpenWorkbook(book->Path);
    ASSERT_TRUE(importer.Connect(target.Settings));
    importer.MatchByName();
    importer.BatchSize = 500;
    importer.OnError = TErrorPolicy::Skip;
    importer.OutputFolder = folder;
    importer.Resume = resume;
    importer.Import(progress);
  };

  TRecordingHost host;
  TImporter first(host);
  TCancellingProgress cancel(first, 3);
  importOnce(false, &cancel, first);
  EXPECT_EQ(first.Outcome(), TImportOutcome::Cancelled);
  const TImportCounts& counts = first.Counts();
  EXPECT_EQ(counts.Read, counts.Committed + counts.Rejected + counts.NotReached);
  EXPECT_GT(counts.NotReached, 0u);
  EXPECT_LT(counts.Read, 5000u);
  const auto state = LoadResumeState(first.ResumeStatePath());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->Sheet, "Data");
  EXPECT_EQ(state->Table, "rej_resume");
  // Three batches of 500 went in (with their bad rows rejected); rows that cannot be converted fill none.
  int lastRow = 1;
  for (int elements = 0; elements < 1500;) {
    const auto bad = book->Bad.find(++lastRow);
    if (bad == book->Bad.end() || (bad->second != "number" && bad->second != "date")) ++elements;
  }
  EXPECT_EQ(state->LastRow, lastRow);
  const std::vector<std::string> closing(host.Lines.end() - 4, host.Lines.end());
  EXPECT_EQ(closing, (std::vector<std::string>{ImportCancelledText(counts.LastCommittedRow),
                                               ResumeHintText(lastRow + 1), logtext::kSeparator,
                                               ImportCountsText(counts)}));
  EXPECT_TRUE(first.ResumeAvailable());

  TRecordingHost host2;
  TImporter second(host2);
  importOnce(true, nullptr, second);
  EXPECT_EQ(host2.Lines.at(2), ResumingText(lastRow + 1));
  EXPECT_EQ(second.Outcome(), TImportOutcome::WithRejects);
  EXPECT_EQ(counts.Committed + second.Counts().Committed, 5000u - 37u);
  EXPECT_EQ(counts.Rejected + second.Counts().Rejected, 37u);
  EXPECT_EQ(ReadRows(*db, "SELECT COUNT(*), COUNT(DISTINCT id) FROM rej_resume"),
            std::vector<std::string>{"4963|4963"});
  // Each bad row once in the reject file, across both runs.
  const auto records = ReadCsv(second.RejectFilePath());
  ASSERT_EQ(records.size(), 38u);
  auto bad = book->Bad.begin();
  for (size_t k = 1; k < records.size(); ++k, ++bad) EXPECT_EQ(records[k][0], std::to_string(bad->first));
  EXPECT_FALSE(second.ResumeAvailable());
}

// An import stopped by a failure leaves the resume state at its last committed row, whether the database
// refuses a batch or a cell cannot be converted while batches are under way.
TEST(Resume, AFailedImportLeavesTheStateAtItsLastCommittedRow) {
  const auto book = BadRowsBook(5000);
  if (!book) GTEST_SKIP() << "make_bad_rows.py could not write the workbook (python3-xlsxwriter missing?)";
  // Runs of at least 250 good rows: one that ends in a cell that cannot be converted, and one where the
  // database refuses a row because the table rules out its id.
  int convertStart = 0, convertFails = 0, refusedStart = 0;
  for (auto bad = book->Bad.begin(), before = book->Bad.end(); bad != book->Bad.end(); before = bad++) {
    const int start = before == book->Bad.end() ? 2 : before->first + 1;
    if (bad->first - start < 250) continue;
    if (convertFails == 0 && (bad->second == "number" || bad->second == "date")) {
      convertStart = start;
      convertFails = bad->first;
    } else if (refusedStart == 0) {
      refusedStart = start;
    }
  }
  ASSERT_GT(convertFails, 0) << "no unconvertible row after 250 good ones";
  ASSERT_GT(refusedStart, 0) << "no second run of 250 good rows";
  const int refused = refusedStart + 245;
  struct TCase {
    const char* Name;
    int StartRow;
    int FailingRow;
    std::string Check;
  };
  const std::vector<TCase> cases = {
      {"refused by the database", refusedStart, refused, ", CHECK (id <> " + std::to_string(refused) + ")"},
      {"cell not converted", convertStart, convertFails, ""},
  };
  for (const TCase& c : cases) {
    for (const int batchSize : {100, 120}) {
      SCOPED_TRACE(std::string(c.Name) + ", batch size " + std::to_string(batchSize));
      TTarget target = SqliteTarget();
      auto db = OpenDirect(target);
      Recreate(*db, "rej_failed", BadRowsTable(target) + c.Check);
      target.Settings.TableName = "rej_failed";
      TRecordingHost host;
      TImporter importer(host);
      importer.OpenWorkbook(book->Path);
      ASSERT_TRUE(importer.Connect(target.Settings));
      importer.MatchByName();
      importer.BatchSize = batchSize;
      importer.StartRow = c.StartRow;
      importer.OutputFolder = FreshFolder("failed");
      importer.Import(nullptr);
      EXPECT_EQ(importer.Outcome(), TImportOutcome::Failed);
      const int batches = (c.FailingRow - c.StartRow) / batchSize;
      EXPECT_EQ(importer.Counts().Committed, static_cast<std::size_t>(batches * batchSize));
      EXPECT_EQ(importer.Counts().LastCommittedRow, c.StartRow - 1 + batches * batchSize);
      const auto state = LoadResumeState(importer.ResumeStatePath());
      ASSERT_TRUE(state);
      EXPECT_EQ(state->LastRow, importer.Counts().LastCommittedRow);
    }
  }
}

// Resume continues only what the state describes.
TEST(Resume, IsRefusedWhenTheStateDoesNotDescribeThisImport) {
  const auto book = BadRowsBook(5000);
  if (!book) GTEST_SKIP() << "make_bad_rows.py could not write the workbook (python3-xlsxwriter missing?)";
  const std::string folder = FreshFolder("refused");
  const std::string copy = folder + "/book.xlsx";
  fs::copy_file(book->Path, copy);
  TTarget target = SqliteTarget();
  auto db = OpenDirect(target);
  Recreate(*db, "rej_refused", BadRowsTable(target));
  target.Settings.TableName = "rej_refused";
  const auto source = DescribeImportSource(copy, "Data", "rej_refused");
  ASSERT_TRUE(source);
  struct TCase {
    const char* Name;
    std::function<void(TResumeState&)> Change;  // nullptr: no state file at all
    std::string Expected;
  };
  const std::string statePath = folder + "/rej_refused.resume.json";
  const std::vector<TCase> cases = {
      {"no state", nullptr, logtext::kNoResumeState + statePath},
      {"another workbook", [](TResumeState& s) { s.Workbook += ".old"; },
       logtext::kResumeRefused + ("工作簿不同：" + source->Workbook + ".old")},
      {"the workbook changed", [](TResumeState& s) { s.Modified -= 1; },
       logtext::kResumeRefused + ("工作簿已被修改：" + source->Workbook)},
      {"another sheet", [](TResumeState& s) { s.Sheet = "Other"; },
       logtext::kResumeRefused + std::string("工作表不同：Other")},
      {"another table", [](TResumeState& s) { s.Table = "t2"; },
       logtext::kResumeRefused + std::string("数据表不同：t2")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove(statePath);
    if (c.Change) {
      TResumeState state = *source;
      state.LastRow = 100;
      c.Change(state);
      SaveResumeState(statePath, state);
    }
    TRecordingHost host;
    TImporter importer(host);
    importer.OpenWorkbook(copy);
    ASSERT_TRUE(importer.Connect(target.Settings));
    importer.MatchByName();
    importer.OutputFolder = folder;
    importer.Resume = true;
    EXPECT_FALSE(importer.ResumeAvailable());
    EXPECT_FALSE(importer.Import());
    EXPECT_EQ(importer.Outcome(), TImportOutcome::NotRun);
    EXPECT_EQ(host.Last(), c.Expected);
    EXPECT_EQ(ReadRows(*db, "SELECT COUNT(*) FROM rej_refused"), std::vector<std::string>{"0"});
  }
}

TEST(RejectFile, QuotesWhatCsvNeedsAndNeverWritesThePassword) {
  const std::string path = TempPath("quoting.csv");
  fs::remove(path);
  {
    TRejectFile file(path, {"A", "B"}, "s3cret", false);
    EXPECT_TRUE(file.Add(7, "B", {"plain", "a,b"}, "DSN=x;PWD=s3cret; failed"));
    EXPECT_FALSE(file.Add(9, "", {"say \"hi\"", "two\nlines"}, " padded "));
  }
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text,
            "row,column,A,B,message\r\n"
            "7,B,plain,\"a,b\",DSN=x;PWD=***; failed\r\n"
            "9,,\"say \"\"hi\"\"\",\"two\nlines\",\" padded \"\r\n");
  // A resumed import adds to the file without a second header.
  {
    TRejectFile file(path, {"A", "B"}, "", true);
    file.Add(11, "A", {"x", "y"}, "m");
  }
  EXPECT_EQ(ReadCsv(path).size(), 4u);
  EXPECT_EQ(ReadCsv(path).back(), (std::vector<std::string>{"11", "A", "x", "y", "m"}));
}

// The batch split on its own, also through ODBC: each piece is its own transaction, and a refused piece
// leaves none of its rows behind.
class SplitInto : public testing::TestWithParam<std::string> {};

std::unique_ptr<data::TUniConnection> SplitTarget(const std::string& name) {
  if (name != "ODBC_PostgreSQL") {
    const auto target = TargetFor(name);
    return target ? OpenDirect(*target) : nullptr;
  }
  const char* host = std::getenv("XLIMPORT_TEST_PG_HOST");
  if (!host) return nullptr;
  auto db = std::make_unique<data::TUniConnection>();
  db->ProviderName = "ODBC";
  db->SpecificOptions["ODBC.Driver"] = "PostgreSQL Unicode";
  db->Server = host;
  db->Port = std::atoi(std::getenv("XLIMPORT_TEST_PG_PORT"));
  db->Username = std::getenv("XLIMPORT_TEST_PG_USER");
  db->Password = std::getenv("XLIMPORT_TEST_PG_PASSWORD");
  db->Database = std::getenv("XLIMPORT_TEST_PG_DATABASE");
  db->Connect();
  return db;
}

TEST_P(SplitInto, ARefusedBatchCommitsItsGoodRowsAndNamesEachBadOne) {
  auto db = SplitTarget(GetParam());
  if (!db) GTEST_SKIP() << "the " << GetParam() << " case needs the test servers (scripts/with-servers.sh)";
  // PostgreSQL and ODBC_PostgreSQL write to the same server, perhaps at the same time: a table of each's own.
  std::string table = "rej_split_" + GetParam();
  for (char& c : table) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  Recreate(*db, table, "id INTEGER NOT NULL PRIMARY KEY, qty INTEGER NOT NULL");
  data::TUniQuery query(db.get());
  query.SetSQL("INSERT INTO " + table + "(id, qty) VALUES (:P0, :P1)");
  query.Params()[0].DataType = data::ftInteger;
  query.Params()[1].DataType = data::ftInteger;
  const std::size_t n = 1000;
  query.Params().SetValueCount(n);
  for (std::size_t j = 0; j < n; ++j) {
    query.Params()[0].SetAsInteger(j, static_cast<int>(j));
    query.Params()[1].SetAsInteger(j, 1);
  }
  // The first element and the last, two neighbours, and a repeat of an id met earlier in the batch.
  for (std::size_t j : {0, 500, 501, 999}) query.Params()[1].Clear(j);
  query.Params()[0].SetAsInteger(700, 10);
  const auto refused = ExecuteSettingAsideRefused(query, n);
  std::vector<std::size_t> elements;
  for (const auto& r : refused) {
    elements.push_back(r.Element);
    EXPECT_FALSE(r.Message.empty());
  }
  EXPECT_EQ(elements, (std::vector<std::size_t>{0, 500, 501, 700, 999}));
  EXPECT_EQ(ReadRows(*db, "SELECT COUNT(*), COUNT(DISTINCT id) FROM " + table),
            std::vector<std::string>{"995|995"});
  // A clean batch is one execution.
  Recreate(*db, table, "id INTEGER NOT NULL PRIMARY KEY, qty INTEGER NOT NULL");
  query.Params()[1].SetAsInteger(0, 1);
  query.Params()[1].SetAsInteger(500, 1);
  query.Params()[1].SetAsInteger(501, 1);
  query.Params()[1].SetAsInteger(999, 1);
  query.Params()[0].SetAsInteger(700, 700);
  EXPECT_TRUE(ExecuteSettingAsideRefused(query, n).empty());
  EXPECT_EQ(ReadRows(*db, "SELECT COUNT(*) FROM " + table), std::vector<std::string>{"1000"});
}

INSTANTIATE_TEST_SUITE_P(Databases, SplitInto,
                         testing::Values("SQLite", "MariaDB", "PostgreSQL", "ODBC_PostgreSQL"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace xlimport::test
