// xlimport dump FILE [--sheet N|NAME|all] [--format jsonl|csv|tsv] [--displayed]: prints the stored cells of
// one or all sheets. jsonl is the exact form meant for scripts and must stay stable; csv and tsv show each
// cell's text form, with dates and times of date-formatted cells in ISO 8601 form and numbers in the shortest
// form that reads back as the same double, or with --displayed the text the spreadsheet shows in the cell.
#include <sched.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "CellValue.h"
#include "DisplayedText.h"
#include "Exceptions.h"
#include "TextSourceOptions.h"
#include "IsoDateText.h"
#include "JsonText.h"
#include "OptionTable.h"
#include "TableCreation.h"
#include "Verbs.h"
#include "Workbook.h"
#include "XlsFile.h"

namespace xlimport::cli {

namespace {

using tabulix::TCellValue;
using tabulix::TCellValueType;
using tabulix::TFormulaValueType;

enum class TDumpFormat { Jsonl, Csv, Tsv };

// Output collected in a buffer and written in large blocks.
class TOutput {
 public:
  ~TOutput() { Flush(); }
  std::string& Buffer() { return buffer_; }
  void MaybeFlush() {
    if (buffer_.size() >= 1 << 16) Flush();
  }
  void Flush() {
    if (!buffer_.empty()) std::fwrite(buffer_.data(), 1, buffer_.size(), stdout);
    buffer_.clear();
  }
  // Text built elsewhere, after what is buffered.
  void Write(std::string_view text) {
    Flush();
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stdout);
  }

 private:
  std::string buffer_;
};

void AppendFormulaResult(std::string& out, const tabulix::TSingleFormulaValue& result) {
  out += "{\"kind\":\"";
  out += tabulix::FormulaValueTypeName(result.Kind);
  out += '"';
  switch (result.Kind) {
    case TFormulaValueType::Number:
    case TFormulaValueType::DateTime:
      out += ",\"value\":";
      AppendJsonNumber(out, result.Number);
      break;
    case TFormulaValueType::StringValue:
      out += ",\"value\":";
      AppendJsonString(out, result.Text);
      break;
    case TFormulaValueType::Boolean:
      out += result.Number != 0 ? ",\"value\":true" : ",\"value\":false";
      break;
    case TFormulaValueType::Error:
      out += ",\"value\":";
      AppendJsonString(out, tabulix::ErrorCodeToText(static_cast<int>(result.Number)));
      break;
    default:
      break;
  }
  out += '}';
}

void AppendInteger(std::string& out, int value) {
  char digits[12];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// The part of a cell's line up to its kind: {"r":ROW,"c":COLUMN,"kind":"KIND". rowStart is {"r":ROW,"c":.
void AppendJsonCellStart(std::string& out, std::string_view rowStart, int column, TCellValueType kind) {
  static const auto kKinds = [] {
    std::array<std::string_view, 7> names;
    for (size_t i = 0; i < names.size(); ++i)
      names[i] = tabulix::CellValueTypeName(static_cast<TCellValueType>(i));
    return names;
  }();
  out.append(rowStart);
  AppendInteger(out, column);
  out.append(",\"kind\":\"");
  const auto index = static_cast<size_t>(kind);
  out.append(index < kKinds.size() ? kKinds[index] : std::string_view(tabulix::CellValueTypeName(kind)));
  out.push_back('"');
}

void AppendJsonCell(std::string& out, std::string_view rowStart, int column, const TCellValue& value) {
  AppendJsonCellStart(out, rowStart, column, value.Kind);
  switch (value.Kind) {
    case TCellValueType::Number:
    case TCellValueType::DateTime:
      out += ",\"value\":";
      AppendJsonNumber(out, value.Number);
      break;
    case TCellValueType::StringValue:
      out += ",\"value\":";
      AppendJsonString(out, value.Text.Value);
      break;
    case TCellValueType::Boolean:
      out += value.Number != 0 ? ",\"value\":true" : ",\"value\":false";
      break;
    case TCellValueType::Error:
      out += ",\"value\":";
      AppendJsonString(out, tabulix::ErrorCodeToText(value.AsError()));
      break;
    case TCellValueType::Formula: {
      const tabulix::TFormula formula = value.AsFormula();
      out += ",\"formula\":";
      // A lone "=" is a formula whose tokens could not be decoded: it has no text, only its result.
      if (formula.Text == "=")
        out += "null";
      else
        AppendJsonString(out, formula.Text);
      out += ",\"result\":";
      AppendFormulaResult(out, formula.Result);
      break;
    }
    case TCellValueType::Empty:
      break;
  }
  out += "}\n";
}

// Whether a field must be quoted. A plain loop: fields are short, and a library search per character class
// costs more than the scan.
bool NeedsQuotes(std::string_view text, char delimiter) {
  for (const char c : text)
    if (c == delimiter || c == '"' || c == '\n' || c == '\r') return true;
  return false;
}

void AppendDelimitedField(std::string& out, std::string_view text, char delimiter) {
  if (!NeedsQuotes(text, delimiter)) {
    out += text;
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// Which cell formats show dates, worked out once per format.
class TDateFormats {
 public:
  explicit TDateFormats(const tabulix::TXlsFile& file) : file_(file) {}
  bool ShowsDate(int xf) {
    if (xf < 0) return false;
    const auto index = static_cast<size_t>(xf);
    if (index >= known_.size()) known_.resize(index + 1, kUnknown);
    if (known_[index] == kUnknown) known_[index] = xlimport::IsDateFormat(file_, xf) ? kDate : kNoDate;
    return known_[index] == kDate;
  }
  // The answer when it is already known; false when not (nothing is worked out, so threads may share it).
  bool KnownShowsDate(int xf, bool& isDate) const {
    if (xf < 0) {
      isDate = false;
      return true;
    }
    const auto index = static_cast<size_t>(xf);
    if (index >= known_.size() || known_[index] == kUnknown) return false;
    isDate = known_[index] == kDate;
    return true;
  }

 private:
  static constexpr int8_t kUnknown = -1, kNoDate = 0, kDate = 1;
  const tabulix::TXlsFile& file_;
  std::vector<int8_t> known_;
};

// A number in the shortest form that reads back as the same double, as in jsonl: the digits of a cell
// survive a round trip through the text.
void AppendRoundTripNumber(std::string& out, double number, char delimiter) {
  if (std::isfinite(number)) {
    char digits[kMaxJsonNumberLength];
    out.append(digits, WriteJsonNumber(digits, number));
    return;
  }
  AppendDelimitedField(out, tabulix::ToString(TCellValue::MakeNumber(number)), delimiter);
}

void AppendNumberOrDate(std::string& out, double number, bool isDate, bool dates1904, char delimiter) {
  if (isDate && AppendIsoDateTime(out, number, dates1904)) return;
  AppendRoundTripNumber(out, number, delimiter);
}

void AppendDelimitedCell(std::string& out, const TCellValue& value, bool dateFormat, bool dates1904,
                         char delimiter) {
  switch (value.Kind) {
    case TCellValueType::Empty:
      return;
    case TCellValueType::Number:
      AppendNumberOrDate(out, value.Number, dateFormat, dates1904, delimiter);
      return;
    case TCellValueType::DateTime:
      AppendNumberOrDate(out, value.Number, true, dates1904, delimiter);
      return;
    case TCellValueType::StringValue:
      AppendDelimitedField(out, value.Text.Value, delimiter);
      return;
    case TCellValueType::Formula: {
      const tabulix::TSingleFormulaValue& result = value.FormulaResult;
      if (result.Kind == TFormulaValueType::Number || result.Kind == TFormulaValueType::DateTime) {
        AppendNumberOrDate(out, result.Number, dateFormat || result.Kind == TFormulaValueType::DateTime,
                           dates1904, delimiter);
        return;
      }
      break;
    }
    default:
      break;
  }
  AppendDelimitedField(out, tabulix::ToString(value), delimiter);
}

// Copies a text at p; returns the end. An empty text may have no data at all.
char* Put(char* p, std::string_view text) {
  if (!text.empty()) std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

// A column number (1 to 16384) at p; returns the end.
char* WriteColumnNumber(char* p, int column) {
  if (column < 10) {
    *p = static_cast<char>('0' + column);
    return p + 1;
  }
  if (column < 100) {
    p[0] = static_cast<char>('0' + column / 10);
    p[1] = static_cast<char>('0' + column % 10);
    return p + 2;
  }
  return std::to_chars(p, p + 8, column).ptr;
}

// The lines of the cells of one stored row. They are built in a buffer on the stack and appended together:
// sheets hold millions of short lines, and pieces appended one by one would cost more than the values.
// With formulaFree, a row holding a formula prints nothing and gives false.
bool DumpJsonlRow(const tabulix::TStoredRow& cells, int row, std::string& out, TCellValue& value,
                  bool formulaFree) {
  static constexpr std::string_view kNumberValue = ",\"kind\":\"Number\",\"value\":";
  static constexpr std::string_view kStringValue = ",\"kind\":\"StringValue\",\"value\":\"";
  static constexpr size_t kShortText = 96;  // longer texts are appended on their own
  char rowStart[32];                        // {"r":ROW,"c":
  char* rowStartEnd = Put(rowStart, "{\"r\":");
  rowStartEnd = std::to_chars(rowStartEnd, rowStart + sizeof rowStart, row).ptr;
  rowStartEnd = Put(rowStartEnd, ",\"c\":");
  const std::string_view rowPrefix(rowStart, static_cast<size_t>(rowStartEnd - rowStart));

  // The longest line built here; the row start is copied whole, a number takes kMaxJsonNumberLength.
  static constexpr size_t kMaxLine = sizeof rowStart + 8 + kStringValue.size() + kShortText + 3;
  static_assert(kMaxLine >= sizeof rowStart + 8 + kNumberValue.size() + kMaxJsonNumberLength + 2);
  char lines[4096];
  char* p = lines;
  const auto flush = [&] {
    out.append(lines, static_cast<size_t>(p - lines));
    p = lines;
  };
  const size_t rowTextStart = out.size();
  const int count = cells.Count();
  for (int entry = 0; entry < count; ++entry) {
    if (static_cast<size_t>(p - lines) > sizeof lines - kMaxLine) flush();
    const int column = cells.Column(entry);
    double number;
    std::string_view text;
    if (cells.GetNumber(entry, number)) {
      std::memcpy(p, rowStart, sizeof rowStart);  // a copy of fixed size is cheaper than one of its length
      p = WriteColumnNumber(p + rowPrefix.size(), column);
      p = Put(p, kNumberValue);
      p = WriteJsonNumber(p, number);
      p = Put(p, "}\n");
    } else if (cells.GetStringView(entry, text)) {
      std::memcpy(p, rowStart, sizeof rowStart);
      p = WriteColumnNumber(p + rowPrefix.size(), column);
      if (text.size() <= kShortText && !NeedsJsonEscape(text)) {
        p = Put(p, kStringValue);
        p = Put(p, text);
        p = Put(p, "\"}\n");
      } else {
        p = Put(p, kStringValue.substr(0, kStringValue.size() - 1));
        flush();
        AppendJsonString(out, text);
        out += "}\n";
      }
    } else if (formulaFree && cells.HoldsFormula(entry)) {
      out.resize(rowTextStart);
      return false;
    } else {
      flush();
      value.Clear();
      cells.GetValue(entry, value);
      AppendJsonCell(out, rowPrefix, column, value);
    }
  }
  flush();
  return true;
}

// With formulaFree, a row holding a formula, or a value whose format is not yet known to show a date or not,
// prints nothing and gives false; the date formats are then only looked up.
// With displayed, every cell is written as the spreadsheet shows it.
bool DumpDelimitedRow(const tabulix::TStoredRow& cells, std::string& out, TCellValue& value,
                      TDateFormats& dateFormats, bool dates1904, char delimiter, bool formulaFree,
                      const tabulix::TDisplayedText* displayed, std::string& shown) {
  const size_t rowTextStart = out.size();
  int nextColumn = 1;
  const int count = cells.Count();
  for (int entry = 0; entry < count; ++entry) {
    const int column = cells.Column(entry);
    // Empty fields up to the cell's column.
    for (; nextColumn < column; ++nextColumn)
      if (nextColumn > 1) out += delimiter;
    if (column > 1) out += delimiter;
    nextColumn = column + 1;
    if (displayed) {
      if (formulaFree && cells.HoldsFormula(entry)) {
        out.resize(rowTextStart);
        return false;
      }
      value.Clear();
      cells.GetValue(entry, value);
      shown.clear();
      displayed->Append(shown, value, cells.XF(entry));
      AppendDelimitedField(out, shown, delimiter);
      continue;
    }
    double number;
    std::string_view text;
    if (cells.GetNumber(entry, number)) {
      bool isDate;
      if (!formulaFree) {
        isDate = dateFormats.ShowsDate(cells.XF(entry));
      } else if (!dateFormats.KnownShowsDate(cells.XF(entry), isDate)) {
        out.resize(rowTextStart);
        return false;
      }
      AppendNumberOrDate(out, number, isDate, dates1904, delimiter);
    } else if (cells.GetStringView(entry, text)) {
      AppendDelimitedField(out, text, delimiter);
    } else {
      bool isDate;
      if (!formulaFree) {
        isDate = dateFormats.ShowsDate(cells.XF(entry));
      } else if (cells.HoldsFormula(entry) || !dateFormats.KnownShowsDate(cells.XF(entry), isDate)) {
        out.resize(rowTextStart);
        return false;
      }
      value.Clear();
      cells.GetValue(entry, value);
      AppendDelimitedCell(out, value, isDate, dates1904, delimiter);
    }
  }
  out += '\n';
  return true;
}

// A second thread that turns one block of rows into text while the calling thread does the block before it.
class TBlockWorker {
 public:
  ~TBlockWorker() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  void Start(std::function<void()> job) {
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    {
      std::lock_guard lock(mutex_);
      job_ = std::move(job);
    }
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !job_; });
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return job_ || stopping_; });
      if (!job_) return;
      lock.unlock();
      std::exception_ptr error;
      try {
        job_();
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      error_ = error;
      job_ = nullptr;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> job_;
  std::exception_ptr error_;
  bool stopping_ = false;
  std::thread thread_;
};

// The text of the rows of a block that hold no formula, with the places of the other rows left out.
struct TBlockText {
  std::string Text;
  std::vector<std::pair<int, size_t>> Gaps;  // row, offset in Text
  int LeftOver = 0;                          // the first row not looked at
  int Rows = 0;                              // rows looked at
  int FormulaRows = 0;                       // gaps of rows that hold a formula
};

bool HoldsAnyFormula(const tabulix::TStoredRow& cells) {
  for (int entry = 0; entry < cells.Count(); ++entry)
    if (cells.HoldsFormula(entry)) return true;
  return false;
}

// Rows are formatted in blocks of about this many cells, several blocks at a time (BlocksAtOnce). A block's
// text stays under about kBlockBytes plus one row: long texts in the cells make it stop early.
constexpr int kBlockCells = 4096;
constexpr size_t kBlockBytes = size_t{4} << 20;

// One block per core this process may run on (a process held to some cores gets no more threads than
// those), up to eight: the blocks of a round are printed by the calling thread alone, which bounds the rest.
int BlocksAtOnce() {
  constexpr int kMostBlocks = 8;
  int cores = static_cast<int>(std::thread::hardware_concurrency());
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) cores = CPU_COUNT(&allowed);
  return std::clamp(cores, 1, kMostBlocks);
}

void DumpSheet(tabulix::TXlsFile& file, int sheet, TDumpFormat format, bool announce,
               const tabulix::TDisplayedText* displayed, TOutput& output) {
  file.SetActiveSheet(sheet);
  const int rows = file.RowCount();
  std::string& out = output.Buffer();
  const bool jsonl = format == TDumpFormat::Jsonl;
  if (jsonl) {
    out += "{\"sheet\":";
    out += std::to_string(sheet);
    out += ",\"name\":";
    AppendJsonString(out, file.GetSheetName(sheet));
    out += ",\"rows\":";
    out += std::to_string(rows);
    out += "}\n";
  } else if (announce) {
    out += "# sheet " + std::to_string(sheet) + ": " + file.GetSheetName(sheet) + "\n";
  }
  const char delimiter = format == TDumpFormat::Tsv ? '\t' : ',';
  const bool dates1904 = file.Dates1904();
  TDateFormats dateFormats(file);
  // Rows without cells print nothing in jsonl: go to the next stored row at once (a lone cell at the last row
  // of a sheet is not a million steps). csv and tsv print an empty line for them.
  const auto rowFrom = [&](int row) { return jsonl && row <= rows ? file.NextRowWithCells(row) : row; };
  // Formats the rows from first up to end in full, into the output.
  std::string shown;  // the calling thread's
  const auto formatRows = [&](int first, int end, TCellValue& value) {
    for (int row = rowFrom(first); row < end; row = rowFrom(row + 1)) {
      const tabulix::TStoredRow cells = file.StoredRow(row);
      if (jsonl)
        DumpJsonlRow(cells, row, out, value, false);
      else
        DumpDelimitedRow(cells, out, value, dateFormats, dates1904, delimiter, false, displayed, shown);
      output.MaybeFlush();
    }
  };
  // Formats the rows of a block that hold no formula (whose value and text are worked out from shared state
  // of the workbook), so two blocks can be done at once. The other rows are left as gaps; once the text is
  // long, the rest of the block is left over.
  const auto formatFormulaFreeRows = [&](int first, int end, TBlockText& block) {
    TCellValue value;  // this thread's own
    std::string blockShown;
    block.Text.clear();
    block.Gaps.clear();
    block.LeftOver = end;
    block.Rows = 0;
    block.FormulaRows = 0;
    for (int row = rowFrom(first); row < end; row = rowFrom(row + 1)) {
      if (block.Text.size() >= kBlockBytes) {
        block.LeftOver = row;
        return;
      }
      ++block.Rows;
      const tabulix::TStoredRow cells = file.StoredRow(row);
      const bool done =
          jsonl ? DumpJsonlRow(cells, row, block.Text, value, true)
                : DumpDelimitedRow(cells, block.Text, value, dateFormats, dates1904, delimiter, true, displayed,
                                   blockShown);
      if (!done) {
        block.Gaps.push_back({row, block.Text.size()});
        if (HoldsAnyFormula(cells)) ++block.FormulaRows;
      }
    }
  };
  // Prints a block's text with its gaps and left-over rows formatted in full, in row order.
  const auto writeBlock = [&](const TBlockText& block, int end, TCellValue& value) {
    size_t written = 0;
    for (const auto& [row, offset] : block.Gaps) {
      output.Write(std::string_view(block.Text).substr(written, offset - written));
      written = offset;
      formatRows(row, row + 1, value);
    }
    output.Write(std::string_view(block.Text).substr(written));
    formatRows(block.LeftOver, end, value);
  };
  const auto blockEnd = [&](int first) {
    int cells = 0, row = first;
    while (cells < kBlockCells) {
      row = rowFrom(row);
      if (row > rows) break;
      cells += file.StoredRow(row).Count();
      ++row;
    }
    return std::min(row, rows + 1);
  };

  // Several blocks at a time, all but the first on worker threads, as far as their rows without formulas go;
  // then the gaps and the rest of each on this thread alone, in order. What is printed is what one thread row
  // by row would print. A sheet with formulas in many rows is left to one thread: the gaps would cost twice.
  const int blocksAtOnce = BlocksAtOnce();
  bool parallel = blocksAtOnce > 1;
  TCellValue value;
  std::vector<TBlockText> blocks(static_cast<size_t>(blocksAtOnce));
  std::vector<int> starts(blocks.size()), ends(blocks.size());
  std::vector<std::unique_ptr<TBlockWorker>> workers;
  int row = 1;
  while (row <= rows) {
    size_t count = 0;
    for (int start = row; count < (parallel ? blocks.size() : 1) && start <= rows; ++count) {
      starts[count] = start;
      ends[count] = start = blockEnd(start);
    }
    if (count == 1) {
      formatRows(row, ends[0], value);
      row = ends[0];
      continue;
    }
    while (workers.size() < count - 1) workers.push_back(std::make_unique<TBlockWorker>());
    for (size_t block = 1; block < count; ++block)
      workers[block - 1]->Start(
          [&, block] { formatFormulaFreeRows(starts[block], ends[block], blocks[block]); });
    std::exception_ptr failure;
    try {
      formatFormulaFreeRows(starts[0], ends[0], blocks[0]);
    } catch (...) {
      failure = std::current_exception();
    }
    // Every worker is waited for before its block or a failure is looked at: they use this frame.
    for (size_t block = 1; block < count; ++block) {
      try {
        workers[block - 1]->Wait();
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
    if (failure) std::rethrow_exception(failure);
    int formulaRows = 0, rowsLookedAt = 0;
    for (size_t block = 0; block < count; ++block) {
      writeBlock(blocks[block], ends[block], value);
      formulaRows += blocks[block].FormulaRows;
      rowsLookedAt += blocks[block].Rows;
    }
    row = ends[count - 1];
    // Only rows with formulas count: a row left out because its date format was not yet known (csv and tsv)
    // costs once, as printing it makes the format known for the blocks after it.
    if (formulaRows * 8 > rowsLookedAt) parallel = false;
  }
}

// The sheets that --sheet names (null: not given). A sheet's name wins over its number and over "all": a
// sheet may be named "2" or "all". Without --sheet, jsonl has every sheet and csv and tsv, which hold one
// table, the sheet the workbook opens at.
std::vector<int> SheetsToDump(tabulix::TXlsFile& file, const std::string* sheetGiven, bool plainText) {
  std::vector<int> sheets;
  const int count = file.SheetCount();
  if (sheetGiven) {
    const std::string& name = *sheetGiven;
    for (int sheet = 1; sheet <= count; ++sheet)
      if (file.GetSheetName(sheet) == name) return {sheet};
    if (name != "all") {
      if (name.find_first_not_of("0123456789") == std::string::npos && name.size() < 10) {
        const int number = std::stoi(name);
        if (number >= 1 && number <= count) return {number};
      }
      throw std::runtime_error("The workbook has no sheet \"" + tabulix::QuoteFileText(name) + "\"");
    }
  } else if (plainText) {
    const int active = file.ActiveSheet();
    if (count > 1)
      std::fprintf(
          stderr,
          "xlimport: the workbook has %d sheets; this is sheet %d (\"%s\"); choose one with --sheet N "
          "or every sheet with --sheet all\n",
          count, active, tabulix::QuoteFileText(file.GetSheetName(active)).c_str());
    if (count > 0) return {active};
    return {};
  }
  for (int sheet = 1; sheet <= count; ++sheet) sheets.push_back(sheet);
  return sheets;
}

}  // namespace

int RunDump(const TArguments& args) {
  const cmdline::TParsedArguments parsed = cmdline::ParseArguments(DumpCommandLine(), args);
  if (parsed.HelpWanted) {
    std::fputs(cmdline::HelpText(DumpCommandLine()).c_str(), stdout);
    return 0;
  }
  if (parsed.Operands.empty()) throw cmdline::EUsageError("no workbook file given");
  const std::string& fileName = parsed.Operands[0];
  const std::string* sheetGiven = parsed.Text("--sheet");
  const std::string* formatName = parsed.Text("--format");
  const TDumpFormat format = !formatName || *formatName == "jsonl" ? TDumpFormat::Jsonl
                             : *formatName == "csv"                ? TDumpFormat::Csv
                                                                   : TDumpFormat::Tsv;
  const bool displayed = parsed.Has("--displayed");
  if (displayed && format == TDumpFormat::Jsonl)
    throw cmdline::EUsageError("--displayed needs --format csv or tsv");

  tabulix::TXlsFile& file = OpenWorkbook(fileName, TextSourceOptions(parsed));
  const std::vector<int> sheets = SheetsToDump(file, sheetGiven, format != TDumpFormat::Jsonl);
  // Built only when asked for: the formats are compiled once, before any thread reads them.
  std::unique_ptr<tabulix::TDisplayedText> shownText;
  if (displayed) shownText = std::make_unique<tabulix::TDisplayedText>(file.Workbook().Globals);
  TOutput output;
  const bool announce = sheets.size() > 1 && format != TDumpFormat::Jsonl;
  for (int sheet : sheets) DumpSheet(file, sheet, format, announce, shownText.get(), output);
  output.Flush();
  std::fflush(stdout);
  return 0;
}

}  // namespace xlimport::cli
