/*
 * Works out which SQL type each worksheet column needs and builds the CREATE TABLE statement for
 * it. Evidence goes cell by cell into TColumnKindInference, which starts with every kind possible
 * and strikes out those a value contradicts. The cells come from the active sheet, from a single
 * row-by-row pass, or from the shapes an earlier scan found; number formats decide whether a
 * number is a date, a time or a code. Field names are made from the preview grid's rows, in the
 * same order as PreviewColumns lists the columns, so kinds and names match by index.
 */
#include "TableCreation.h"

#include <cmath>
#include <limits>
#include <unordered_set>

#include "CellConversion.h"
#include "ColumnLetters.h"
#include "NumberFormat.h"
#include "SheetRows.h"
#include "TextDates.h"
#include "Workbook.h"

namespace xlimport {

namespace {

// Built-in number formats that show dates or times, and those of them that show a time alone.
bool IsBuiltInDateFormat(int id) {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}
bool IsBuiltInTimeFormat(int id) {
  return (id >= 18 && id <= 21) || (id >= 45 && id <= 47);
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithIgnoringCase(const std::string& text, size_t at, std::string_view prefix) {
  // The subtraction is unsigned, so at must not exceed text.size(); FormatCodeKind passes an index
  // inside the code.
  if (text.size() - at < prefix.size()) return false;
  for (size_t k = 0; k < prefix.size(); ++k)
    if (Lower(text[at + k]) != Lower(prefix[k])) return false;
  return true;
}

// What a format code shows, from its date and time letters outside quotes, escapes and brackets
// (elapsed-time brackets such as [h] are times). "m" is minutes after an hour or before seconds, else the
// month.
TNumberFormatKind FormatCodeKind(const std::string& code) {
  // One pass over the whole code, all its sections together. Example: "[h]:mm" sets time at the
  // bracket and remembers h, so mm counts as minutes and the result is TimeOnly.
  bool date = false, time = false;
  char previous = 0;  // the last date or time letter, lower case
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"') {
      const size_t close = code.find('"', i + 1);
      // An unclosed quote or bracket makes the whole format Plain, even when date letters came
      // before it.
      if (close == std::string::npos) return TNumberFormatKind::Plain;
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      // The character after these is a literal, a width or a fill character, so a letter there
      // must not count as a date part.
      ++i;
    } else if (c == '[') {
      const size_t close = code.find(']', i + 1);
      if (close == std::string::npos) return TNumberFormatKind::Plain;
      // The 0 stands for empty brackets. Brackets that start with another letter or sign, such as
      // [Red] or [$-409], are skipped whole.
      const char first = close > i + 1 ? Lower(code[i + 1]) : 0;
      if (first == 'h' || first == 'm' || first == 's') {
        time = true;
        previous = first;
      }
      i = close;
    } else if (StartsWithIgnoringCase(code, i, "AM/PM") || StartsWithIgnoringCase(code, i, "A/P")) {
      time = true;
      // Together with the loop's own step this passes the whole marker; otherwise the M of AM/PM
      // would be taken for a month.
      i += StartsWithIgnoringCase(code, i, "AM/PM") ? 4 : 2;
    } else {
      const char letter = Lower(c);
      if (letter == 'y' || letter == 'd') {
        date = true;
      } else if (letter == 'h' || letter == 's') {
        time = true;
      } else if (letter == 'm') {
        while (i + 1 < code.size() && Lower(code[i + 1]) == 'm') ++i;
        // The run of m is used up; now the next letter is sought across separators. In "mm:ss" it
        // is s, so the run is minutes; in "yyyy-mm-dd" the previous letter is y and the next d, so
        // it is a month.
        size_t next = i + 1;
        while (next < code.size() &&
               !((code[next] >= 'a' && code[next] <= 'z') || (code[next] >= 'A' && code[next] <= 'Z')))
          ++next;
        const bool minutes = previous == 'h' || (next < code.size() && Lower(code[next]) == 's');
        (minutes ? time : date) = true;
      } else {
        // Other characters leave previous alone, so the colon in "h:mm" does not separate the m
        // from its hour.
        continue;
      }
      previous = letter;
    }
  }
  // A date part outweighs a time part: "yyyy-mm-dd hh:mm" is Date, and TimeOnly needs a code
  // without any date letter.
  return date ? TNumberFormatKind::Date : time ? TNumberFormatKind::TimeOnly : TNumberFormatKind::Plain;
}

// A time of day: below one day.
bool WithinADay(double serial) {
  // 0.75, which is 18:00, passes; 1.0 and a duration of 1.5 days do not.
  return serial >= 0 && serial < 1;
}

// Bytes outside a-z stay as they are, so UTF-8 sequences remain intact and letters beyond ASCII
// are compared with their case.
std::string AsciiUpper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace

TNumberFormatKind NumberFormatOf(const tabulix::TXlsFile& xls, int xf) {
  const auto& globals = xls.Workbook().Globals;
  // XF gives -1 for a slot without a cell, and a file may name a format beyond the table; both
  // count as Plain.
  if (xf < 0 || static_cast<size_t>(xf) >= globals.CellXF.size()) return TNumberFormatKind::Plain;
  const int id = globals.CellXF[static_cast<size_t>(xf)].Format;
  // A format record in the workbook takes precedence over the built-in meaning of the same id.
  if (const tabulix::TFormatRecord* format = globals.Formats.Find(id))
    return FormatCodeKind(format->FormatCode);
  // The time ids are also in the date list, so they have to be tested first; the other way round
  // TimeOnly would not be reached here.
  return IsBuiltInTimeFormat(id)   ? TNumberFormatKind::TimeOnly
         : IsBuiltInDateFormat(id) ? TNumberFormatKind::Date
                                   : TNumberFormatKind::Plain;
}

bool IsDateFormat(const tabulix::TXlsFile& xls, int xf) {
  return NumberFormatOf(xls, xf) != TNumberFormatKind::Plain;
}

bool IsCodeFormat(const tabulix::TXlsFile& xls, int xf) {
  const auto& globals = xls.Workbook().Globals;
  if (xf < 0 || static_cast<size_t>(xf) >= globals.CellXF.size()) return false;
  const int id = globals.CellXF[static_cast<size_t>(xf)].Format;
  const tabulix::TFormatRecord* format = globals.Formats.Find(id);
  const tabulix::TNumberFormat compiled(format ? std::string_view(format->FormatCode)
                                               : tabulix::BuiltInFormatCode(id));
  return compiled.KeepsLeadingZeros() || compiled.IsTextFormat();
}

void TColumnKindInference::Add(const tabulix::TCellValue& value, TNumberFormatKind format, bool codeFormat) {
  using tabulix::TCellValueType;
  using tabulix::TFormulaValueType;
  // With the text rules on, a string is judged by what it reads as; without them it goes on to
  // AddResult and makes the column Text.
  if (textKinds_ && textKinds_->Enabled && value.IsString()) {
    AddText(value.Text.Value);
    return;
  }
  if (value.Kind != TCellValueType::Formula) {
    AddResult(value.Kind, value.Number, format, codeFormat);
    return;
  }
  // A formula's column holds what the formula gave when the workbook was saved.
  const tabulix::TSingleFormulaValue& result = value.FormulaResult;
  // The cached result is passed on as if the cell held it directly. Errors and empty results add
  // no evidence, so they do not change the kind.
  switch (result.Kind) {
    case TFormulaValueType::Number:
      AddResult(TCellValueType::Number, result.Number, format, codeFormat);
      return;
    case TFormulaValueType::DateTime:
      AddResult(TCellValueType::DateTime, result.Number, format, codeFormat);
      return;
    case TFormulaValueType::Boolean:
      AddResult(TCellValueType::Boolean, result.Number, format, codeFormat);
      return;
    case TFormulaValueType::StringValue:
      AddResult(TCellValueType::StringValue, 0, format, codeFormat);
      return;
    case TFormulaValueType::Empty:
    case TFormulaValueType::Error:
      return;
    default:  // references and the like: sent as text
      AddResult(TCellValueType::StringValue, 0, format, codeFormat);
      return;
  }
}

void TColumnKindInference::AddResult(tabulix::TCellValueType kind, double number, TNumberFormatKind format,
                                     bool codeFormat) {
  // The flags integers_, numbers_, dates_ and times_ start true and are only ever cleared, which
  // makes the result independent of the order of cells.
  switch (kind) {
    case tabulix::TCellValueType::Empty:
    case tabulix::TCellValueType::Error:
      return;
    case tabulix::TCellValueType::Number:
      // A number shown as a date or time rules out the numeric kinds. 0.5 in a time format leaves
      // times_ standing; 1.5 in the same format clears it and the column becomes DateTime.
      if (format != TNumberFormatKind::Plain) {
        numbers_ = integers_ = false;
        codesOnly_ = false;
        if (format != TNumberFormatKind::TimeOnly || !WithinADay(number)) times_ = false;
      } else {
        anyNumber_ = true;
        // A single plain number without a code format ends the chance that the column holds codes.
        codesOnly_ = codesOnly_ && codeFormat;
        dates_ = times_ = false;
        // Whole numbers up to 2^53 are exact in a double and in a 64-bit integer column.
        if (number != std::trunc(number) || std::fabs(number) > 9007199254740992.0) integers_ = false;
      }
      break;
    case tabulix::TCellValueType::DateTime:
      numbers_ = integers_ = false;
      codesOnly_ = false;
      if (!WithinADay(number)) times_ = false;
      break;
    // Booleans leave the numeric flags alone: a column of nothing but booleans becomes Integer,
    // and one that also has 0.5 becomes Float. They do not set anyNumber_, so on their own they do
    // not count as codes.
    case tabulix::TCellValueType::Boolean:
      dates_ = times_ = false;
      break;
    default:
      text_ = true;
      return;
  }
  any_ = true;
  // No kind but Text is left once both are struck out. A plain 5 clears dates_, a later date
  // clears numbers_, and the column is Text for good.
  if (!numbers_ && !dates_) text_ = true;
}

void TColumnKindInference::AddText(const std::string& text) {
  const std::string_view trimmed = TrimControls(text);
  if (trimmed.empty()) return;  // an empty field: NULL in a typed column
  times_ = false;  // a text's date or time goes into a date-time column
  long long whole = 0;
  double number = 0;
  // The order of the tests matters: digits that would also fit a date pattern count as a whole
  // number. One outside the 64-bit range fails here and goes on to the later tests.
  if (ParseInteger(trimmed, whole, std::numeric_limits<long long>::min(),
                   std::numeric_limits<long long>::max())) {
    dates_ = false;
  } else if (ParseTextDate(trimmed, textKinds_->DatePatterns, number)) {
    numbers_ = integers_ = false;
  } else if (ParseFloat(trimmed, number)) {
    dates_ = integers_ = false;
  } else {
    text_ = true;
    return;
  }
  any_ = true;
  if (!numbers_ && !dates_) text_ = true;
}

TColumnKind TColumnKindInference::Kind() const {
  // Text comes first because it overrides the rest. The narrower kinds are asked before the wider
  // ones: whenever numbers_ is cleared so is integers_, and whenever dates_ is cleared so is
  // times_.
  if (text_ || !any_ || (anyNumber_ && codesOnly_)) return TColumnKind::Text;
  if (integers_) return TColumnKind::Integer;
  if (numbers_) return TColumnKind::Float;
  return times_ ? TColumnKind::Time : TColumnKind::DateTime;
}

namespace {
// What the cell's format shows, for the cells whose kind depends on it.
TNumberFormatKind FormatOfCell(const tabulix::TXlsFile& xls, const tabulix::TCellValue& value, int xf) {
  // Date-time cells and results are recognised by their own kind, so their format is not looked up
  // and Plain is passed for them.
  const bool numeric = value.Kind == tabulix::TCellValueType::Number ||
                       (value.Kind == tabulix::TCellValueType::Formula &&
                        value.FormulaResult.Kind == tabulix::TFormulaValueType::Number);
  return numeric ? NumberFormatOf(xls, xf) : TNumberFormatKind::Plain;
}

// Whether each cell format is a code format, worked out once per cell format.
class TCodeFormats {
 public:
  TCodeFormats(const tabulix::TXlsFile& xls, bool wanted) : xls_(xls), wanted_(wanted) {}
  bool Of(const tabulix::TCellValue& value, int xf) {
    // Formula cells give false even when their result is a number, so one numeric formula result
    // in a plain format keeps the column from being codes.
    if (!wanted_ || value.Kind != tabulix::TCellValueType::Number || xf < 0) return false;
    const auto index = static_cast<size_t>(xf);
    // -1 marks a format not yet worked out. The list grows to the highest index asked for, and
    // IsCodeFormat, which compiles the format, runs once for each.
    if (index >= known_.size()) known_.resize(index + 1, -1);
    if (known_[index] < 0) known_[index] = IsCodeFormat(xls_, xf) ? 1 : 0;
    return known_[index] == 1;
  }

 private:
  const tabulix::TXlsFile& xls_;
  bool wanted_;
  std::vector<int8_t> known_;
};

}  // namespace

TColumnKind InferColumnKind(const tabulix::TXlsFile& xls, int column, int firstRow, int lastRow,
                            bool codesAsText, const TTextCellKinds* text) {
  TColumnKindInference inference(text);
  TCodeFormats codes(xls, codesAsText);
  // Stops at the first cell that settles the column as Text, as later cells cannot change that. An
  // empty range yields Text.
  for (int row = firstRow; row <= lastRow && !inference.Settled(); ++row) {
    int xf = -1;
    const tabulix::TCellValue value = xls.GetCellValue(row, column, xf);
    inference.Add(value, FormatOfCell(xls, value, xf), codes.Of(value, xf));
  }
  return inference.Kind();
}

std::vector<TColumnKind> ReadColumnKinds(tabulix::TXlsFile& xls, int sheet, const std::vector<int>& columns,
                                         int firstRow, int endRow, bool codesAsText,
                                         const TTextCellKinds* text) {
  // Slot n of the reader belongs to columns[n] and to kinds_[n], so the result has the order of
  // the columns passed in.
  class TKindReader final : public TSheetRowReader {
   public:
    TKindReader(const tabulix::TXlsFile& xls, const std::vector<int>& columns, int endRow, bool codesAsText,
                const TTextCellKinds* text)
        : TSheetRowReader(columns),
          xls_(xls),
          endRow_(endRow),
          kinds_(columns.size(), TColumnKindInference(text)),
          codes_(xls, codesAsText) {}
    std::vector<TColumnKind> Kinds() const {
      std::vector<TColumnKind> kinds;
      for (const TColumnKindInference& kind : kinds_) kinds.push_back(kind.Kind());
      return kinds;
    }

   private:
    // The base class completes the previous row before asking this, so stopping at the first row
    // past endRow_ still counts the last wanted row.
    bool CellRowStarts(int row) override { return endRow_ <= 0 || row <= endRow_; }
    bool RowComplete(int) override {
      // Slots without a cell in this row give the empty value and xf -1.
      for (size_t slot = 0; slot < kinds_.size(); ++slot) {
        const tabulix::TCellValue& value = Value(static_cast<int>(slot));
        const int xf = XF(static_cast<int>(slot));
        kinds_[slot].Add(value, FormatOfCell(xls_, value, xf), codes_.Of(value, xf));
      }
      return true;
    }
    const tabulix::TXlsFile& xls_;
    int endRow_;
    std::vector<TColumnKindInference> kinds_;
    TCodeFormats codes_;
  } reader(xls, columns, endRow, codesAsText, text);
  // A failure inside a handler is thrown from Read, so no kinds are returned from a broken pass;
  // stopping at endRow returns normally.
  reader.Read(xls, sheet, firstRow);
  return reader.Kinds();
}

std::optional<std::vector<TColumnKind>> ColumnKindsOfShapes(const tabulix::TXlsFile& xls,
                                                            const tabulix::TSheetCellShapes& shapes,
                                                            const std::vector<int>& columns,
                                                            bool codesAsText) {
  std::vector<TColumnKind> kinds;
  // Used for columns beyond those the scan found; without any evidence they come out as Text.
  const tabulix::TColumnCellShapes none;
  for (int column : columns) {
    const auto index = static_cast<size_t>(column - 1);
    const tabulix::TColumnCellShapes& found = index < shapes.Columns.size() ? shapes.Columns[index] : none;
    // The inference depends neither on the order of the cells nor on how often a kind comes: one value of
    // each kind met gives the kind of the whole column.
    TColumnKindInference inference;
    if (found.Text) inference.Add(tabulix::TCellValue::MakeString(std::string()), TNumberFormatKind::Plain);
    if (found.Boolean) inference.Add(tabulix::TCellValue::MakeBoolean(true), TNumberFormatKind::Plain);
    for (const tabulix::TColumnCellShapes::TNumbers& numbers : found.Numbers) {
      const TNumberFormatKind format = NumberFormatOf(xls, numbers.XF);
      // Whether such numbers are times of day depends on their values, which the scan does not keep.
      if (format == TNumberFormatKind::TimeOnly) return std::nullopt;
      const bool codeFormat = codesAsText && IsCodeFormat(xls, numbers.XF);
      // 1.0 passes the whole-number test in AddResult and 0.5 fails it, so a plainly formatted
      // column with both becomes Float.
      if (numbers.Whole) inference.Add(tabulix::TCellValue::MakeNumber(1.0), format, codeFormat);
      if (numbers.Other) inference.Add(tabulix::TCellValue::MakeNumber(0.5), format, codeFormat);
    }
    kinds.push_back(inference.Kind());
  }
  return kinds;
}

std::vector<int> PreviewColumns(const TStringGrid& sgExcel) {
  // Row 0 is the header, so the list starts at row 1. Column 0 of the grid holds the column
  // letters, and the added 1 turns their index into a 1-based column.
  std::vector<int> columns;
  for (int r = 1; r < sgExcel.RowCount(); ++r)
    columns.push_back(ColumnLettersToIndex(sgExcel.Cell(0, r)) + 1);
  return columns;
}

namespace {

// The longest identifier a provider takes, and whether it counts bytes or characters; 0: no limit.
struct TIdentifierLimit {
  size_t Length = 0;
  bool Bytes = false;
};

TIdentifierLimit IdentifierLimit(const std::string& provider) {
  if (provider == "MySQL") return {64, false};
  if (provider == "PostgreSQL") return {63, true};
  if (provider == "SQL Server") return {128, false};
  if (provider == "Oracle") return {128, true};
  // Other providers, SQLite among them, get names of full length.
  return {};
}

bool ContinuationByte(char c) {
  // In UTF-8 the bytes after the first of a character have the form 10xxxxxx.
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// name cut at a character boundary so that it and suffix fit within the limit.
std::string WithSuffixWithin(const std::string& name, const std::string& suffix, TIdentifierLimit limit) {
  if (limit.Length == 0) return name + suffix;
  // The suffix is kept whole and the name gives way. With PostgreSQL's 63 bytes and "_2", 61
  // remain: a name of 40 two-byte letters keeps 30 of them, since the 31st needs two bytes and one
  // is left.
  size_t room = limit.Length > suffix.size() ? limit.Length - suffix.size() : 0;
  size_t end = 0;
  while (end < name.size() && room > 0) {
    size_t next = end + 1;
    while (next < name.size() && ContinuationByte(name[next])) ++next;
    // A character costs its bytes or just 1, depending on how the provider counts.
    const size_t units = limit.Bytes ? next - end : 1;
    if (units > room) break;
    room -= units;
    end = next;
  }
  return name.substr(0, end) + suffix;
}

// Control characters (NUL included) become spaces; blanks at both ends go.
std::string CleanHeaderText(const std::string& text) {
  // Controls are replaced before trimming, so a line break inside a header becomes a space.
  std::string clean = text;
  for (char& c : clean)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return std::string(TrimControls(clean));
}

}  // namespace

std::vector<std::string> FieldNamesFromHeader(const TStringGrid& sgExcel, const std::string& provider) {
  const TIdentifierLimit limit = IdentifierLimit(provider);
  std::vector<std::string> names;
  std::unordered_set<std::string> taken;
  for (int r = 1; r < sgExcel.RowCount(); ++r) {
    std::string base = CleanHeaderText(sgExcel.Cell(1, r));
    if (base.empty()) base = "Column_" + sgExcel.Cell(0, r);
    std::string name = WithSuffixWithin(base, "", limit);
    // Names are compared after cutting, so long headers that differ only past the limit are told
    // apart too. Each try starts again from base, which keeps suffixes from piling up: "Name",
    // "name", "NAME" become "Name", "name_2", "NAME_3".
    for (int n = 2; taken.count(AsciiUpper(name)); ++n) {
      std::string suffix = "_";
      suffix += std::to_string(n);
      name = WithSuffixWithin(base, suffix, limit);
    }
    taken.insert(AsciiUpper(name));
    names.push_back(std::move(name));
  }
  return names;
}

std::string SqlTypeName(TColumnKind kind, const std::string& provider) {
  const bool mysql = provider == "MySQL", pg = provider == "PostgreSQL", sqlite = provider == "SQLite";
  const bool mssql = provider == "SQL Server";
  switch (kind) {
    case TColumnKind::Integer:
      // SQLite stores any whole number in 64 bits, but an INTEGER column is bound as a 32-bit field; BIGINT
      // has the same storage and is bound as 64-bit.
      return provider == "Oracle" ? "NUMBER(19)" : "BIGINT";
    case TColumnKind::Float:
      // The last choice in these chains is Oracle's type, which a provider name not listed here
      // gets as well.
      return mysql ? "DOUBLE" : pg ? "DOUBLE PRECISION" : sqlite ? "REAL" : mssql ? "FLOAT" : "BINARY_DOUBLE";
    case TColumnKind::DateTime:
      return mysql || sqlite ? "DATETIME" : pg ? "TIMESTAMP" : mssql ? "DATETIME2" : "TIMESTAMP";
    case TColumnKind::Time:
      // Oracle has no type for a time of day alone. SQLite keeps the text HH:MM:SS.
      return provider == "Oracle" ? "TIMESTAMP" : "TIME";
    case TColumnKind::Text:
      break;
  }
  return mysql || pg || sqlite ? "TEXT" : mssql ? "NVARCHAR(MAX)" : "NCLOB";
}

std::string CreateTableStatement(const std::vector<TColumnKind>& kinds, const TStringGrid& sgExcel,
                                 const data::TUniConnection& db, const std::string& provider,
                                 const std::string& table) {
  // names[i] and kinds[i] describe the same preview row, provided kinds was worked out for the
  // columns of PreviewColumns.
  const std::vector<std::string> names = FieldNamesFromHeader(sgExcel, provider);
  // The table name goes in as given, so it must already have the form the provider's SQL takes;
  // the column names are quoted below.
  std::string sql = "CREATE TABLE " + table + " (";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) sql += ", ";
    // A column without an inferred kind falls back to Text.
    sql += db.QuoteIdentifier(names[i]) + " " +
           SqlTypeName(i < kinds.size() ? kinds[i] : TColumnKind::Text, provider);
  }
  return sql + ")";
}

}  // namespace xlimport
