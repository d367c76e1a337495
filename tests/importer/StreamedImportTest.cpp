// The streamed import against the import from a workbook loaded whole: the same workbooks, imported both
// ways into the same kind of table, must give the same preview, log lines, progress and rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "ColumnLetters.h"
#include "Exceptions.h"
#include "TestSupport.h"

using namespace xlimport;
using namespace xlimport::test;

namespace {

const std::string kFixtures = XLIMPORT_SOURCE_DIR "/tests/fixtures/";

// Many small databases are written here: in memory-backed storage where there is some, as the commit of
// every batch would wait for the disk.
std::string ScratchPath(const std::string& name) {
  const std::filesystem::path shm = "/dev/shm";
  if (!std::filesystem::is_directory(shm)) return TempPath(name);
  const auto dir = shm / ("xlimport-importer-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

// How a workbook is read.
enum class TWay { Loaded, Streamed, StreamedThroughWholeLoad, StreamedScanningRowOrderAlongside };

const char* WayName(TWay way) {
  switch (way) {
    case TWay::Loaded:
      return "loaded";
    case TWay::Streamed:
      return "streamed";
    case TWay::StreamedThroughWholeLoad:
      return "streamed, imported from a whole load";
    case TWay::StreamedScanningRowOrderAlongside:
      return "streamed, row order scanned alongside";
  }
  return "";
}

class TProgressLog final : public IImportProgress {
 public:
  void Start(std::size_t total) override { Events.push_back("start " + std::to_string(total)); }
  void TotalKnown(std::size_t total) override { Total = total; }
  bool Update(std::size_t done) override {
    Last = done;
    return true;
  }
  void End() override { Events.push_back("end"); }
  std::vector<std::string> Events;
  std::size_t Total = 0;  // the total once known
  std::size_t Last = 0;   // the last update
};

// What one import shows: everything the user sees, with the table's rows.
struct TOutcome {
  std::vector<std::string> Preview;
  std::vector<std::string> Log;
  bool Imported = false;
  std::vector<std::string> Rows;
  std::size_t FinalProgress = 0;
  int SheetRows = -1;

  bool operator==(const TOutcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TOutcome& outcome) {
  out << "imported " << outcome.Imported << ", sheet rows " << outcome.SheetRows << ", progress "
      << outcome.FinalProgress << "\npreview:";
  for (const auto& line : outcome.Preview) out << " [" << line << "]";
  out << "\nlog:\n";
  for (const auto& line : outcome.Log) out << "  " << line << "\n";
  out << "rows (" << outcome.Rows.size() << "):\n";
  for (size_t i = 0; i < outcome.Rows.size() && i < 20; ++i) out << "  " << outcome.Rows[i] << "\n";
  return out;
}

struct TRange {
  int Start = 1;
  int End = 0;
};

// Opens the workbook one way, picks the sheet, creates a table from the header row (types inferred from the
// range) or, with textColumns > 0, a table of that many text columns mapped to columns A, B, ..., and
// imports the range.
TOutcome ImportOneWay(TWay way, const std::string& file, int sheet, TRange range, int textColumns,
                      const TTarget* server = nullptr) {
  TRecordingHost host;
  TImporter importer(host);
  importer.StreamRows = way != TWay::Loaded;
  if (way == TWay::StreamedThroughWholeLoad)
    importer.CanStreamSheet = [](tabulix::TXlsFile&, int) { return false; };
  importer.OverlapRowOrderScan = way == TWay::StreamedScanningRowOrderAlongside;
  importer.StartRow = range.Start;
  importer.EndRow = range.End;
  importer.BatchSize = 100;
  TOutcome outcome;
  importer.OpenWorkbook(file);
  importer.SelectSheet(sheet);
  const auto takePreview = [&] {
    outcome.Preview.clear();
    for (int r = 0; r < importer.sgExcel.RowCount(); ++r)
      outcome.Preview.push_back(importer.sgExcel.Cell(0, r) + "|" + importer.sgExcel.Cell(1, r));
  };
  takePreview();

  // SQLite: a database file per way; a server: the same table name for every way, made afresh.
  TTarget target = server ? *server : TTarget{"SQLite", {"SQLite", "", "", "", "", ""}};
  if (!server) {
    target.Settings.Database = ScratchPath(std::string("compare-") + WayName(way) + ".db");
    std::filesystem::remove(target.Settings.Database);
  }
  target.Settings.TableName = "cmp_t";
  {
    auto db = OpenDirect(target);
    db->ExecSQL("DROP TABLE IF EXISTS cmp_t");
    if (textColumns > 0) {
      std::string columns;
      for (int c = 1; c <= textColumns; ++c) columns += (c > 1 ? ", c" : "c") + std::to_string(c) + " TEXT";
      Recreate(*db, "cmp_t", columns);
    }
  }
  importer.CreateMissingTable = textColumns == 0;
  if (!importer.Connect(target.Settings)) {
    outcome.Log = host.Lines;
    return outcome;
  }
  if (textColumns > 0)
    for (int c = 1; c <= textColumns; ++c) {
      importer.sgMapping.SetCell(0, c, IndexToColumnLetters(c - 1));
      importer.sgMapping.SetCell(1, c, "x");
    }
  TProgressLog progress;
  const std::size_t linesBefore = host.Lines.size();
  outcome.Imported = importer.Import(&progress);
  // The preview a row-order scan alongside the import settles is the one the import used.
  if (way == TWay::StreamedScanningRowOrderAlongside) takePreview();
  // The row count matters when the import stops without a word (the command's "nothing to import" line); a
  // streamed import that stopped after its end row, or failed, knows only a bound of it.
  if (!outcome.Imported && host.Lines.size() == linesBefore) outcome.SheetRows = importer.SheetRowCount();
  outcome.FinalProgress = progress.Last;
  if (outcome.Imported) {
    EXPECT_EQ(progress.Last, progress.Total ? progress.Total : progress.Last);
  }
  for (const std::string& line : host.Lines) {
    // Only a workbook loaded whole counts undecodable formulas when it opens; the import says it for both.
    if (line.starts_with("无法解析公式的单元格共")) continue;
    outcome.Log.push_back(line);
  }
  auto db = OpenDirect(target);
  // Rows in the order they were sent: SQLite keeps it in rowid; the servers' rows are sorted on all columns.
  outcome.Rows = ReadRows(*db, server ? "SELECT * FROM cmp_t" : "SELECT * FROM cmp_t ORDER BY rowid");
  if (server) std::sort(outcome.Rows.begin(), outcome.Rows.end());
  db.reset();
  if (!server) std::filesystem::remove(target.Settings.Database);
  return outcome;
}

// Returns whether the import succeeded.
bool ExpectSameEveryWay(const std::string& file, int sheet, TRange range, int textColumns,
                        bool throughWholeLoad = true) {
  SCOPED_TRACE(file + " sheet " + std::to_string(sheet) + " rows " + std::to_string(range.Start) + ".." +
               std::to_string(range.End) + (textColumns ? " as text" : " typed"));
  const TOutcome loaded = ImportOneWay(TWay::Loaded, file, sheet, range, textColumns);
  EXPECT_EQ(ImportOneWay(TWay::Streamed, file, sheet, range, textColumns), loaded);
  EXPECT_EQ(ImportOneWay(TWay::StreamedScanningRowOrderAlongside, file, sheet, range, textColumns), loaded);
  if (throughWholeLoad) {
    EXPECT_EQ(ImportOneWay(TWay::StreamedThroughWholeLoad, file, sheet, range, textColumns), loaded);
  }
  return loaded.Imported;
}

// Sheets and columns of a workbook as a whole load sees them.
struct TShape {
  int Sheets = 0;
  std::vector<int> Columns;  // per sheet, at most 30
};

TShape ShapeOf(const std::string& file) {
  tabulix::TXlsFile xls;
  xls.IgnoreInvalidFormulas = true;
  xls.Open(file);
  TShape shape;
  shape.Sheets = xls.SheetCount();
  for (int s = 1; s <= shape.Sheets; ++s) {
    xls.SetActiveSheet(s);
    shape.Columns.push_back(std::min(xls.ColCount(), 30));
  }
  return shape;
}

// Returns the number of imports that succeeded.
int ExpectWorkbookSameEveryWay(const std::string& file, int maxSheets, bool throughWholeLoad = true) {
  const TShape shape = ShapeOf(file);
  int imported = 0;
  for (int s = 0; s < shape.Sheets && s < maxSheets; ++s) {
    imported += ExpectSameEveryWay(file, s, {2, 0}, 0, throughWholeLoad);
    imported += ExpectSameEveryWay(file, s, {1, 0}, std::max(shape.Columns[static_cast<size_t>(s)], 1),
                                   throughWholeLoad);
  }
  return imported;
}

}  // namespace

TEST(StreamedImport, RowRangesAsFromALoadedWorkbook) {
  // Rows 40..44 are empty, row 120 has no cells and ends the sheet; rows 121 and later do not exist.
  const TRange ranges[] = {{2, 0},   {2, 50},  {10, 5},  {2, 500}, {1, 0},   {101, 101}, {40, 44},
                           {45, 45}, {102, 0}, {120, 0}, {121, 0}, {122, 0}, {0, 0},     {2, 119}};
  for (const TRange& range : ranges) {
    ExpectSameEveryWay(kFixtures + "importer/rows.xlsx", 0, range, 2);
    ExpectSameEveryWay(kFixtures + "importer/rows.xlsx", 0, range, 0);
  }
  // An empty sheet previews nothing and imports nothing.
  ExpectSameEveryWay(kFixtures + "importer/rows.xlsx", 1, {2, 0}, 2);
  ExpectSameEveryWay(kFixtures + "importer/rows.xlsx", 1, {1, 0}, 2);
}

TEST(StreamedImport, RowsStoredOutOfOrderTwiceOrApartImportAsFromALoadedWorkbook) {
  for (const char* file : {"importer/rows_out_of_order.xlsx", "importer/rows_out_of_order.xls"})
    for (const TRange range : {TRange{2, 0}, TRange{3, 4}, TRange{1, 2}}) {
      ExpectSameEveryWay(kFixtures + file, 0, range, 3);
      ExpectSameEveryWay(kFixtures + file, 0, range, 0);
    }
}

TEST(StreamedImport, RowsBeforeTheStartRowAsFromALoadedWorkbook) {
  // Rows before the start row are passed over unread unless they hold what later cells need: a shared
  // formula's master, an array formula's first row; or markup that could hide a row's end.
  struct TCase {
    const char* File;
    int Sheet;
    int Columns;
    std::vector<TRange> Ranges;
  } cases[] = {
      {"importer/skipped_rows.xlsx", 0, 3, {{3, 0}, {4, 0}, {5, 6}, {6, 7}, {7, 0}, {9, 9}, {10, 0}}},
      {"importer/skipped_rows.xlsx", 1, 2, {{3, 0}, {4, 4}, {5, 0}}},
      {"importer/rows_out_of_order.xlsx", 0, 3, {{4, 0}, {5, 5}}},
      {"importer/rows_out_of_order.xls", 0, 3, {{4, 0}, {5, 5}}},
      {"importer/rows.xlsx", 0, 2, {{46, 0}, {100, 0}}},
      {"dates/dates1900.xls", 0, 2, {{3, 0}, {5, 6}}},
  };
  for (const TCase& test : cases)
    for (const TRange& range : test.Ranges) {
      ExpectSameEveryWay(kFixtures + test.File, test.Sheet, range, test.Columns);
      ExpectSameEveryWay(kFixtures + test.File, test.Sheet, range, 0);
    }
}

TEST(StreamedImport, FixturesOfEveryKindImportAsFromALoadedWorkbook) {
  // Shared and inline strings, dates in both date systems, Booleans, errors, formulas, older BIFF.
  const char* files[] = {
      "dates/dates1900.xls",          "dates/dates1900.xlsx",
      "dates/dates1904.xls",          "dates/dates1904.xlsx",
      "xlsx/xlsxwriter_1904.xlsx",    "xlsx/sheetjs_inline.xlsx",
      "xlsx/openpyxl_values.xlsx",    "xlsx/xlsxwriter_features.xlsx",
      "xlsx/libreoffice.xlsx",        "xlsx/gnumeric.xlsx",
      "xlsx/libreoffice_strict.xlsx", "biff/xlwt_values.xls",
      "biff/sheetjs_values.xls",      "biff/gnumeric_values_biff7.xls",
      "biff/sheetjs_biff5.xls",       "biff/sheetjs_biff2.xls",
      "formula/lo_formulas.xls",      "hostile/formula_nested_1000_parentheses.xlsx",
  };
  int imported = 0;
  for (const char* file : files) imported += ExpectWorkbookSameEveryWay(kFixtures + file, 3);
  EXPECT_GT(imported, 40);
}

// The corpus is compared in shards, so that each test stays inside the test timeout under the sanitizers,
// also when two test processes share the cores. Most of the time goes on a few small files whose rows reach
// the last row of a sheet (a million rows imported three ways); in path order they fall in different shards.
constexpr int kCorpusShards = 8;

class StreamedImportCorpus : public testing::TestWithParam<int> {};

TEST_P(StreamedImportCorpus, WorkbooksImportAsFromALoadedWorkbook) {
  const std::filesystem::path corpus = XLIMPORT_CORPUS_DIR;
  if (corpus.empty() || !std::filesystem::is_directory(corpus))
    GTEST_SKIP() << "the shared corpus is not there (CMake setting XLIMPORT_CORPUS_DIR)";
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
    const std::string path = entry.path().string();
    const std::string extension = entry.path().extension().string();
    if (!entry.is_regular_file() || (extension != ".xls" && extension != ".xlsx")) continue;
    if (path.find("/_expected/") != std::string::npos || entry.file_size() > 2'000'000) continue;
    files.push_back(path);
  }
  std::sort(files.begin(), files.end());
  int compared = 0;
  for (std::size_t k = static_cast<std::size_t>(GetParam()); k < files.size(); k += kCorpusShards) {
    const std::string& path = files[k];
    TShape shape;
    try {
      shape = ShapeOf(path);
    } catch (const std::exception&) {
      continue;  // not a workbook this reader opens without a password
    }
    // The first sheet of each, every column as text from row 1; the inferred types and the whole-load path of
    // a streamed workbook are the fixtures' business.
    if (shape.Sheets > 0)
      compared += ExpectSameEveryWay(path, 0, {1, 0}, std::max(shape.Columns[0], 1), false);
  }
  EXPECT_GT(compared, 200 / kCorpusShards);
}

INSTANTIATE_TEST_SUITE_P(Shards, StreamedImportCorpus, testing::Range(0, kCorpusShards));

// The streamed import sends the same rows to the database servers as the import from a whole load.
class StreamedImportInto : public TEveryDatabase {};

TEST_P(StreamedImportInto, TheSameRowsAsFromALoadedWorkbook) {
  for (const char* file : {"importer/rows.xlsx", "dates/dates1904.xlsx", "xlsx/openpyxl_values.xlsx"})
    for (const int textColumns : {0, 2}) {
      SCOPED_TRACE(std::string(file) + (textColumns ? " as text" : " typed"));
      const std::string path = kFixtures + file;
      const TOutcome loaded = ImportOneWay(TWay::Loaded, path, 0, {2, 0}, textColumns, &target);
      EXPECT_TRUE(loaded.Imported) << loaded;
      EXPECT_EQ(ImportOneWay(TWay::Streamed, path, 0, {2, 0}, textColumns, &target), loaded);
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, StreamedImportInto, testing::ValuesIn(TargetNames()), TargetName);

TEST(StreamedImport, AFileChangedSinceItWasOpenedIsRefused) {
  const std::string file = TempPath("changing.xlsx");
  std::filesystem::copy_file(kFixtures + "importer/rows.xlsx", file,
                             std::filesystem::copy_options::overwrite_existing);
  TRecordingHost host;
  TImporter importer(host);
  importer.OpenWorkbook(file);
  const std::string database = TempPath("changed.db");
  std::filesystem::remove(database);
  importer.CreateMissingTable = true;
  ASSERT_TRUE(importer.Connect({"SQLite", "", "", "", database, "t"})) << host.Last();
  std::ofstream(file, std::ios::app) << "more";
  host.Lines.clear();
  EXPECT_FALSE(importer.Import());
  const std::string changed = tabulix::XlsError(tabulix::xlserr::kFileChangedSinceOpen, file).what();
  EXPECT_EQ(host.Lines, (std::vector<std::string>{"数据导入失败[Prepare]" + changed,
                                                  RowsCommittedBeforeFailureText(0), std::string(56, '=')}));
  auto db = OpenDirect({"SQLite", {"SQLite", "", "", "", database, ""}});
  EXPECT_EQ(ReadRows(*db, "SELECT COUNT(*) FROM t"), std::vector<std::string>{"0"});
}

TEST(StreamedImport, ProgressKnowsTheTotalUpFrontOnlyWithAnEndRow) {
  for (const int end : {0, 60}) {
    TRecordingHost host;
    TImporter importer(host);
    importer.OpenWorkbook(kFixtures + "importer/rows.xlsx");
    const std::string database = TempPath("progress.db");
    std::filesystem::remove(database);
    importer.CreateMissingTable = true;
    importer.EndRow = end;
    importer.BatchSize = 100;
    ASSERT_TRUE(importer.Connect({"SQLite", "", "", "", database, "t"})) << host.Last();
    TProgressLog progress;
    ASSERT_TRUE(importer.Import(&progress)) << host.Last();
    // No end row: the total is known once the sheet's end has been read (119 rows, 2..120).
    EXPECT_EQ(progress.Events, (std::vector<std::string>{end ? "start 59" : "start 0", "end"}));
    EXPECT_EQ(progress.Total, end ? 59u : 119u);
    EXPECT_EQ(progress.Last, progress.Total);
  }
}

TEST(StreamedImport, AProtectedWorkbookLoadedWholeForTheImportIsNotAskedForAgain) {
  // The password the host gave when the workbook opened serves the whole load the import makes.
  class TAnsweringHost final : public IImporterHost {
   public:
    void WriteLog(const std::string& message) override { Lines.push_back(message); }
    bool AskWorkbookPassword(const std::string&, int, std::string& password) override {
      ++Asked;
      password = "secret";
      return true;
    }
    std::vector<std::string> Lines;
    int Asked = 0;
  } host;
  TImporter importer(host);
  importer.CanStreamSheet = [](tabulix::TXlsFile&, int) { return false; };
  importer.OpenWorkbook(kFixtures + "encrypted/rc4_cryptoapi.xls");
  EXPECT_EQ(host.Asked, 1);
  const std::string database = ScratchPath("protected.db");
  std::filesystem::remove(database);
  importer.CreateMissingTable = true;
  ASSERT_TRUE(importer.Connect({"SQLite", "", "", "", database, "t"})) << host.Lines.back();
  ASSERT_TRUE(importer.Import()) << host.Lines.back();
  EXPECT_EQ(host.Asked, 1);
  for (const std::string& line : host.Lines) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

// The row-order scan alongside the import with its verdict held back: the first batches are sent before it.
namespace {

struct TLateVerdictRun {
  std::vector<std::string> Log;
  std::vector<std::string> Rows;
  std::vector<std::string> Preview;
  bool Imported = false;
  TImportOutcome Outcome = TImportOutcome::NotRun;
  bool ResumeAvailable = false;

  bool operator==(const TLateVerdictRun&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TLateVerdictRun& run) {
  out << "imported " << run.Imported << ", outcome " << static_cast<int>(run.Outcome) << ", resume "
      << run.ResumeAvailable << "\nlog:\n";
  for (const auto& line : run.Log) out << "  " << line << "\n";
  out << "rows: " << run.Rows.size() << "\n";
  return out;
}

// Imports file into table t (id, name, extra; tableConstraint added) mapped by name, 100 rows a batch. With
// overlap, the scan's verdict waits until the progress has been updated releaseAfter times, that is until
// that many batches are held (never: 0; the scan then goes on after a second); cancelAfter > 0 asks for a
// cancel at that update.
TLateVerdictRun ImportWithLateVerdict(const TTarget& target, const std::string& file, bool overlap,
                                      int releaseAfter, int cancelAfter, const std::string& tableConstraint) {
  TRecordingHost host;
  TImporter importer(host);
  importer.OverlapRowOrderScan = overlap;
  // The table exists: made by the command-line tool's --create-table, it takes no column kind scan.
  importer.CreateMissingTable = true;
  importer.BatchSize = 100;
  importer.OutputFolder = std::filesystem::path(TempPath("late-verdict")).string();
  std::filesystem::create_directories(importer.OutputFolder);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  bool releasedYet = false;
  importer.RowOrderScanStarting = [released] { released.wait_for(std::chrono::seconds(1)); };

  TTarget where = target;
  where.Settings.TableName = "t";
  if (where.Name == "SQLite") where.Settings.Database = ScratchPath("late-verdict.db");
  {
    auto db = OpenDirect(where);
    Recreate(*db, "t", "id INTEGER, name VARCHAR(20), extra VARCHAR(20)" + tableConstraint);
  }
  std::filesystem::remove(importer.OutputFolder + "/t.resume.json");
  importer.OpenWorkbook(file);
  EXPECT_TRUE(importer.Connect(where.Settings)) << host.Last();
  importer.MatchByName();

  class TUpdates final : public IImportProgress {
   public:
    explicit TUpdates(std::function<void(int)> onUpdate) : onUpdate_(std::move(onUpdate)) {}
    void Start(std::size_t) override {}
    bool Update(std::size_t) override {
      onUpdate_(++count_);
      return true;
    }
    void End() override {}

   private:
    std::function<void(int)> onUpdate_;
    int count_ = 0;
  } progress([&](int count) {
    if (count == releaseAfter && !releasedYet) {
      release.set_value();
      releasedYet = true;
      // Time for the scan of the small file, so that the verdict is in before the next batch is sent.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    if (count == cancelAfter) importer.RequestCancel();
  });
  TLateVerdictRun run;
  run.Imported = importer.Import(&progress);
  if (!releasedYet) release.set_value();
  run.Log = host.Lines;
  run.Outcome = importer.Outcome();
  run.ResumeAvailable = importer.ResumeAvailable();
  for (int r = 0; r < importer.sgExcel.RowCount(); ++r) run.Preview.push_back(importer.sgExcel.Cell(1, r));
  auto db = OpenDirect(where);
  run.Rows = ReadRows(*db, "SELECT id, name, extra FROM t");
  std::sort(run.Rows.begin(), run.Rows.end());
  return run;
}

}  // namespace

class LateRowOrderVerdict : public TEveryDatabase {};

TEST_P(LateRowOrderVerdict, GivesWhatWaitingForItGives) {
  const std::string ascending = kFixtures + "importer/rows_400.xlsx";
  // Its header's third cell and a second row 250 come after row 400: the mapping by name changes with them.
  const std::string late = kFixtures + "importer/rows_late_out_of_order.xlsx";
  struct TCase {
    std::string File;
    int ReleaseAfter;
    int CancelAfter;
    std::string Constraint;
  } cases[] = {
      {ascending, 1, 0, ""},                     // held batches committed at the verdict
      {late, 1, 0, ""},                          // held batches rolled back, imported from a whole load
      {ascending, 0, 0, ", CHECK (id <> 330)"},  // the fourth batch fails before the verdict
      {late, 0, 0, ", CHECK (id <> 330)"},       // and with rows that do not ascend
      {ascending, 0, 2, ""},                     // a cancel before the verdict keeps the batches done
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.File + " release after " + std::to_string(test.ReleaseAfter) + " cancel after " +
                 std::to_string(test.CancelAfter) + test.Constraint);
    const TLateVerdictRun waited =
        ImportWithLateVerdict(target, test.File, false, test.ReleaseAfter, test.CancelAfter, test.Constraint);
    const TLateVerdictRun overlapped =
        ImportWithLateVerdict(target, test.File, true, test.ReleaseAfter, test.CancelAfter, test.Constraint);
    EXPECT_EQ(overlapped, waited);
    EXPECT_FALSE(waited.Rows.empty());
  }
  // The late header cell is mapped, the late row replaces what row 250 held first.
  const TLateVerdictRun run = ImportWithLateVerdict(target, late, true, 1, 0, "");
  EXPECT_TRUE(run.Imported) << run;
  EXPECT_EQ(run.Rows.size(), 399u);
  EXPECT_NE(std::find(run.Rows.begin(), run.Rows.end(), "250|late|added"), run.Rows.end()) << run;
}

INSTANTIATE_TEST_SUITE_P(Databases, LateRowOrderVerdict, testing::ValuesIn(TargetNames()), TargetName);
