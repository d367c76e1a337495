#include "ImportCommand.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>

#include "CellConversion.h"
#include "ConsolePassword.h"
#include "Importer.h"
#include "ProgressLedger.h"

namespace xlimport {

const char* ImportUsage() {
  return "usage: xlimport import FILE --table T [--provider P] [--server S] [--database D] [--user U]\n"
         "                       [--sheet N|NAME] [--mapping FILE.json | --match] [--start N] [--end N]\n"
         "                       [--batch N] [--create-table] [--on-error stop|skip] [--max-rejects N]\n"
         "                       [--reject-file PATH] [--resume] [--progress-table NAME] [--retry N]\n"
         "Copies the rows of one worksheet of FILE (.xls or .xlsx) into table T.\n"
         "  --provider P     SQLite (default), MySQL, PostgreSQL, SQL Server or Oracle\n"
         "  --server S       host or host:port (Oracle: host:port:SID); not used by SQLite\n"
         "  --database D     database name; for SQLite the database file's path\n"
         "  --user U         user name; the password comes from XLIMPORT_PASSWORD or a prompt\n"
         "  --sheet N|NAME   the sheet by 1-based number or by name (default: the first)\n"
         "  --mapping FILE   the column mapping saved by the window's \"Save\" (with its error policy and\n"
         "                   cap on rejects, unless --on-error or --max-rejects is given)\n"
         "  --match          map columns whose header text equals a field name (the default)\n"
         "  --start N        first worksheet row, counted with the header row (default 2)\n"
         "  --end N          last worksheet row (default 0: to the last row)\n"
         "  --batch N        rows per batch, 100 to 100000 (default 10000)\n"
         "  --create-table   create the table from the header row when it does not exist\n"
         "  --on-error stop  stop at the first batch the database refuses or cell that cannot be converted\n"
         "                   (the default; the batches before it stay committed)\n"
         "  --on-error skip  set such rows aside in the reject file and go on\n"
         "  --max-rejects N  with skip: fail once more than N rows are rejected (default 1000; 0: no cap)\n"
         "  --reject-file P  the reject file (CSV, appended to; default TABLE.JOB.rejects.csv in the current\n"
         "                   folder, JOB named after the workbook, sheet, table and range)\n"
         "  --resume         continue after the last row an earlier cancelled or failed run of the same\n"
         "                   workbook, sheet, table and range committed, as the progress table records it\n"
         "  --progress-table NAME  the table in the target database that records each import's progress\n"
         "                   with each batch (default xlimport_progress; created when missing)\n"
         "  --retry N        re-open a lost connection up to N times and go on (default 0)\n"
         "An encrypted workbook's password comes from XLIMPORT_FILE_PASSWORD or a prompt.\n"
         "SIGINT or SIGTERM cancels the import after the batch in flight.\n"
         "Exit status: 0 every row committed, 3 finished with rejected rows, 1 failed or stopped, 2 usage,\n"
         "4 cancelled.\n";
}

namespace {

std::string TimeStamp() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[40];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  std::snprintf(text + n, sizeof text - n, ".%03d", static_cast<int>(millis));
  return text;
}

class TConsoleHost final : public IImporterHost {
 public:
  void WriteLog(const std::string& message) override {
    std::cout << TimeStamp() << "> " << message << std::endl;
    ++lines;
  }
  std::size_t lines = 0;
};

std::string GroupThousands(std::size_t value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  grouped.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

// A one-line progress bar on the terminal: rows done / total and rows per second.
class TTerminalProgress final : public IImportProgress {
 public:
  void Start(std::size_t totalRows) override {
    total_ = totalRows;
    started_ = std::chrono::steady_clock::now();
    Draw(0);
  }
  void TotalKnown(std::size_t totalRows) override { total_ = totalRows; }
  bool Update(std::size_t rowsDone) override {
    Draw(rowsDone);
    return true;
  }
  void End() override { std::fputs("\n", stderr); }

 private:
  void Draw(std::size_t done) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    const int width = 30;
    const auto rate = seconds > 0 ? static_cast<std::size_t>(static_cast<double>(done) / seconds) : 0;
    if (total_ == 0) {
      // Not known until the sheet's end has been read.
      std::fprintf(stderr, "\r%s rows  %s rows/s ", GroupThousands(done).c_str(),
                   GroupThousands(rate).c_str());
      std::fflush(stderr);
      return;
    }
    const int filled =
        static_cast<int>(static_cast<double>(std::min(done, total_)) / static_cast<double>(total_) * width);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(width, '.');
    std::fprintf(stderr, "\r[%s] %s / %s rows  %s rows/s ", bar.c_str(), GroupThousands(done).c_str(),
                 GroupThousands(total_).c_str(), GroupThousands(rate).c_str());
    std::fflush(stderr);
  }
  std::size_t total_ = 0;
  std::chrono::steady_clock::time_point started_;
};

// The importer that SIGINT and SIGTERM cancel while an import runs.
std::atomic<TImporter*> cancellable{nullptr};
static_assert(std::atomic<TImporter*>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler may only touch lock-free atomics");

extern "C" void CancelOnSignal(int) {
  if (TImporter* importer = cancellable.load()) importer->RequestCancel();
}

// Routes SIGINT and SIGTERM to the importer's cancel for its lifetime, then puts the earlier handlers back.
class TCancelOnSignals {
 public:
  explicit TCancelOnSignals(TImporter& importer) {
    cancellable.store(&importer);
    struct sigaction action {};
    action.sa_handler = CancelOnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previousInt_);
    sigaction(SIGTERM, &action, &previousTerm_);
  }
  ~TCancelOnSignals() {
    sigaction(SIGINT, &previousInt_, nullptr);
    sigaction(SIGTERM, &previousTerm_, nullptr);
    cancellable.store(nullptr);
  }
  TCancelOnSignals(const TCancelOnSignals&) = delete;
  TCancelOnSignals& operator=(const TCancelOnSignals&) = delete;

 private:
  struct sigaction previousInt_ {};
  struct sigaction previousTerm_ {};
};

// The command line again with --resume, for the summary of a cancelled or failed run.
std::string ResumeCommand(int argc, char** argv) {
  std::string command = "xlimport";
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--resume") continue;
    const bool plain = !arg.empty() && arg.find_first_not_of(
                                           "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                           "0123456789_-+./:=,@%") == std::string::npos;
    if (plain) {
      command += " " + arg;
      continue;
    }
    command += " '";
    for (char c : arg) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += "'";
  }
  return command + " --resume";
}

int UsageError(const std::string& message) {
  std::cerr << "xlimport import: " << message << "\n" << ImportUsage();
  return 2;
}

bool ParseNumberOption(const char* text, int low, int high, int& value) {
  long long parsed = 0;
  if (!ParseInteger(text, parsed, low, high)) return false;
  value = static_cast<int>(parsed);
  return true;
}

}  // namespace

int RunImportCommand(const std::vector<std::string>& args) {
  std::vector<std::string> copies = args;
  copies.insert(copies.begin(), "import");
  std::vector<char*> argv;
  for (std::string& arg : copies) argv.push_back(arg.data());
  return RunImportCommand(static_cast<int>(argv.size()), argv.data());
}

int RunImportCommand(int argc, char** argv) {
  std::string file, sheet, mappingFile;
  bool match = false;
  TConnectionSettings settings;
  settings.Provider = "SQLite";
  int start = 2, end = 0, batch = 10000;
  bool createTable = false;
  // Nothing: as the mapping file says, else the defaults.
  std::optional<TErrorPolicy> onError;
  std::optional<std::size_t> maxRejects;
  std::string rejectFile;
  bool resume = false;
  std::string progressTable = "xlimport_progress";
  int retry = 0;

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) return nullptr;
      (void)name;
      return argv[++i];
    };
    auto needs = [&](const std::string& name, std::string& target) -> bool {
      const char* v = value(name.c_str());
      if (!v) return false;
      target = v;
      return true;
    };
    if (arg == "-h" || arg == "--help") {
      std::cout << ImportUsage();
      return 0;
    } else if (arg == "--table") {
      if (!needs(arg, settings.TableName)) return UsageError("--table needs a value");
    } else if (arg == "--provider") {
      if (!needs(arg, settings.Provider)) return UsageError("--provider needs a value");
    } else if (arg == "--server") {
      if (!needs(arg, settings.Server)) return UsageError("--server needs a value");
    } else if (arg == "--database") {
      if (!needs(arg, settings.Database)) return UsageError("--database needs a value");
    } else if (arg == "--user") {
      if (!needs(arg, settings.Username)) return UsageError("--user needs a value");
    } else if (arg == "--sheet") {
      if (!needs(arg, sheet)) return UsageError("--sheet needs a value");
    } else if (arg == "--mapping") {
      if (!needs(arg, mappingFile)) return UsageError("--mapping needs a value");
    } else if (arg == "--match") {
      match = true;
    } else if (arg == "--start" || arg == "--end" || arg == "--batch") {
      const char* v = value(arg.c_str());
      int* target = arg == "--start" ? &start : arg == "--end" ? &end : &batch;
      const int low = arg == "--batch" ? 100 : arg == "--start" ? 1 : 0;
      const int high = arg == "--batch" ? 100000 : 1048576;
      if (!v || !ParseNumberOption(v, low, high, *target))
        return UsageError(arg + " needs a whole number from " + std::to_string(low) + " to " +
                          std::to_string(high));
    } else if (arg == "--create-table") {
      createTable = true;
    } else if (arg == "--on-error") {
      std::string policy;
      if (!needs(arg, policy) || (policy != "stop" && policy != "skip"))
        return UsageError("--on-error needs stop or skip");
      onError = policy == "skip" ? TErrorPolicy::Skip : TErrorPolicy::Stop;
    } else if (arg == "--max-rejects") {
      const char* v = value(arg.c_str());
      long long parsed = 0;
      if (!v || !ParseInteger(v, parsed, 0, 1000000000))
        return UsageError("--max-rejects needs a whole number from 0 to 1000000000");
      maxRejects = static_cast<std::size_t>(parsed);
    } else if (arg == "--reject-file") {
      if (!needs(arg, rejectFile) || rejectFile.empty()) return UsageError("--reject-file needs a value");
    } else if (arg == "--resume") {
      resume = true;
    } else if (arg == "--progress-table") {
      if (!needs(arg, progressTable) || !IsValidProgressTableName(progressTable))
        return UsageError("--progress-table needs a table name (letters, digits, _, $, #, parts joined by .)");
    } else if (arg == "--retry") {
      const char* v = value(arg.c_str());
      if (!v || !ParseNumberOption(v, 0, 1000, retry)) return UsageError("--retry needs a whole number from 0 to 1000");
    } else if (arg == "--password") {
      return UsageError(
          "the password is never given on the command line: set XLIMPORT_PASSWORD or answer "
          "the prompt");
    } else if (!arg.empty() && arg[0] == '-') {
      return UsageError("unknown option " + arg);
    } else if (file.empty()) {
      file = arg;
    } else {
      return UsageError("more than one workbook file given");
    }
  }
  if (file.empty()) return UsageError("no workbook file given");
  if (settings.TableName.empty()) return UsageError("--table is required");
  if (match && !mappingFile.empty()) return UsageError("--mapping and --match exclude each other");

  const bool embedded = settings.Provider == "SQLite";
  if (!embedded) {
    if (const char* password = std::getenv("XLIMPORT_PASSWORD")) {
      settings.Password = password;
    } else if (isatty(STDIN_FILENO)) {
      settings.Password = ReadHiddenLine("Password: ").value_or("");
    }
  }

  TConsoleHost host;
  TImporter importer(host);
  importer.StartRow = start;
  importer.EndRow = end;
  importer.BatchSize = batch;
  importer.CreateMissingTable = createTable;
  // The whole sheet's row order is scanned alongside the first batches instead of before the preview.
  importer.OverlapRowOrderScan = true;
  importer.RejectFileName = rejectFile;
  importer.Resume = resume;
  importer.ProgressTable = progressTable;
  importer.Retry = retry;
  // The same password source as the other verbs, in place of asking the host.
  UseConsoleWorkbookPassword(importer.Xls().Encryption);
  try {
    importer.OpenWorkbook(file);
    if (!sheet.empty()) {
      const auto& names = importer.SheetNames();
      int index = -1;
      for (size_t k = 0; k < names.size(); ++k)
        if (names[k] == sheet) index = static_cast<int>(k);
      long long number = 0;
      if (index < 0 && ParseInteger(sheet, number, 1, static_cast<long long>(names.size())))
        index = static_cast<int>(number) - 1;
      if (index < 0) {
        std::cerr << "xlimport import: the workbook has no sheet \"" << sheet << "\"\n";
        return 1;
      }
      importer.SelectSheet(index);
    }
    if (importer.SelectedSheet() < 0) {
      std::cerr << "xlimport import: the workbook has no sheets\n";
      return 1;
    }
    if (!importer.Connect(settings)) return 1;
    if (!mappingFile.empty()) {
      importer.LoadMapping(mappingFile);  // takes the options saved with the mapping
    } else if (!importer.CreatedTable()) {
      importer.MatchByName();
    }
    // Options given on the command line win over those of the mapping file.
    if (onError) importer.OnError = *onError;
    if (maxRejects) importer.MaxRejects = *maxRejects;
  } catch (const std::exception& e) {
    std::cerr << "xlimport import: " << e.what() << "\n";
    return 1;
  }

  std::optional<TTerminalProgress> progress;
  if (isatty(STDERR_FILENO)) progress.emplace();
  const std::size_t linesBefore = host.lines;
  bool imported = false;
  {
    TCancelOnSignals cancelOnSignals(importer);
    imported = importer.Import(progress ? &*progress : nullptr);
  }
  // The import reads the sheet: the formulas it could not decode are known afterwards.
  if (importer.UndecodableFormulas() > 0)
    std::cerr << "xlimport: " << UndecodableFormulasWarning(importer.UndecodableFormulas()) << "\n";
  if (!imported && host.lines == linesBefore && importer.SheetRowCount() >= 0) {
    // The window stops silently when the start row lies more than one row past the sheet's end.
    std::cerr << "xlimport import: nothing to import: the sheet has " << importer.SheetRowCount()
              << " rows and the import starts at row " << start << "\n";
  }
  const TImportOutcome outcome = importer.Outcome();
  if (outcome == TImportOutcome::NotRun) return imported ? 0 : 1;
  const TImportCounts& counts = importer.Counts();
  std::cerr << "xlimport import: " << counts.Read << " rows read, " << counts.Committed << " committed, "
            << counts.Rejected << " rejected, " << counts.NotReached << " not reached";
  switch (outcome) {
    case TImportOutcome::Committed:
      std::cerr << ": done\n";
      return 0;
    case TImportOutcome::WithRejects:
      std::cerr << ": done with rejected rows (see " << importer.RejectFilePath() << ")\n";
      return 3;
    case TImportOutcome::Cancelled:
    case TImportOutcome::Failed:
    case TImportOutcome::NotRun:
      break;
  }
  std::cerr << (outcome == TImportOutcome::Cancelled ? ": cancelled" : ": failed");
  if (counts.LastCommittedRow > 0) std::cerr << " after worksheet row " << counts.LastCommittedRow;
  std::cerr << "\n";
  if (counts.Rejected > 0)
    std::cerr << "xlimport import: rejected rows are in " << importer.RejectFilePath() << "\n";
  if (importer.ResumeAvailable())
    std::cerr << "xlimport import: to continue: " << ResumeCommand(argc, argv) << "\n";
  return outcome == TImportOutcome::Cancelled ? 4 : 1;
}

}  // namespace xlimport
