// xlimport dump FILE [--sheet N|NAME] [--format jsonl|csv|tsv]: prints the stored cells of one or all sheets.
// jsonl is the exact form meant for scripts and must stay stable; csv and tsv show each cell's text form,
// with dates and times of date-formatted cells in ISO 8601 form.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "CellValue.h"
#include "IsoDateText.h"
#include "JsonText.h"
#include "TableCreation.h"
#include "Verbs.h"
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

 private:
  static constexpr int8_t kUnknown = -1, kNoDate = 0, kDate = 1;
  const tabulix::TXlsFile& file_;
  std::vector<int8_t> known_;
};

// A number in its general text form; quoted when the decimal separator is the delimiter.
void AppendGeneralNumber(std::string& out, double number, char delimiter) {
  const size_t start = out.size();
  tabulix::AppendGeneralNumberText(out, number);
  if (!NeedsQuotes(std::string_view(out).substr(start), delimiter)) return;
  const std::string text = out.substr(start);
  out.resize(start);
  AppendDelimitedField(out, text, delimiter);
}

void AppendNumberOrDate(std::string& out, double number, bool isDate, bool dates1904, char delimiter) {
  if (isDate && AppendIsoDateTime(out, number, dates1904)) return;
  AppendGeneralNumber(out, number, delimiter);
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

// The lines of the cells of one stored row. Each line is built in a small buffer and appended at once:
// sheets hold millions of short lines, and pieces appended one by one would cost more than the values.
void DumpJsonlRow(const tabulix::TStoredRow& cells, int row, std::string& out, TCellValue& value) {
  static constexpr std::string_view kNumberValue = ",\"kind\":\"Number\",\"value\":";
  static constexpr std::string_view kStringValue = ",\"kind\":\"StringValue\",\"value\":\"";
  static constexpr size_t kShortText = 96;  // longer texts are appended on their own
  char rowStart[32];                        // {"r":ROW,"c":
  char* rowStartEnd = Put(rowStart, "{\"r\":");
  rowStartEnd = std::to_chars(rowStartEnd, rowStart + sizeof rowStart, row).ptr;
  rowStartEnd = Put(rowStartEnd, ",\"c\":");
  const std::string_view rowPrefix(rowStart, static_cast<size_t>(rowStartEnd - rowStart));

  char line[sizeof rowStart + 8 + kStringValue.size() + kShortText + 3];
  static_assert(sizeof line >= sizeof rowStart + 8 + kNumberValue.size() + kMaxJsonNumberLength + 2);
  const auto appendLine = [&](const char* end) { out.append(line, static_cast<size_t>(end - line)); };
  const int count = cells.Count();
  for (int entry = 0; entry < count; ++entry) {
    const int column = cells.Column(entry);
    double number;
    std::string_view text;
    if (cells.GetNumber(entry, number)) {
      char* p = Put(line, rowPrefix);
      p = std::to_chars(p, p + 8, column).ptr;
      p = Put(p, kNumberValue);
      p = WriteJsonNumber(p, number);
      p = Put(p, "}\n");
      appendLine(p);
    } else if (cells.GetStringView(entry, text)) {
      char* p = Put(line, rowPrefix);
      p = std::to_chars(p, p + 8, column).ptr;
      if (text.size() <= kShortText && !NeedsJsonEscape(text)) {
        p = Put(p, kStringValue);
        p = Put(p, text);
        p = Put(p, "\"}\n");
        appendLine(p);
      } else {
        p = Put(p, kStringValue.substr(0, kStringValue.size() - 1));
        appendLine(p);
        AppendJsonString(out, text);
        out += "}\n";
      }
    } else {
      value.Clear();
      cells.GetValue(entry, value);
      AppendJsonCell(out, rowPrefix, column, value);
    }
  }
}

void DumpDelimitedRow(const tabulix::TStoredRow& cells, std::string& out, TCellValue& value,
                      TDateFormats& dateFormats, bool dates1904, char delimiter) {
  int nextColumn = 1;
  const int count = cells.Count();
  for (int entry = 0; entry < count; ++entry) {
    const int column = cells.Column(entry);
    // Empty fields up to the cell's column.
    for (; nextColumn < column; ++nextColumn)
      if (nextColumn > 1) out += delimiter;
    if (column > 1) out += delimiter;
    nextColumn = column + 1;
    double number;
    std::string_view text;
    if (cells.GetNumber(entry, number)) {
      AppendNumberOrDate(out, number, dateFormats.ShowsDate(cells.XF(entry)), dates1904, delimiter);
    } else if (cells.GetStringView(entry, text)) {
      AppendDelimitedField(out, text, delimiter);
    } else {
      value.Clear();
      cells.GetValue(entry, value);
      AppendDelimitedCell(out, value, dateFormats.ShowsDate(cells.XF(entry)), dates1904, delimiter);
    }
  }
  out += '\n';
}

void DumpSheet(tabulix::TXlsFile& file, int sheet, TDumpFormat format, bool announce, TOutput& output) {
  file.SetActiveSheet(sheet);
  const int rows = file.RowCount();
  std::string& out = output.Buffer();
  if (format == TDumpFormat::Jsonl) {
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
  TCellValue value;
  for (int row = 1; row <= rows; ++row) {
    if (format == TDumpFormat::Jsonl) {
      // Rows without cells print nothing: go to the next stored row at once (a lone cell at the last row
      // of a sheet is not a million steps).
      row = file.NextRowWithCells(row);
      if (row > rows) break;
      DumpJsonlRow(file.StoredRow(row), row, out, value);
    } else {
      DumpDelimitedRow(file.StoredRow(row), out, value, dateFormats, dates1904, delimiter);
    }
    output.MaybeFlush();
  }
}

}  // namespace

int RunDump(const TArguments& args) {
  std::string fileName, sheetArgument;
  TDumpFormat format = TDumpFormat::Jsonl;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--sheet" || arg == "--format") {
      if (i + 1 >= args.size()) throw TUsageError{arg + " needs a value"};
      const std::string& value = args[++i];
      if (arg == "--sheet") {
        sheetArgument = value;
      } else if (value == "jsonl") {
        format = TDumpFormat::Jsonl;
      } else if (value == "csv") {
        format = TDumpFormat::Csv;
      } else if (value == "tsv") {
        format = TDumpFormat::Tsv;
      } else {
        throw TUsageError{"unknown format \"" + value + "\""};
      }
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      throw TUsageError{"unknown option \"" + arg + "\""};
    } else if (fileName.empty()) {
      fileName = arg;
    } else {
      throw TUsageError{"expected one file name"};
    }
  }
  if (fileName.empty()) throw TUsageError{"expected a file name"};

  tabulix::TXlsFile& file = OpenWorkbook(fileName);
  std::vector<int> sheets;
  if (sheetArgument.empty()) {
    for (int sheet = 1; sheet <= file.SheetCount(); ++sheet) sheets.push_back(sheet);
  } else {
    // A sheet's name wins over its number: a sheet may be named "2".
    for (int sheet = 1; sheet <= file.SheetCount() && sheets.empty(); ++sheet)
      if (file.GetSheetName(sheet) == sheetArgument) sheets.push_back(sheet);
    if (sheets.empty() && sheetArgument.find_first_not_of("0123456789") == std::string::npos &&
        sheetArgument.size() < 10) {
      const int number = std::stoi(sheetArgument);
      if (number >= 1 && number <= file.SheetCount()) sheets.push_back(number);
    }
    if (sheets.empty()) throw std::runtime_error("The workbook has no sheet \"" + sheetArgument + "\"");
  }
  TOutput output;
  for (int sheet : sheets) DumpSheet(file, sheet, format, sheets.size() > 1, output);
  output.Flush();
  std::fflush(stdout);
  return 0;
}

}  // namespace xlimport::cli
