#include "TableCreation.h"

#include <cmath>
#include <unordered_set>

#include "CellConversion.h"
#include "ColumnLetters.h"
#include "NumberFormat.h"
#include "SheetRows.h"
#include "Workbook.h"

namespace xlimport {

namespace {

// Built-in number formats that show dates or times.
bool IsBuiltInDateFormat(int id) {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

// A format code shows a date or time when a date or time letter stands outside quotes, escapes and brackets
// (elapsed-time brackets such as [h] count).
bool FormatCodeShowsDate(const std::string& code) {
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"') {
      const size_t close = code.find('"', i + 1);
      if (close == std::string::npos) return false;
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (c == '[') {
      const size_t close = code.find(']', i + 1);
      if (close == std::string::npos) return false;
      const std::string inner = code.substr(i + 1, close - i - 1);
      if (!inner.empty() && (inner[0] == 'h' || inner[0] == 'H' || inner[0] == 'm' || inner[0] == 'M' ||
                             inner[0] == 's' || inner[0] == 'S'))
        return true;
      i = close;
    } else {
      switch (c) {
        case 'y':
        case 'Y':
        case 'd':
        case 'D':
        case 'm':
        case 'M':
        case 'h':
        case 'H':
        case 's':
        case 'S':
          return true;
        default:
          break;
      }
    }
  }
  return false;
}

std::string AsciiUpper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace

bool IsDateFormat(const tabulix::TXlsFile& xls, int xf) {
  const auto& globals = xls.Workbook().Globals;
  if (xf < 0 || static_cast<size_t>(xf) >= globals.CellXF.size()) return false;
  const int id = globals.CellXF[static_cast<size_t>(xf)].Format;
  if (const tabulix::TFormatRecord* format = globals.Formats.Find(id))
    return FormatCodeShowsDate(format->FormatCode);
  return IsBuiltInDateFormat(id);
}

bool IsCodeFormat(const tabulix::TXlsFile& xls, int xf) {
  const auto& globals = xls.Workbook().Globals;
  if (xf < 0 || static_cast<size_t>(xf) >= globals.CellXF.size()) return false;
  const int id = globals.CellXF[static_cast<size_t>(xf)].Format;
  const tabulix::TFormatRecord* format = globals.Formats.Find(id);
  const tabulix::TNumberFormat compiled(format ? std::string_view(format->FormatCode) : tabulix::BuiltInFormatCode(id));
  return compiled.KeepsLeadingZeros() || compiled.IsTextFormat();
}

void TColumnKindInference::Add(const tabulix::TCellValue& value, bool dateFormat, bool codeFormat) {
  switch (value.Kind) {
    case tabulix::TCellValueType::Empty:
    case tabulix::TCellValueType::Error:
      return;
    case tabulix::TCellValueType::Number:
      if (dateFormat) {
        numbers_ = integers_ = false;
        codesOnly_ = false;
      } else {
        anyNumber_ = true;
        codesOnly_ = codesOnly_ && codeFormat;
        dates_ = false;
        // Whole numbers up to 2^53 are exact in a double and in a 64-bit integer column.
        if (value.Number != std::trunc(value.Number) || std::fabs(value.Number) > 9007199254740992.0)
          integers_ = false;
      }
      break;
    case tabulix::TCellValueType::DateTime:
      numbers_ = integers_ = false;
      codesOnly_ = false;
      break;
    case tabulix::TCellValueType::Boolean:
      dates_ = false;
      break;
    default:
      text_ = true;
      return;
  }
  any_ = true;
  if (!numbers_ && !dates_) text_ = true;
}

TColumnKind TColumnKindInference::Kind() const {
  if (text_ || !any_ || (anyNumber_ && codesOnly_)) return TColumnKind::Text;
  if (integers_) return TColumnKind::Integer;
  if (numbers_) return TColumnKind::Float;
  return TColumnKind::DateTime;
}

// Whether each cell format is a code format, worked out once per cell format.
class TCodeFormats {
 public:
  TCodeFormats(const tabulix::TXlsFile& xls, bool wanted) : xls_(xls), wanted_(wanted) {}
  bool Of(const tabulix::TCellValue& value, int xf) {
    if (!wanted_ || value.Kind != tabulix::TCellValueType::Number || xf < 0) return false;
    const auto index = static_cast<size_t>(xf);
    if (index >= known_.size()) known_.resize(index + 1, -1);
    if (known_[index] < 0) known_[index] = IsCodeFormat(xls_, xf) ? 1 : 0;
    return known_[index] == 1;
  }

 private:
  const tabulix::TXlsFile& xls_;
  bool wanted_;
  std::vector<int8_t> known_;
};

TColumnKind InferColumnKind(const tabulix::TXlsFile& xls, int column, int firstRow, int lastRow,
                            bool codesAsText) {
  TColumnKindInference inference;
  TCodeFormats codes(xls, codesAsText);
  for (int row = firstRow; row <= lastRow && !inference.Settled(); ++row) {
    int xf = -1;
    const tabulix::TCellValue value = xls.GetCellValue(row, column, xf);
    inference.Add(value, value.Kind == tabulix::TCellValueType::Number && IsDateFormat(xls, xf),
                  codes.Of(value, xf));
  }
  return inference.Kind();
}

std::vector<TColumnKind> ReadColumnKinds(tabulix::TXlsFile& xls, int sheet, const std::vector<int>& columns,
                                         int firstRow, int endRow, bool codesAsText) {
  class TKindReader final : public TSheetRowReader {
   public:
    TKindReader(const tabulix::TXlsFile& xls, const std::vector<int>& columns, int endRow, bool codesAsText)
        : TSheetRowReader(columns), xls_(xls), endRow_(endRow), kinds_(columns.size()), codes_(xls, codesAsText) {}
    std::vector<TColumnKind> Kinds() const {
      std::vector<TColumnKind> kinds;
      for (const TColumnKindInference& kind : kinds_) kinds.push_back(kind.Kind());
      return kinds;
    }

   private:
    bool CellRowStarts(int row) override { return endRow_ <= 0 || row <= endRow_; }
    bool RowComplete(int) override {
      for (size_t slot = 0; slot < kinds_.size(); ++slot) {
        const tabulix::TCellValue& value = Value(static_cast<int>(slot));
        const int xf = XF(static_cast<int>(slot));
        kinds_[slot].Add(value, value.Kind == tabulix::TCellValueType::Number && IsDateFormat(xls_, xf),
                         codes_.Of(value, xf));
      }
      return true;
    }
    const tabulix::TXlsFile& xls_;
    int endRow_;
    std::vector<TColumnKindInference> kinds_;
    TCodeFormats codes_;
  } reader(xls, columns, endRow, codesAsText);
  reader.Read(xls, sheet, firstRow);
  return reader.Kinds();
}

std::vector<TColumnKind> ColumnKindsOfShapes(const tabulix::TXlsFile& xls,
                                             const tabulix::TSheetCellShapes& shapes,
                                             const std::vector<int>& columns, bool codesAsText) {
  std::vector<TColumnKind> kinds;
  const tabulix::TColumnCellShapes none;
  for (int column : columns) {
    const auto index = static_cast<size_t>(column - 1);
    const tabulix::TColumnCellShapes& found = index < shapes.Columns.size() ? shapes.Columns[index] : none;
    // The inference depends neither on the order of the cells nor on how often a kind comes: one value of
    // each kind met gives the kind of the whole column.
    TColumnKindInference inference;
    if (found.Text) inference.Add(tabulix::TCellValue::MakeString(std::string()), false);
    if (found.Boolean) inference.Add(tabulix::TCellValue::MakeBoolean(true), false);
    for (const tabulix::TColumnCellShapes::TNumbers& numbers : found.Numbers) {
      const bool dateFormat = IsDateFormat(xls, numbers.XF);
      const bool codeFormat = codesAsText && IsCodeFormat(xls, numbers.XF);
      if (numbers.Whole) inference.Add(tabulix::TCellValue::MakeNumber(1.0), dateFormat, codeFormat);
      if (numbers.Other) inference.Add(tabulix::TCellValue::MakeNumber(0.5), dateFormat, codeFormat);
    }
    kinds.push_back(inference.Kind());
  }
  return kinds;
}

std::vector<int> PreviewColumns(const TStringGrid& sgExcel) {
  std::vector<int> columns;
  for (int r = 1; r < sgExcel.RowCount(); ++r)
    columns.push_back(ColumnLettersToIndex(sgExcel.Cell(0, r)) + 1);
  return columns;
}

std::vector<std::string> FieldNamesFromHeader(const TStringGrid& sgExcel) {
  std::vector<std::string> names;
  std::unordered_set<std::string> taken;
  for (int r = 1; r < sgExcel.RowCount(); ++r) {
    std::string base(TrimControls(sgExcel.Cell(1, r)));
    if (base.empty()) base = "Column_" + sgExcel.Cell(0, r);
    std::string name = base;
    for (int n = 2; taken.count(AsciiUpper(name)); ++n) name = base + "_" + std::to_string(n);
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
      return mysql ? "DOUBLE" : pg ? "DOUBLE PRECISION" : sqlite ? "REAL" : mssql ? "FLOAT" : "BINARY_DOUBLE";
    case TColumnKind::DateTime:
      return mysql || sqlite ? "DATETIME" : pg ? "TIMESTAMP" : mssql ? "DATETIME2" : "TIMESTAMP";
    case TColumnKind::Text:
      break;
  }
  return mysql || pg || sqlite ? "TEXT" : mssql ? "NVARCHAR(MAX)" : "NCLOB";
}

std::string CreateTableStatement(const std::vector<TColumnKind>& kinds, const TStringGrid& sgExcel,
                                 const data::TUniConnection& db, const std::string& provider,
                                 const std::string& table) {
  const std::vector<std::string> names = FieldNamesFromHeader(sgExcel);
  std::string sql = "CREATE TABLE " + table + " (";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) sql += ", ";
    sql += db.QuoteIdentifier(names[i]) + " " +
           SqlTypeName(i < kinds.size() ? kinds[i] : TColumnKind::Text, provider);
  }
  return sql + ")";
}

}  // namespace xlimport
