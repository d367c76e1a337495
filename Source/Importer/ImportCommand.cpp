#include "ImportCommand.h"

#include <signal.h>
#include <termios.h>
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
#include "Exceptions.h"
#include "Importer.h"
#include "TextDates.h"
#include "TextSourceOptions.h"
#include "OptionTable.h"
#include "TerminalProgress.h"
#include "XlsFile.h"

namespace xlimport {

namespace {

using cmdline::TOption;

// The verb's options. A new option is one row here, read in RunImportCommand through the parsed arguments.
constexpr TOption kImportOptions[] = {
    {"--table", "T", "the target table (required)"},
    {"--provider", "P", "SQLite (the default), MySQL, PostgreSQL, SQL Server or Oracle", 0, 0,
     "SQLite|MySQL|PostgreSQL|SQL Server|Oracle"},
    {"--server", "S", "host or host:port (Oracle: host:port:SID); not used by SQLite"},
    {"--database", "D", "database name; for SQLite the database file's path"},
    {"--user", "U", "user name; the password comes from XLIMPORT_PASSWORD or a prompt"},
    {"--sheet", "N|NAME", "the sheet by 1-based number or by name (default: the first)"},
    {"--mapping", "FILE.json",
     "the column mapping saved by the window's \"Save\" (with its error policy and cap on rejects, unless "
     "--on-error or --max-rejects is given); excludes --match"},
    {"--match", "", "map columns whose header text equals a field name (the default)"},
    {"--start", "N", "first worksheet row, counted with the header row (default 2)", 1, 1048576},
    {"--end", "N", "last worksheet row, not before --start (default 0: to the last row)", 0, 1048576},
    {"--batch", "N", "rows per batch, 100 to 100000 (default 10000)", 100, 100000},
    {"--create-table", "", "create the table from the header row when it does not exist"},
    {"--on-error", "stop|skip",
     "stop: stop at the first batch the database refuses or cell that cannot be converted (the default; the "
     "batches before it stay committed); skip: set such rows aside in the reject file and go on",
     0, 0, "stop|skip"},
    {"--max-rejects", "N", "with skip: fail once more than N rows are rejected (default 1000; 0: no cap)", 0,
     1000000000},
    {"--reject-file", "PATH", "the reject file (CSV; default TABLE.rejects.csv in the current folder)"},
    {"--resume", "",
     "continue after the last row an earlier cancelled or failed run of the same workbook, sheet and table "
     "handled (TABLE.resume.json in the current folder)"},
    {"--text", "value|displayed",
     "how numbers, dates and booleans reach text fields: value (the default) in their general text; displayed "
     "as the spreadsheet shows them, their number format applied (1234 formatted 00000 as \"01234\"); also "
     "kept in a mapping file",
     0, 0, "value|displayed"},
    kInputFormatOption,
    kDelimiterOption,
    kEncodingOption,
    {"--date-format", "PATTERN",
     "a pattern for text read into date-time fields, tried after ISO 8601 (which is always read); may be "
     "given more than once, the patterns tried in order. Letters: yyyy, yy, m, mm, mmm (Jan), d, dd, h, hh, n, "
     "nn (minutes), s, ss, zzz (milliseconds) and AM/PM; other characters stand as they are: dd/mm/yyyy hh:nn"},
    {"--password", "", "", 0, 0, {},
     "the password is never given on the command line: set XLIMPORT_PASSWORD or answer the prompt"},
};

constexpr cmdline::TCommand kImportCommand{
    "import", "FILE --table T", "workbook file",
    "Copies the rows of one worksheet of FILE (.xls, .xlsx, or delimited text: .csv, .tsv, .txt) into table T.",
    kImportOptions,
    "An encrypted workbook's password comes from XLIMPORT_FILE_PASSWORD or a prompt.\n"
    "SIGINT or SIGTERM cancels the import after the batch in flight; before the first batch they end the "
    "command at once (exit status 4).\n"
    "Exit status: 0 every row committed, 3 finished with rejected rows, 1 failed or stopped, 2 wrong usage, "
    "4 cancelled."};

}  // namespace

const cmdline::TCommand& ImportCommandLine() {
  return kImportCommand;
}

std::string FailureText(const std::exception& failure) {
  if (const auto* numbered = dynamic_cast<const tabulix::ETabulixException*>(&failure))
    return "error " + std::to_string(numbered->ErrorCode()) + ": " + numbered->what();
  return failure.what();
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
    last = message;
    if (failure.empty() && message.starts_with(logtext::kImportFailed)) failure = message;
  }
  // A step that fails says why in its last log line; the user also sees it on stderr.
  int FailedStep() const {
    std::cerr << "xlimport import: " << (last.empty() ? std::string("failed") : OneLine(last)) << "\n";
    return 1;
  }
  // A database's message may run over lines ("Connection refused\n\tIs the server running ..."): on stderr a
  // failure is one line.
  static std::string OneLine(const std::string& text) {
    std::string line;
    for (char c : text) {
      const bool blank = c == '\n' || c == '\r' || c == '\t';
      if (!blank) {
        line += c;
      } else if (!line.empty() && line.back() != ' ') {
        line += ' ';
      }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
  }
  std::size_t lines = 0;
  std::string last;
  // The first line that says why the import failed.
  std::string failure;
};

// What SIGINT and SIGTERM do. Until the import starts sending rows (opening the workbook, asking a password,
// connecting, loading the mapping, scanning the sheet, creating the table, preparing the statement) there is
// nothing to keep: the process ends at once with exit status 4 and a line on stderr, the terminal as it was.
// From then on the import is cancelled after the batch in flight.
std::atomic<TImporter*> cancellable{nullptr};
std::atomic<bool> rowsBeingSent{false};
static_assert(std::atomic<TImporter*>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler may only touch lock-free atomics");
// Set before the handlers are installed, read only by them.
termios terminalAtStart{};
bool terminalSaved = false;
bool stderrIsTerminal = false;

extern "C" void OnStopSignal(int) {
  if (rowsBeingSent.load()) {
    if (TImporter* importer = cancellable.load()) importer->RequestCancel();
    return;
  }
  // Only async-signal-safe calls from here on.
  if (terminalSaved) tcsetattr(STDIN_FILENO, TCSANOW, &terminalAtStart);
  static const char kLine[] = "\nxlimport import: interrupted before any row was sent\n";
  // On a terminal a prompt or progress line is ended first.
  const size_t skip = stderrIsTerminal ? 0 : 1;
  const ssize_t written = write(STDERR_FILENO, kLine + skip, sizeof kLine - 1 - skip);
  (void)written;
  _exit(4);
}

// Routes SIGINT and SIGTERM to OnStopSignal for the command's lifetime, then puts the earlier handlers back.
class TStopOnSignals {
 public:
  explicit TStopOnSignals(TImporter& importer) {
    terminalSaved = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &terminalAtStart) == 0;
    stderrIsTerminal = isatty(STDERR_FILENO);
    rowsBeingSent.store(false);
    cancellable.store(&importer);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previousInt_);
    sigaction(SIGTERM, &action, &previousTerm_);
  }
  ~TStopOnSignals() {
    sigaction(SIGINT, &previousInt_, nullptr);
    sigaction(SIGTERM, &previousTerm_, nullptr);
    cancellable.store(nullptr);
    rowsBeingSent.store(false);
  }
  TStopOnSignals(const TStopOnSignals&) = delete;
  TStopOnSignals& operator=(const TStopOnSignals&) = delete;

 private:
  struct sigaction previousInt_ {};
  struct sigaction previousTerm_ {};
};

// The import's progress: the import starts it just before its first batch, which turns a signal into a
// cancel; the terminal's progress bar, when there is one, is drawn as before.
class TSendingProgress final : public IImportProgress {
 public:
  explicit TSendingProgress(IImportProgress* shown) : shown_(shown) {}
  void Start(std::size_t totalRows) override {
    rowsBeingSent.store(true);
    if (shown_) shown_->Start(totalRows);
  }
  void TotalKnown(std::size_t totalRows) override {
    if (shown_) shown_->TotalKnown(totalRows);
  }
  bool Update(std::size_t rowsDone) override { return !shown_ || shown_->Update(rowsDone); }
  void End() override {
    if (shown_) shown_->End();
  }

 private:
  IImportProgress* shown_;
};

// The command line again with --resume, for the summary of a cancelled or failed run.
std::string ResumeCommand(int argc, char** argv) {
  std::string command = cmdline::InvokedProgram();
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

// The rows the import will read as the sheet's own record of its used range tells them, for the progress line
// until the sheet's end has been read; 0 when the sheet records none. A workbook read as it is imported gives
// that record with its first rows: reading stops there.
std::size_t EstimatedRows(TImporter& importer, int startRow, int endRow) {
  tabulix::TXlsFile& xls = importer.Xls();
  const int sheet = importer.SelectedSheet() + 1;
  if (xls.StoredLastRow(sheet) == 0 && xls.VirtualMode) {
    struct TFirstRowOnly final : tabulix::IVirtualCellReader {
      bool ReadCell(const tabulix::TVirtualCell&) override { return false; }
      bool ReadRow(int, int) override { return false; }
    } firstRowOnly;
    try {
      xls.ReadSheetCells(sheet, firstRowOnly, 1, 1);
    } catch (const std::exception&) {
      return 0;  // the import reads the same sheet next and reports what is wrong with it
    }
  }
  const int last = endRow > 0 ? std::min(endRow, xls.StoredLastRow(sheet)) : xls.StoredLastRow(sheet);
  return last >= startRow ? static_cast<std::size_t>(last - startRow + 1) : 0;
}

int UsageError(const std::string& message) {
  std::cerr << "xlimport import: " << message << "\n"
            << cmdline::Synopsis(kImportCommand) << "Run \"xlimport import --help\" for the options.\n";
  return 2;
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
  cmdline::TParsedArguments parsed;
  try {
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    parsed = cmdline::ParseArguments(kImportCommand, args);
  } catch (const cmdline::EUsageError& e) {
    return UsageError(e.what());
  }
  if (parsed.HelpWanted) {
    std::cout << cmdline::HelpText(kImportCommand);
    return 0;
  }
  auto text = [&](std::string_view name) {
    const std::string* value = parsed.Text(name);
    return value ? *value : std::string();
  };
  const std::string file = parsed.Operands.empty() ? std::string() : parsed.Operands[0];
  const std::string sheet = text("--sheet");
  const std::string mappingFile = text("--mapping");
  const std::string rejectFile = text("--reject-file");
  TConnectionSettings settings;
  settings.Provider = parsed.Has("--provider") ? text("--provider") : "SQLite";
  settings.TableName = text("--table");
  settings.Server = text("--server");
  settings.Database = text("--database");
  settings.Username = text("--user");
  const int start = static_cast<int>(parsed.Number("--start", 2));
  const int end = static_cast<int>(parsed.Number("--end", 0));
  // Nothing: as the mapping file says, else the defaults.
  std::optional<TErrorPolicy> onError;
  if (parsed.Has("--on-error"))
    onError = text("--on-error") == "skip" ? TErrorPolicy::Skip : TErrorPolicy::Stop;
  std::optional<TTextMode> textMode;
  if (parsed.Has("--text")) textMode = text("--text") == "displayed" ? TTextMode::Displayed : TTextMode::Value;
  std::optional<std::size_t> maxRejects;
  if (parsed.Has("--max-rejects")) maxRejects = static_cast<std::size_t>(parsed.Number("--max-rejects", 0));

  if (file.empty()) return UsageError("no workbook file given");
  if (settings.TableName.empty()) return UsageError("--table is required");
  if (parsed.Has("--match") && parsed.Has("--mapping"))
    return UsageError("--mapping and --match exclude each other");
  if (parsed.Has("--reject-file") && rejectFile.empty()) return UsageError("--reject-file needs a value");
  // The window reads an end before the start as "to the last row"; typed here it is a mistake.
  if (end != 0 && end < start)
    return UsageError("--end " + std::to_string(end) + " is before --start " + std::to_string(start));
  const std::vector<std::string> dateFormats = parsed.Texts("--date-format");
  for (const std::string& pattern : dateFormats)
    if (!IsValidDatePattern(pattern))
      return UsageError("--date-format \"" + pattern + "\" needs yyyy, yy, m, mm, mmm, d, dd, h, hh, n, nn, s, ss, "
                        "zzz or AM/PM and no other letters");
  tabulix::TTextOptions textOptions;
  try {
    textOptions = TextSourceOptions(parsed);
  } catch (const cmdline::EUsageError& e) {
    return UsageError(e.what());
  }

  TConsoleHost host;
  TImporter importer(host);
  const TStopOnSignals stopOnSignals(importer);
  const bool embedded = settings.Provider == "SQLite";
  if (!embedded) {
    if (const char* password = std::getenv("XLIMPORT_PASSWORD")) {
      settings.Password = password;
    } else if (isatty(STDIN_FILENO)) {
      settings.Password = ReadHiddenLine("Password: ").value_or("");
    }
  }

  importer.StartRow = start;
  importer.EndRow = end;
  importer.BatchSize = static_cast<int>(parsed.Number("--batch", 10000));
  importer.CreateMissingTable = parsed.Has("--create-table");
  // The whole sheet's row order is scanned alongside the first batches instead of before the preview.
  importer.OverlapRowOrderScan = true;
  importer.RejectFileName = rejectFile;
  importer.Resume = parsed.Has("--resume");
  importer.DateFormats = dateFormats;
  importer.Xls().Text = textOptions;
  if (textMode) importer.TextMode = *textMode;  // before Connect: a table it creates depends on it
  // The same password source as the other verbs, in place of asking the host.
  UseConsoleWorkbookPassword(importer.Xls().Encryption);
  try {
    {
      // Opening an encrypted workbook may take seconds before it asks for the password.
      const TEchoOff quiet(importer.Xls().Encryption.OnPassword != nullptr);
      importer.OpenWorkbook(file);
    }
    if (!sheet.empty()) {
      const auto& names = importer.SheetNames();
      int index = -1;
      for (size_t k = 0; k < names.size(); ++k)
        if (names[k] == sheet) index = static_cast<int>(k);
      long long number = 0;
      if (index < 0 && ParseInteger(sheet, number, 1, static_cast<long long>(names.size())))
        index = static_cast<int>(number) - 1;
      if (index < 0) {
        std::cerr << "xlimport import: the workbook has no sheet \"" << tabulix::QuoteFileText(sheet)
                  << "\"\n";
        return 1;
      }
      importer.SelectSheet(index);
    }
    if (importer.SelectedSheet() < 0) {
      std::cerr << "xlimport import: the workbook has no sheets\n";
      return 1;
    }
    if (!importer.Connect(settings)) return host.FailedStep();
    if (!mappingFile.empty()) {
      // Takes the options saved with the mapping; a file the log calls invalid ends the command.
      if (!importer.LoadMapping(mappingFile)) {
        std::cerr << "xlimport import: invalid mapping file \"" << tabulix::QuoteFileText(mappingFile)
                  << "\"\n";
        return 1;
      }
    } else if (!importer.CreatedTable()) {
      importer.MatchByName();
    }
    // Options given on the command line win over those of the mapping file.
    if (onError) importer.OnError = *onError;
    if (maxRejects) importer.MaxRejects = *maxRejects;
    if (textMode) importer.TextMode = *textMode;
  } catch (const std::exception& e) {
    std::cerr << "xlimport import: " << FailureText(e) << "\n";
    return 1;
  }

  std::optional<TTerminalProgress> progress;
  if (isatty(STDERR_FILENO)) {
    progress.emplace(stderr);
    progress->Estimate(EstimatedRows(importer, start, end));
  }
  TSendingProgress sending(progress ? &*progress : nullptr);
  const std::size_t linesBefore = host.lines;
  const bool imported = importer.Import(&sending);
  // The import reads the sheet: the formulas it could not decode are known afterwards.
  if (importer.UndecodableFormulas() > 0)
    std::cerr << "xlimport: " << UndecodableFormulasWarning(importer.UndecodableFormulas()) << "\n";
  if (!imported && host.lines > linesBefore && importer.Outcome() == TImportOutcome::NotRun) {
    return host.FailedStep();  // refused before the first row: a resume that does not apply, no rows
  }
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
  // Why, on the same line: a failure is one line on stderr (the log on stdout has the same words).
  if (outcome == TImportOutcome::Failed && !host.failure.empty())
    std::cerr << ": " << TConsoleHost::OneLine(host.failure);
  std::cerr << "\n";
  if (counts.Rejected > 0)
    std::cerr << "xlimport import: rejected rows are in " << importer.RejectFilePath() << "\n";
  if (importer.ResumeAvailable())
    std::cerr << "xlimport import: to continue: " << ResumeCommand(argc, argv) << "\n";
  return outcome == TImportOutcome::Cancelled ? 4 : 1;
}

}  // namespace xlimport
