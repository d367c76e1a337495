// Sheet parts: the root element decides the sheet kind; "sheetData" fills the cell store row by row. This is
// the hot path of reading a package: cells are dispatched by their one-character element names, attribute
// texts are converted in place with std::from_chars, and numbers that fit the RK encoding are stored inline.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include "CellReference.h"
#include "CellSink.h"
#include "CellValue.h"
#include "Exceptions.h"
#include "FormulaTextParser.h"
#include "PackageReader.h"
#include "XlsxPlainCell.h"
#include "XlsxRecordLoader.h"
#include "XlsxRowSkip.h"
#include "XlsxWalk.h"
#include "XmlConvert.h"

namespace tabulix {

namespace {

constexpr uint8_t kPtgExp = 0x01;
constexpr uint8_t kPtgTbl = 0x02;
// An array formula or data table larger than this is refused: every cell of its range gets a record.
constexpr int64_t kMaxFormulaRangeCells = int64_t{1} << 20;

// Plain decimals ("-12", "0.25", "0.3333333333333333") are most values in sheets. With at most 19 digits
// forming a whole number of at most 2^53, both it and the power of ten for the digits after the point are
// exact doubles, and one correctly rounded division gives the double nearest to the text: what the general
// conversion gives, without it.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                   1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19};

// The number of a decimal the plain-cell scan met, when the exact division gives it.
bool ExactDecimal(const TPlainDecimal& decimal, double& value) {
  if (!decimal.Valid || decimal.Digits > (uint64_t{1} << 53)) return false;
  value = static_cast<double>(decimal.Digits);
  if (decimal.FractionDigits != 0)
    value /= kPowersOfTen[decimal.FractionDigits];  // whole numbers: no division
  if (decimal.Negative) value = -value;
  return true;
}

// A decimal that is a whole number, not negative, of at most 32 bits: an index as ParseIndexText reads it.
bool IndexDecimal(const TPlainDecimal& decimal, int64_t& index) {
  if (!decimal.Valid || decimal.Negative || decimal.FractionDigits != 0 || decimal.Digits > 0xFFFFFFFFu)
    return false;
  index = static_cast<int64_t>(decimal.Digits);
  return true;
}

// Whether text is a plain decimal (XlsxPlainCell.h) that a double holds exactly; value is then that number.
bool PlainDecimalValue(std::string_view text, double& value) {
  TPlainDecimal decimal;
  const char* const end = text.data() + text.size();
  return ReadPlainDecimal(text.data(), end, decimal) == end && ExactDecimal(decimal, value);
}

double ParseNumberText(std::string_view text) {
  double value = 0;
  if (PlainDecimalValue(text, value)) return value;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec == std::errc() && result.ptr == text.data() + text.size()) return value;
  return ParseDouble(TrimXmlSpace(text));  // other invariant forms, or the conversion error
}

// A row height: ParseDouble's number, for a plain decimal without the general conversion.
double ParseHeightText(std::string_view text) {
  if (double value; PlainDecimalValue(text, value)) return value;
  return ParseDouble(text);
}

int64_t ParseIndexText(std::string_view text) {
  // Indexes of strings and styles: a few digits, read without the general conversion.
  if (!text.empty() && text.size() <= 9) {
    int64_t digits = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) digits = digits * 10 + (text[i] - '0');
    if (i == text.size()) return digits;
  }
  int64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec == std::errc() && result.ptr == text.data() + text.size()) return value;
  return ParseInt64(TrimXmlSpace(text));
}

bool ParseBoolText(std::string_view text) {
  if (text == "1" || text == "true" || text == "on") return true;
  if (text == "0" || text == "false" || text == "off") return false;
  throw CoreError(coreerr::kInvalidCellValue, text);
}

int ParseErrorText(std::string_view text) {
  struct TError {
    std::string_view Text;
    int Code;
  };
  static constexpr TError kErrors[] = {
      {"#NULL!", 0}, {"#DIV/0!", 7},        {"#VALUE!", 15}, {"#REF!", 23},   {"#NAME?", 29}, {"#NUM!", 36},
      {"#N/A", 42},  {"#GETTING_DATA", 43}, {"#CALC!", 48},  {"#SPILL!", 49}, {"#FIELD!", 50}};
  for (const TError& error : kErrors)
    if (error.Text == text) return error.Code;
  throw CoreError(coreerr::kInvalidErrorCode, text);
}

int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// ISO 8601 date, time or date-time ("2021-05-08", "12:00:00", "2021-05-08T10:30:00.5Z") as a serial in the
// workbook's date system.
double ParseIsoDate(std::string_view text, bool dates1904) {
  auto fail = [text]() -> double {
    throw std::runtime_error("\"" + QuoteFileText(text) + "\" is not a valid date value.");
  };
  size_t i = 0;
  auto number = [&](size_t minDigits, size_t maxDigits, int64_t& out) {
    const size_t start = i;
    out = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < maxDigits)
      out = out * 10 + (text[i++] - '0');
    if (i - start < minDigits) fail();
  };
  double days = 0;
  bool hasDate = false;
  if (text.find('-') != std::string_view::npos) {
    hasDate = true;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t year = 0, month = 0, day = 0;
    number(4, 6, year);
    if (negative) year = -year;
    if (i >= text.size() || text[i++] != '-') fail();
    number(2, 2, month);
    if (i >= text.size() || text[i++] != '-') fail();
    number(2, 2, day);
    if (month < 1 || month > 12 || day < 1 || day > 31) fail();
    if (year < 100 || year > 9999) throw CoreError(coreerr::kNotOnRange, "Date");
    days = static_cast<double>(DaysFromCivil(year, static_cast<int>(month), static_cast<int>(day)) -
                               DaysFromCivil(1899, 12, 30));
    if (i < text.size() && (text[i] == 'T' || text[i] == ' ')) ++i;
  }
  double fraction = 0;
  if (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    int64_t hour = 0, minute = 0;
    double second = 0;
    number(1, 2, hour);
    if (i >= text.size() || text[i++] != ':') fail();
    number(2, 2, minute);
    if (i < text.size() && text[i] == ':') {
      ++i;
      const size_t start = i;
      while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) ++i;
      const auto result = std::from_chars(text.data() + start, text.data() + i, second);
      if (result.ec != std::errc()) fail();
    }
    if (hour > 24 || minute > 59 || second >= 61) fail();
    fraction = (static_cast<double>(hour) * 3600 + static_cast<double>(minute) * 60 + second) / 86400.0;
  }
  // A zone suffix is accepted and not applied: cell dates are local by nature.
  if (i < text.size() && text[i] == 'Z') ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    ++i;
    while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == ':')) ++i;
  }
  if (i != text.size() || (!hasDate && fraction == 0 && text.empty())) fail();
  if (!hasDate) return fraction;
  double serial = days + fraction;
  if (dates1904) return serial - 1462;
  if (days > 1 && days < 60) serial -= 1;
  return serial;
}

// "A1" or "A1:C3" on this sheet: error 160 for a corner that is no reference of the grid, 4 for corners out
// of order.
TCellRange ParseRangeOnSheet(std::string_view text) {
  auto corner = [text](std::string_view part, int& row, int& column) {
    if (!ParseCellReference(part, MaxRowIndex(), MaxColumnIndex(), row, column))
      throw XlsError(xlserr::kInvalidCellReference, ShortPrefix(text));
  };
  TCellRange range;
  const size_t colon = text.find(':');
  corner(text.substr(0, colon), range.FirstRow, range.FirstColumn);
  if (colon == std::string_view::npos) {
    range.LastRow = range.FirstRow;
    range.LastColumn = range.FirstColumn;
  } else {
    corner(text.substr(colon + 1), range.LastRow, range.LastColumn);
  }
  if (range.LastRow < range.FirstRow || range.LastColumn < range.FirstColumn)
    throw XlsError(xlserr::kFileInvalid);
  return range;
}

struct TSharedFormula {
  TParsedTokenListPtr Tokens;
  int Row = 0;
  int Column = 0;
};

enum class TValueType : uint8_t { Number, Boolean, Date, Error, SharedString, InlineString, String };

TValueType ValueTypeOf(std::string_view t) {
  if (t.empty()) return TValueType::Number;
  switch (t[0]) {
    case 'b':
      if (t.size() == 1) return TValueType::Boolean;
      break;
    case 'd':
      if (t.size() == 1) return TValueType::Date;
      break;
    case 'e':
      if (t.size() == 1) return TValueType::Error;
      break;
    case 's':
      if (t.size() == 1) return TValueType::SharedString;
      if (t == "str") return TValueType::String;
      break;
    case 'i':
      if (t == "inlineStr") return TValueType::InlineString;
      break;
    default:
      break;
  }
  return TValueType::Number;
}

// The column a cell's "r" names: kNoColumn when it names none (absent, or a column number that one writer
// puts there: the column after the one before), kBadReference when it is no cell of the grid.
constexpr int16_t kNoColumn = -1, kBadReference = -2;
int16_t ReferencedColumn(std::string_view reference) {
  int row = 0, column = 0;
  if (reference.empty()) return kNoColumn;
  if (ParseCellReference(reference, MaxRowIndex(), MaxColumnIndex(), row, column))
    return static_cast<int16_t>(column);
  return IsColumnNumberReference(reference) ? kNoColumn : kBadReference;
}

// A plain cell as the read-ahead thread notes it: its texts as places in its row, and what the scan read
// of its numbers. 40 bytes where a TPlainCell takes 100: the notes go from one core to the other.
struct TNotedCell {
  enum : uint8_t { kEmpty = 1, kNegative = 2, kTextValid = 4, kStyleIsIndex = 8 };
  uint64_t Digits = 0;  // of the text's decimal; an inline string's hash (TSST::HashOf without runs)
  uint32_t ReferenceAt = 0, StyleAt = 0, TextAt = 0, TextLength = 0;
  uint32_t StyleIndex = 0;  // the style as IndexDecimal reads it, when kStyleIsIndex
  uint16_t StyleLength = 0;
  uint8_t ReferenceLength = 0;
  uint8_t Type = 0;  // TValueType
  uint8_t FractionDigits = 0;
  uint8_t Flags = 0;
  int16_t Column = kNoColumn;  // ReferencedColumn, read on the read-ahead thread

  // False when a text is too long to be noted.
  bool Note(const TPlainCell& cell, const char* rowStart) {
    static const std::vector<TStoredRun> kNoRuns;
    if (cell.Reference.size() > 0xFF || cell.Style.size() > 0xFFFF) return false;
    const auto at = [rowStart](std::string_view text) {
      return static_cast<uint32_t>(text.data() - rowStart);
    };
    ReferenceAt = cell.Reference.empty() ? 0 : at(cell.Reference);
    ReferenceLength = static_cast<uint8_t>(cell.Reference.size());
    Column = ReferencedColumn(cell.Reference);
    StyleAt = cell.Style.empty() ? 0 : at(cell.Style);
    StyleLength = static_cast<uint16_t>(cell.Style.size());
    int64_t style = 0;
    const bool styleIsIndex = IndexDecimal(cell.StyleDecimal, style);
    StyleIndex = static_cast<uint32_t>(style);
    TextAt = cell.Text.empty() ? 0 : at(cell.Text);
    TextLength = static_cast<uint32_t>(cell.Text.size());
    const TValueType type = ValueTypeOf(cell.Type);
    Type = static_cast<uint8_t>(type);
    FractionDigits = cell.TextDecimal.FractionDigits;
    Flags = (cell.IsEmpty ? kEmpty : 0) | (cell.TextDecimal.Negative ? kNegative : 0) |
            (cell.TextDecimal.Valid ? kTextValid : 0) | (styleIsIndex ? kStyleIsIndex : 0);
    Digits = type == TValueType::InlineString && !cell.IsEmpty ? TSST::HashOf(cell.Text, kNoRuns)
                                                               : cell.TextDecimal.Digits;
    return true;
  }
};

// What a character is to ScanPlainRowTag: part of a name or value, the end of a name, a prefix's colon,
// or a character that sends the tag to the tag reader (in a name; from kNotInValue on, in a value too).
enum : uint8_t { kPlain, kColon, kEquals, kQuote, kNotInName, kNotInValue };
struct TRowTagChars {
  uint8_t kind[256] = {};
  constexpr TRowTagChars() {
    kind[static_cast<unsigned char>(':')] = kColon;
    kind[static_cast<unsigned char>('=')] = kEquals;
    for (char c : {'"', '\''}) kind[static_cast<unsigned char>(c)] = kQuote;
    for (char c : {' ', '\t', '\n', '\r', '/', '>'}) kind[static_cast<unsigned char>(c)] = kNotInName;
    for (char c : {'<', '&', '_'}) kind[static_cast<unsigned char>(c)] = kNotInValue;
  }
};
constexpr TRowTagChars kRowTagChars;

}  // namespace

// The state of one "sheetData" element and the cell being read.
class TSheetDataReader {
 public:
  TSheetDataReader(TOpenXmlReader& reader, TWorkSheet& sheet, ICellSink& cells, TWorkbookGlobals& globals,
                   IFormulaParserNames* names, const TXlsxLoadOptions& options)
      : reader_(reader), sheet_(sheet), cells_(cells), globals_(globals), names_(names), options_(options) {}

  void Read() {
    ElementLoop(reader_, [this] {
      if (reader_.LocalName() == "row")
        ReadRow();
      else
        reader_.SkipElement();
    });
    FlushInlineString();
  }

 private:
  // The attributes of a row element, by local name: the first of each name, whatever its prefix, as
  // GetAttribute finds them; empty when absent.
  enum TRowAttribute {
    kR,
    kCustomFormat,
    kS,
    kHt,
    kOutlineLevel,
    kCollapsed,
    kHidden,
    kCustomHeight,
    kThickTop,
    kThickBot,
    kPh,
    kRowAttributeCount
  };
  static constexpr std::string_view kRowAttributeNames[kRowAttributeCount] = {
      "r",        "customFormat", "s", "ht", "outlineLevel", "collapsed", "hidden", "customHeight",
      "thickTop", "thickBot",     "ph"};
  // Where a row attribute of this local name goes; kRowAttributeCount for other names.
  static int RowAttributeIndex(std::string_view name) {
    // Length and first letter rule out nearly every other name before the whole names are compared.
    int i = 0;
    while (i < kRowAttributeCount && (kRowAttributeNames[i].size() != name.size() ||
                                      kRowAttributeNames[i][0] != name[0] || kRowAttributeNames[i] != name))
      ++i;
    return i;
  }
  // The row attribute whose name, followed by "=", begins chars at `at`; kRowAttributeCount when none does.
  static int KnownRowAttributeAt(std::string_view chars, size_t at) {
    const size_t left = chars.size() - at;
    int i = 0;
    while (i < kRowAttributeCount &&
           (kRowAttributeNames[i].size() >= left || chars[at] != kRowAttributeNames[i][0] ||
            chars[at + kRowAttributeNames[i].size()] != '=' ||
            chars.compare(at, kRowAttributeNames[i].size(), kRowAttributeNames[i]) != 0))
      ++i;
    return i;
  }
  void GetRowAttributes(std::string_view (&values)[kRowAttributeCount]) {
    const auto& kNames = kRowAttributeNames;
    const int count = reader_.AttributeCount();
    if (count > TXmlReader::kInlineAttributes) {  // attributes beyond the inline ones are found by key
      for (int i = 0; i < kRowAttributeCount; ++i) values[i] = reader_.GetAttribute(kNames[i]);
      return;
    }
    bool seen[kRowAttributeCount] = {};
    for (int a = 0; a < count; ++a) {
      const TXmlAttView attribute = reader_.Attribute(a);
      const std::string_view name = attribute.LocalName;
      if (name.empty()) continue;
      const int i = RowAttributeIndex(name);
      if (i == kRowAttributeCount || seen[i]) continue;
      values[i] = attribute.Value;
      seen[i] = true;
    }
  }

  static bool RowFlag(std::string_view value) {
    if (value.empty()) return false;
    if (value == "1" || value == "true" || value == "on") return true;
    if (value == "0" || value == "false" || value == "off") return false;
    throw CoreError(coreerr::kInvalidCellValue, value);
  }

  void ReadRow() {
    std::string_view attributes[kRowAttributeCount];
    GetRowAttributes(attributes);
    StartRow(attributes);
    if (reader_.IsEmptyElement()) {
      reader_.NextTag();
      return;
    }
    if (skipping_ && TrySkipRowContent()) return;
    rowName_.assign(reader_.QualifiedName());
    // Plain cells are read from the raw characters only where they are plainly in the main namespace.
    const bool plain = !skipping_ && rowName_ == "row" && reader_.ElementName() == "row";
    if (plain && ReadPlainCells()) {
      ReadPlainRows();
      reader_.NextTag();
      return;
    }
    if (!reader_.NextTag()) throw XlsError(xlserr::kFileInvalid);
    while (!reader_.IsEndTagOf(rowName_)) {
      if (reader_.SingleCharName() == 'c') {
        if (!ReadCell()) continue;
        if (plain && ReadPlainCells()) {
          ReadPlainRows();
          reader_.NextTag();
          return;
        }
        reader_.NextTag();
      } else {
        reader_.SkipElement();
      }
    }
  }

  // The row number of a row element's attributes, 1-based.
  int32_t RowNumber(const std::string_view (&attributes)[kRowAttributeCount]) const {
    return attributes[kR].empty() ? lastRow_ + 2 : ParseInt32(attributes[kR]);
  }

  // The row number and row record of a row element's attributes.
  void StartRow(const std::string_view (&attributes)[kRowAttributeCount]) {
    StartRow(attributes, RowNumber(attributes));
  }
  // The same, with the row number already read from them.
  void StartRow(const std::string_view (&attributes)[kRowAttributeCount], int32_t number) {
    if (number < 1 || number > MaxRowIndex() + 1) throw XlsError(xlserr::kFileInvalid);
    row_ = number - 1;
    lastRow_ = row_;
    lastColumn_ = -1;
    skipping_ = !cells_.WantsRow(row_);
    // Rows mostly come in runs with the same attributes but their number: the record of the row before is
    // taken again when it was made of the same texts and default height.
    TLastRowRecord& last = lastRowRecord_;
    bool same = last.Valid && last.DefaultHeight == sheet_.DefaultRowHeight;
    for (int i = kR + 1; same && i < kRowAttributeCount; ++i) same = attributes[i] == last.Texts[i];
    if (!same) {
      last.Valid = false;
      last.Record = RowRecordOf(attributes);
      for (int i = kR + 1; i < kRowAttributeCount; ++i) last.Texts[i].assign(attributes[i]);
      last.DefaultHeight = sheet_.DefaultRowHeight;
      last.Valid = true;
    }
    FlushInlineString();
    cells_.SetRowRecord(row_, last.Record);
  }

  // The row record of a row element's attributes.
  TRowRecord RowRecordOf(const std::string_view (&attributes)[kRowAttributeCount]) const {
    const auto intOr = [](std::string_view value, int32_t byDefault) {
      return value.empty() ? byDefault : ParseInt32(value);
    };
    TRowRecord record;
    const bool customFormat = RowFlag(attributes[kCustomFormat]);
    const int style = intOr(attributes[kS], 0);
    const double height =
        attributes[kHt].empty() ? sheet_.DefaultRowHeight / 20.0 : ParseHeightText(attributes[kHt]);
    record.Height = static_cast<int>(std::lround(std::clamp(height * 20, -2e9, 2e9)));
    record.HasFormat = customFormat;
    record.XF = customFormat ? style : 15;
    uint32_t options = static_cast<uint32_t>(intOr(attributes[kOutlineLevel], 0) & 7) | 0x100;
    if (RowFlag(attributes[kCollapsed])) options |= 0x10;
    if (RowFlag(attributes[kHidden])) options |= 0x20;
    if (RowFlag(attributes[kCustomHeight])) options |= 0x40;
    if (customFormat) options |= 0x80;
    if (RowFlag(attributes[kThickTop])) options |= 0x10000000;
    if (RowFlag(attributes[kThickBot])) options |= 0x20000000;
    if (RowFlag(attributes[kPh])) options |= 0x40000000;
    record.Options = options;
    return record;
  }

  // The start tag of a row in the raw characters (chars begin with its "<"), when the tag reader would take
  // it the same way without looking further: the name "row" without a prefix, at most as many attributes
  // as it keeps in place, each name="value" or name='value' with no namespace declaration and no reference
  // or escape in the value. Its length, or 0; the attributes as GetRowAttributes finds them.
  static size_t ScanPlainRowTag(std::string_view chars, std::string_view (&values)[kRowAttributeCount],
                                bool& empty) {
    if (!chars.starts_with("<row")) return 0;
    bool seen[kRowAttributeCount] = {};
    size_t at = 4;
    for (int count = 0;; ++count) {
      const size_t spaceFrom = at;
      while (at < chars.size() && IsXmlSpace(chars[at])) ++at;
      if (at == chars.size()) return 0;
      if (chars[at] == '>' || chars[at] == '/') {
        empty = chars[at] == '/';
        if (empty && (at + 1 == chars.size() || chars[at + 1] != '>')) return 0;
        return at + (empty ? 2 : 1);
      }
      if (at == spaceFrom || count == TXmlReader::kInlineAttributes) return 0;
      const size_t nameStart = at;
      size_t localStart = at;
      // Nearly always one of the names kept, without a prefix: compared whole, not character by character.
      int i = KnownRowAttributeAt(chars, at);
      if (i < kRowAttributeCount) {
        at += kRowAttributeNames[i].size();
      } else {
        for (; at < chars.size() && kRowTagChars.kind[static_cast<unsigned char>(chars[at])] != kEquals;
             ++at) {
          const uint8_t kind = kRowTagChars.kind[static_cast<unsigned char>(chars[at])];
          if (kind == kColon)
            localStart = at + 1;
          else if (kind != kPlain)
            return 0;
        }
        if (at + 1 >= chars.size() || at == localStart) return 0;
        const std::string_view name = chars.substr(nameStart, at - nameStart);
        if (name.starts_with("xmlns") && (name.size() == 5 || name[5] == ':')) return 0;
        i = RowAttributeIndex(chars.substr(localStart, at - localStart));
      }
      if (at + 1 >= chars.size()) return 0;
      const char quote = chars[at + 1];
      if (quote != '"' && quote != '\'') return 0;
      const size_t valueStart = at + 2;
      at = valueStart;
      while (at < chars.size() && chars[at] != quote) {
        if (kRowTagChars.kind[static_cast<unsigned char>(chars[at])] >= kNotInValue) return 0;
        ++at;
      }
      if (at == chars.size()) return 0;
      if (i < kRowAttributeCount && !seen[i]) {
        seen[i] = true;
        values[i] = chars.substr(valueStart, at - valueStart);
      }
      ++at;
    }
  }

  // After a row read from the raw characters, which left the reader after its end tag with no current tag:
  // the rows that follow whole in the buffer, separated by white space, are read from the raw characters
  // too, as long as their start tags (ScanPlainRowTag) and all their cells (XlsxPlainCell.h) are plain and
  // the sink wants them. The default namespace is the main one here, as it was for that row. A row is
  // scanned whole before anything of it is stored, so one that is not taken is left as it was for the
  // general reading. Leaves the reader past the rows taken, with no current tag.
  void ReadPlainRows() {
    const std::string_view chars = reader_.BufferedChars();
    const TPlainRowNotes* notes = CurrentNotes();
    size_t done = 0;
    for (;;) {
      size_t at = done;
      while (at < chars.size() && IsXmlSpace(chars[at])) ++at;
      // A row the read-ahead thread has scanned already: that scan saw the same characters.
      if (const TPlainRowNotes::TRow* row = notes ? notes->RowAt(chars.data() + at, noteCursor_) : nullptr) {
        const int32_t number = RowNumber(row->Attributes);
        if (!WantsPlainRow(number)) break;
        StartRow(row->Attributes, number);
        const TNotedCell* cells = notes->Cells.data() + row->FirstCell;
        for (size_t i = 0; i < row->CellCount; ++i) AddNotedCell(cells[i], row->Start);
        done = at + row->Length;
        continue;
      }
      std::string_view attributes[kRowAttributeCount];
      bool empty = false;
      const size_t tagLength = ScanPlainRowTag(chars.substr(at), attributes, empty);
      if (tagLength == 0) break;
      const int32_t number = RowNumber(attributes);
      if (!WantsPlainRow(number)) break;
      at += tagLength;
      // The slots are kept from row to row: the scan sets every field it hands out, and clearing them in
      // between cost more than reading the cells.
      size_t count = 0;
      if (!ScanPlainRowCells(chars, empty, at, rowCells_, 0, count)) break;
      StartRow(attributes, number);
      for (size_t i = 0; i < count; ++i) AddPlainCell(rowCells_[i]);
      done = at;
    }
    if (done != 0) reader_.SkipBufferedElements(done);
  }

  // Whether a plain row of this number is read from the raw characters: rows the sink does not want are
  // passed over the general way.
  bool WantsPlainRow(int32_t number) {
    return number >= 1 && number <= MaxRowIndex() + 1 && cells_.WantsRow(number - 1);
  }

  // The cells of a row whose plain start tag ends at `at` in chars, up to its end tag, when they all have
  // plain shapes: stored in cells from index first on (count of them) and `at` moved past the end tag.
  // False when the row is not all plain or not whole in chars.
  static bool ScanPlainRowCells(std::string_view chars, bool empty, size_t& at,
                                std::vector<TPlainCell>& cells, size_t first, size_t& count) {
    count = 0;
    if (empty) return true;
    for (;;) {
      while (at < chars.size() && (chars[at] == ' ' || chars[at] == '\n' || chars[at] == '\t')) ++at;
      if (first + count == cells.size()) cells.emplace_back();
      const size_t length = ScanPlainCell(chars.substr(at), cells[first + count]);
      if (length == 0) {
        if (!chars.substr(at).starts_with("</row>")) return false;
        at += 6;
        return true;
      }
      ++count;
      at += length;
    }
  }

  // The plain rows of a piece of the sheet's characters, found on the read-ahead thread. A row is noted
  // where its "<row" begins, so that the main thread uses a note only where it stands at that row itself
  // (a "<row" in a comment or a text is noted too, and never used).
  struct TPlainRowNotes final : TXmlPieceNotes {
    struct TRow {
      const char* Start = nullptr;
      size_t Length = 0;
      size_t FirstCell = 0;
      size_t CellCount = 0;
      std::string_view Attributes[kRowAttributeCount];
    };
    std::vector<TRow> Rows;  // by Start
    std::vector<TNotedCell> Cells;

    // The row noted at start, looked for from cursor on, which moves past the rows before start.
    const TRow* RowAt(const char* start, size_t& cursor) const {
      while (cursor < Rows.size() && Rows[cursor].Start < start) ++cursor;
      return cursor < Rows.size() && Rows[cursor].Start == start ? &Rows[cursor] : nullptr;
    }
  };

  class TPlainRowScanner final : public IXmlPieceScanner {
   public:
    // Pieces end after a row's end tag, so that rows seldom straddle two.
    size_t PieceLength(std::string_view chars) const override {
      const size_t end = chars.rfind("</row>");
      return end == std::string_view::npos ? chars.size() : end + 6;
    }
    void Scan(std::string_view chars, std::unique_ptr<TXmlPieceNotes>& notes) const override {
      if (!notes) notes = std::make_unique<TPlainRowNotes>();
      auto& found = static_cast<TPlainRowNotes&>(*notes);
      found.Rows.clear();
      found.Cells.clear();
      for (size_t at = 0;;) {
        const size_t start = chars.find("<row", at);
        if (start == std::string_view::npos) break;
        // Built in place: a row's note is as big as a few of its cells.
        TPlainRowNotes::TRow& row = found.Rows.emplace_back();
        bool empty = false;
        const size_t tagLength = ScanPlainRowTag(chars.substr(start), row.Attributes, empty);
        size_t end = start + tagLength;
        bool noted = tagLength != 0 && ScanPlainRowCells(chars, empty, end, cells_, 0, row.CellCount);
        if (noted) {
          row.Start = chars.data() + start;
          row.Length = end - start;
          row.FirstCell = found.Cells.size();
          for (size_t i = 0; noted && i < row.CellCount; ++i)
            noted = found.Cells.emplace_back().Note(cells_[i], row.Start);
          if (!noted) found.Cells.resize(row.FirstCell);
        }
        if (!noted) {
          found.Rows.pop_back();
          at = start + 4;
          continue;
        }
        at = end;
      }
    }

   private:
    mutable std::vector<TPlainCell> cells_;  // of the row being scanned (on the read-ahead thread alone)
  };

  // The notes on the piece of characters the reader is in, with the cursor reset for a new piece.
  const TPlainRowNotes* CurrentNotes() {
    const TXmlPieceNotes* notes = reader_.PieceNotes();
    if (!notes) return nullptr;
    if (reader_.PieceNumber() != notesPiece_) {
      notesPiece_ = reader_.PieceNumber();
      noteCursor_ = 0;
    }
    return static_cast<const TPlainRowNotes*>(notes);
  }

 public:
  // Reads the rest of the part ahead on a second thread that also finds the plain rows there.
  void StartReadAhead() { reader_.StartReadAhead(std::make_unique<TPlainRowScanner>()); }

 private:
  // Reads the cells of the plain shapes (XlsxPlainCell.h) that follow in the reader's buffer, up to the
  // first that is not one, and passes over them: a cell read this way is what the general reading makes
  // of it. Standing after a start tag or a whole element; afterwards with no current tag. True when the
  // row's end tag followed them and was passed over too.
  bool ReadPlainCells() {
    const std::string_view chars = reader_.BufferedChars();
    size_t done = 0;
    TPlainCell cell;
    for (;;) {
      size_t at = done;
      while (at < chars.size() && (chars[at] == ' ' || chars[at] == '\n' || chars[at] == '\t')) ++at;
      const size_t length = ScanPlainCell(chars.substr(at), cell);
      if (length == 0) {
        if (chars.substr(at).starts_with("</row>")) {
          reader_.SkipBufferedToEndTag(at + 6);
          return true;
        }
        break;
      }
      AddPlainCell(cell);
      done = at + length;
    }
    reader_.SkipBufferedElements(done);
    return false;
  }

  void AddPlainCell(const TPlainCell& cell) {
    StartCell(cell.Reference, cell.Style, &cell.StyleDecimal);
    AddPlainValue(ValueTypeOf(cell.Type), cell.IsEmpty, cell.Text, cell.TextDecimal, nullptr);
  }

  // A cell the read-ahead thread noted, in the row that begins at rowStart.
  void AddNotedCell(const TNotedCell& noted, const char* rowStart) {
    const TPlainDecimal style{noted.StyleIndex, 0, false, (noted.Flags & TNotedCell::kStyleIsIndex) != 0};
    if (noted.Column == kBadReference)
      RefuseReference(std::string_view(rowStart + noted.ReferenceAt, noted.ReferenceLength));
    StartCellAt(noted.Column, std::string_view(rowStart + noted.StyleAt, noted.StyleLength), &style);
    const TValueType type = static_cast<TValueType>(noted.Type);
    const std::string_view text(rowStart + noted.TextAt, noted.TextLength);
    if (type == TValueType::InlineString && !(noted.Flags & TNotedCell::kEmpty)) {
      AddPlainValue(type, false, text, TPlainDecimal(), &noted.Digits);
      return;
    }
    const TPlainDecimal decimal{noted.Digits, noted.FractionDigits,
                                (noted.Flags & TNotedCell::kNegative) != 0,
                                (noted.Flags & TNotedCell::kTextValid) != 0};
    AddPlainValue(type, (noted.Flags & TNotedCell::kEmpty) != 0, text, decimal, nullptr);
  }

  // The value of a plain cell after StartCell. textHash: the string table's hash of an inline string's text
  // (TSST::HashOf without runs), when known.
  void AddPlainValue(TValueType type, bool isEmpty, std::string_view text, const TPlainDecimal& textDecimal,
                     const uint64_t* textHash) {
    if (isEmpty) {
      Add(TCell::MakeCell(column_, xf_, TBlankRecord::Shared()));
      return;
    }
    // The values the scan has already read as digits go straight to their cells.
    double number;
    int64_t index;
    switch (type) {
      case TValueType::InlineString:
        CheckCellText(text);
        if (cells_.HoldsCells()) {
          FlushInlineString();
          pending_.Text.Assign(text);
          pending_.Runs.clear();
          HoldInlineString(textHash ? *textHash : TSST::HashOf(text, pending_.Runs));
          return;
        }
        inlineText_.assign(text);
        inlineRuns_.clear();
        DeferInlineString(textHash);
        return;
      case TValueType::Number:
        if (ExactDecimal(textDecimal, number)) return Add(NumberCell(number));
        break;
      case TValueType::SharedString:
        if (IndexDecimal(textDecimal, index)) {
          FlushInlineString();
          cells_.AddStringEntryCell(TCell::MakeRecordCell(column_, xf_, globals_.SST.EntryAt(index)), row_,
                                    merge_, &globals_.SST);
          return;
        }
        break;
      default:
        break;
    }
    Add(ValueCell(type, true, text));
  }

  // Column: from "r", which must be a valid reference when present, else the one after the last. The row
  // comes from the row element.
  void StartCell(std::string_view reference, std::string_view styleText,
                 const TPlainDecimal* styleDecimal = nullptr) {
    const int16_t column = ReferencedColumn(reference);
    if (column == kBadReference) RefuseReference(reference);
    StartCellAt(column, styleText, styleDecimal);
  }
  // The failures are kept out of the functions that read every cell.
  [[noreturn, gnu::cold, gnu::noinline]] static void RefuseReference(std::string_view reference) {
    throw XlsError(xlserr::kInvalidCellReference, ShortPrefix(reference));
  }
  // The same with the column the reference names already read (kNoColumn: none).
  void StartCellAt(int referencedColumn, std::string_view styleText, const TPlainDecimal* styleDecimal) {
    const int column = referencedColumn >= 0 ? referencedColumn : lastColumn_ + 1;
    if (column > maxColumn_) throw XlsError(xlserr::kFileInvalid);
    lastColumn_ = column;
    column_ = column;
    xf_ = 0;
    if (!styleText.empty()) {
      int64_t style;
      if (!styleDecimal || !IndexDecimal(*styleDecimal, style)) style = ParseIndexText(styleText);
      if (style < 0 || style > 0xFFFF) throw XlsError(xlserr::kFileInvalid);
      xf_ = static_cast<int>(style);
    }
  }

  // A row the sink does not want is passed over in the raw characters when nothing in it can matter to later
  // cells (SkippableRowLength) and it lies whole in the reader's buffer; its cells are only noted, as the
  // tokenising path notes each of them.
  bool TrySkipRowContent() {
    bool hasCell = false;
    const size_t length =
        SkippableRowLength(reader_.CharsInBufferAfterTag(), reader_.QualifiedName(), hasCell);
    if (length == 0) return false;
    reader_.SkipBufferedContent(length);
    if (hasCell) cells_.SkipCellOfRow(row_);
    reader_.NextTag();
    return true;
  }

  // True when it leaves the reader past the cell with no current tag (callers then call NextTag), false
  // when it stands on the tag after the cell.
  bool ReadCell() {
    StartCell(reader_.GetAttribute("r"), reader_.GetAttribute("s"));
    const TValueType type = ValueTypeOf(reader_.GetAttribute("t"));

    if (reader_.IsEmptyElement()) {
      if (skipping_)
        cells_.SkipCellOfRow(row_);
      else
        Add(TCell::MakeCell(column_, xf_, TBlankRecord::Shared()));
      return true;
    }
    hasValue_ = false;
    hasInline_ = false;
    formula_.reset();
    arrayRange_.reset();
    tableRange_.reset();
    // Nearly every cell holds just a value or an unformatted inline string: read in one step, without
    // stopping at each of its tags. An inline string counts only in the main namespace, as below.
    std::string_view text;
    bool pastCell = true;
    if (type == TValueType::InlineString && reader_.ElementName() == "c" &&
        reader_.TryReadNestedText({"is", "t"}, text)) {
      CheckCellText(text);
      inlineText_.assign(text);
      inlineRuns_.clear();
      hasInline_ = true;
    } else if (type != TValueType::InlineString && reader_.TryReadNestedText({"v"}, text)) {
      value_.assign(text);
      hasValue_ = true;
    } else {
      ReadCellContent();
      pastCell = false;
    }
    FinishCell(type);
    return pastCell;
  }

  void ReadCellContent() {
    cellName_.assign(reader_.QualifiedName());
    if (!reader_.NextTag()) throw XlsError(xlserr::kFileInvalid);
    while (!reader_.IsEndTagOf(cellName_)) {
      switch (reader_.SingleCharName()) {
        case 'v':
          // No value, text or number, is longer than a cell's text may be.
          try {
            value_.assign(reader_.ReadElementTextView(kMaxCellTextBytes));
          } catch (const EXmlTextTooLong&) {
            RefuseLongCellText();
          }
          hasValue_ = true;
          break;
        case 'f':
          ReadFormula();
          break;
        default:
          if (reader_.ElementName() == "is") {
            ReadInlineString();
            hasInline_ = true;
          } else {
            reader_.SkipElement();
          }
          break;
      }
    }
  }

  void FinishCell(TValueType type) {
    if (formula_) {
      formula_->CachedResult = FormulaResult(type);
      TFormulaRecord* record = formula_.release();
      TParsedTokenListPtr tokens = record->Tokens;  // a sink that keeps no cells may free the record
      Add(TCell::MakeCell(column_, xf_, record));
      FillFormulaRange(tokens);
      cells_.FinishPendingFormula();
      return;
    }
    if (skipping_) {  // a row the sink does not want: only formulas are read, for the cells after them
      cells_.SkipCellOfRow(row_);
      return;
    }
    if (type == TValueType::InlineString && hasInline_) {
      DeferInlineString();
      return;
    }
    Add(ValueCell(type, hasValue_, value_));
  }

  void Add(const TCell& cell) {
    FlushInlineString();
    cells_.AddCell(cell, row_, merge_, &globals_.SST);
  }

  // An inline string's index probe is started when its cell has been read and finished when the next cell
  // (or row, or the end of the sheet data) comes: reading that cell hides the probe's wait for memory, which
  // otherwise dominates loading a sheet of distinct strings. Cells still reach the store in file order.
  void DeferInlineString(const uint64_t* textHash = nullptr) {
    FlushInlineString();
    if (!cells_.HoldsCells()) {  // no string table entry: the text goes to the sink as it is
      cells_.AddInlineString(row_, column_, xf_, inlineText_, inlineRuns_, merge_, globals_.SST);
      return;
    }
    pending_.Text.Assign(inlineText_);
    pending_.Runs.swap(inlineRuns_);
    HoldInlineString(textHash ? *textHash : TSST::HashOf(inlineText_, pending_.Runs));
  }
  // The cell of the text and runs in pending_ waits for the next cell; hash is theirs.
  void HoldInlineString(uint64_t hash) {
    pending_.Hash = hash;
    globals_.SST.Prefetch(hash);
    pending_.Row = row_;
    pending_.Column = column_;
    pending_.XF = xf_;
    pending_.Merge = merge_;
    pending_.Waiting = true;
  }
  void FlushInlineString() {
    if (!pending_.Waiting) return;
    pending_.Waiting = false;
    TSSTEntry* entry = globals_.SST.AddString(pending_.Text.View(), pending_.Runs, pending_.Hash);
    cells_.AddStringEntryCell(TCell::MakeRecordCell(pending_.Column, pending_.XF, entry), pending_.Row,
                              pending_.Merge, &globals_.SST);
  }

  // The cell of a value (the text of "v", when there is one).
  TCell ValueCell(TValueType type, bool hasValue, std::string_view value) {
    if (type == TValueType::InlineString) {
      TSSTEntry* entry =
          hasInline_ ? globals_.SST.AddString(inlineText_, inlineRuns_) : globals_.SST.AddString("");
      return TCell::MakeCell(column_, xf_, entry);
    }
    if (!hasValue || value.empty()) return TCell::MakeCell(column_, xf_, TBlankRecord::Shared());
    switch (type) {
      case TValueType::Boolean:
        return TCell::MakeCell(column_, xf_, TBoolErrRecord::Shared(ParseBoolText(value) ? 1 : 0, false));
      case TValueType::Error:
        return TCell::MakeCell(column_, xf_,
                               TBoolErrRecord::Shared(static_cast<uint8_t>(ParseErrorText(value)), true));
      case TValueType::SharedString:
        return TCell::MakeCell(column_, xf_, globals_.SST.EntryAt(ParseIndexText(value)));
      case TValueType::String:
        CheckCellText(value);
        return TCell::MakeCell(column_, xf_, new TxLabelRecord(std::string(value)));
      case TValueType::Date:
        return NumberCell(ParseIsoDate(value, globals_.Dates1904));
      default:
        return NumberCell(ParseNumberText(value));
    }
  }

  TCell NumberCell(double value) { return TCell::MakeNumberCell(column_, xf_, value); }

  TSingleFormulaValue FormulaResult(TValueType type) {
    if (type == TValueType::SharedString) throw XlsError(xlserr::kFileInvalid);
    // Some writers mark a formula's text result as an inline string; the result is that text, not a
    // reason to refuse the workbook.
    if (type == TValueType::InlineString) {
      if (hasInline_) return TSingleFormulaValue::MakeString(inlineText_);
      if (!hasValue_) return {};
      CheckCellText(value_);
      return TSingleFormulaValue::MakeString(value_);
    }
    if (!hasValue_ || value_.empty()) return {};
    switch (type) {
      case TValueType::Boolean:
        return TSingleFormulaValue::MakeBoolean(ParseBoolText(value_));
      case TValueType::Error:
        return TSingleFormulaValue::MakeError(ParseErrorText(value_));
      case TValueType::String:
        CheckCellText(value_);
        return TSingleFormulaValue::MakeString(value_);
      case TValueType::Date:
        return TSingleFormulaValue::MakeNumber(ParseIsoDate(value_, globals_.Dates1904));
      default:
        return TSingleFormulaValue::MakeNumber(ParseNumberText(value_));
    }
  }

  void ReadInlineString() {
    // Same reading as a shared-string item; done by the loader's rich-string reader through this hook.
    try {
      readRichString_(inlineText_, inlineRuns_);
    } catch (const TCellTextTooLong&) {
      RefuseLongCellText();
    }
  }

  void CheckCellText(std::string_view text) const {
    if (CellTextTooLong(text)) RefuseLongCellText();
  }
  [[noreturn, gnu::cold, gnu::noinline]] void RefuseLongCellText() const {
    throw XlsError(xlserr::kCellTextTooLong, CellName(row_, column_));
  }

 public:
  std::function<void(std::string&, std::vector<TStoredRun>&)> readRichString_;

 private:
  TParsedTokenListPtr ParseText(std::string_view text) {
    if (!text.empty() && text[0] == '=') text.remove_prefix(1);
    try {
      return TFormulaTextParser::Parse(text, row_, column_, names_);
    } catch (const ETabulixException&) {
      if (!options_.Recovery) {
        if (options_.IgnoreInvalidFormulas) return EmptyTokenList();
        throw;
      }
      TParsedTokenListBuilder builder;
      builder.Add(std::make_shared<TErrDataToken>(0x17));
      return builder.Finish();
    }
  }

  void NewFormula(TParsedTokenListPtr tokens) {
    formula_ = std::make_unique<TFormulaRecord>();
    formula_->ContainsSubtotal = tokens->CallsFunction(344);
    formula_->ContainsAggregate = tokens->CallsFunction(515);
    formula_->Tokens = std::move(tokens);
  }

  void ReadFormula() {
    const std::string_view kind = reader_.GetAttribute("t");
    const std::string_view sharedText = reader_.GetAttribute("si");
    const int64_t shared = sharedText.empty() ? -1 : ParseIndexText(sharedText);
    if (kind == "array") {
      const TCellRange range = RangeAttribute();
      TParsedTokenListPtr tokens = ReadFormulaText();
      if (!tokens) return;
      auto array = std::make_unique<TArrayRecord>();
      array->Range = range;
      array->Tokens = std::move(tokens);
      NewFormula(SingleToken(std::make_shared<TExp_Token>(kPtgExp, row_, column_)));
      formula_->ArrayRecord = std::move(array);
      arrayRange_ = range;
      return;
    }
    if (kind == "dataTable") {
      const TCellRange range = RangeAttribute();
      auto table = std::make_unique<TTableRecord>();
      table->Range = range;
      const bool twoInputs = reader_.GetAttributeBool("dt2D", false);
      const bool rowInput = reader_.GetAttributeBool("dtr", false);
      reader_.GetAttributeBool("del1", false);
      reader_.GetAttributeBool("del2", false);
      int r1row = -1, r1col = -1, r2row = -1, r2col = -1;
      InputCell(reader_.GetAttribute("r1"), r1row, r1col);
      InputCell(reader_.GetAttribute("r2"), r2row, r2col);
      table->RowInputRow = table->RowInputColumn = table->ColumnInputRow = table->ColumnInputColumn = -1;
      if (twoInputs) {
        table->RowInputRow = r1row, table->RowInputColumn = r1col;
        table->ColumnInputRow = r2row, table->ColumnInputColumn = r2col;
      } else if (rowInput) {
        table->RowInputRow = r1row, table->RowInputColumn = r1col;
      } else {
        table->ColumnInputRow = r1row, table->ColumnInputColumn = r1col;
      }
      reader_.SkipElement();
      NewFormula(SingleToken(std::make_shared<TTableToken>(kPtgTbl, row_, column_, false)));
      formula_->TableRecord = std::move(table);
      tableRange_ = range;
      return;
    }
    if (kind == "shared" && shared >= 0) {
      const auto found = sharedFormulas_.find(shared);
      if (found != sharedFormulas_.end()) {
        const TSharedFormula& master = found->second;
        reader_.SkipElement();
        NewFormula(TFormulaTextParser::Shift(master.Tokens, row_ - master.Row, column_ - master.Column));
        return;
      }
      TParsedTokenListPtr tokens = ReadFormulaText();
      if (!tokens) return;
      sharedFormulas_.emplace(shared, TSharedFormula{tokens, row_, column_});
      NewFormula(std::move(tokens));
      return;
    }
    TParsedTokenListPtr tokens = ReadFormulaText();
    if (tokens) NewFormula(std::move(tokens));
  }

  static void InputCell(std::string_view text, int& row, int& column) {
    if (text.empty()) return;
    const TCellRange cell = ParseRangeOnSheet(text);
    row = cell.FirstRow;
    column = cell.FirstColumn;
  }

  TCellRange RangeAttribute() {
    const std::string_view ref = reader_.GetAttribute("ref");
    if (ref.find('!') != std::string_view::npos) throw XlsError(xlserr::kFileInvalid);
    const TCellRange range = ParseRangeOnSheet(ref);
    if (range.FirstRow != row_ || range.FirstColumn != column_) throw XlsError(xlserr::kFileInvalid);
    if (static_cast<int64_t>(range.RowCount()) * range.ColumnCount() > kMaxFormulaRangeCells)
      throw XlsError(xlserr::kFileInvalid);
    return range;
  }

  // The formula text of the current "f"; null when it is empty.
  TParsedTokenListPtr ReadFormulaText() {
    if (reader_.IsEmptyElement()) {
      reader_.SkipElement();
      return nullptr;
    }
    const std::string_view text = reader_.ReadElementTextView();
    if (text.empty()) return nullptr;
    return ParseText(text);
  }

  static TParsedTokenListPtr SingleToken(TTokenPtr token) {
    TParsedTokenListBuilder builder;
    builder.Add(std::move(token));
    return builder.Finish();
  }

  // Every other cell of an array formula or data table gets a formula record pointing at the top-left
  // cell; values arriving for those cells later become their cached results.
  void FillFormulaRange(const TParsedTokenListPtr& tokens) {
    const std::optional<TCellRange>& range = arrayRange_ ? arrayRange_ : tableRange_;
    if (!range) return;
    if (range->RowCount() > 1 || range->ColumnCount() > 1) merge_ = true;
    for (int r = range->FirstRow; r <= range->LastRow; ++r) {
      for (int c = range->FirstColumn; c <= range->LastColumn; ++c) {
        if (r == row_ && c == column_) continue;
        FlushInlineString();
        auto follower = new TFormulaRecord();
        follower->Tokens = tokens;
        cells_.AddCell(TCell::MakeCell(c, xf_, follower), r);
      }
    }
  }

  TOpenXmlReader& reader_;
  TWorkSheet& sheet_;
  ICellSink& cells_;
  TWorkbookGlobals& globals_;
  IFormulaParserNames* names_;
  const TXlsxLoadOptions& options_;

  const int maxColumn_ = MaxColumnIndex();
  int lastRow_ = -1;
  int row_ = 0;
  int lastColumn_ = -1;
  bool merge_ = false;
  bool skipping_ = false;  // the row is one the sink does not want
  std::unordered_map<int64_t, TSharedFormula> sharedFormulas_;
  std::string rowName_, cellName_;
  std::vector<TPlainCell> rowCells_;  // the cells of a row being read from the raw characters
  uint64_t notesPiece_ = 0;           // the piece the read-ahead notes in use are about
  size_t noteCursor_ = 0;             // the first of those notes not passed yet
  // The record of the row before and the attribute texts (all but "r") and default height it was made of.
  struct TLastRowRecord {
    bool Valid = false;
    int DefaultHeight = 0;
    std::string Texts[kRowAttributeCount];
    TRowRecord Record;
  } lastRowRecord_;

  // The cell being read.
  int column_ = 0;
  int xf_ = 0;
  bool hasValue_ = false;
  bool hasInline_ = false;
  std::string value_;
  std::string inlineText_;
  std::vector<TStoredRun> inlineRuns_;
  // The text of an inline string whose cell waits: a buffer that only grows, so that holding a text costs
  // the copy of its characters and no more.
  class TPendingText {
   public:
    void Assign(std::string_view text) {
      if (text.size() > capacity_) {
        capacity_ = std::max({text.size(), capacity_ * 2, size_t{64}});
        chars_ = std::make_unique_for_overwrite<char[]>(capacity_);
      }
      if (!text.empty()) std::memcpy(chars_.get(), text.data(), text.size());
      size_ = text.size();
    }
    std::string_view View() const { return {chars_.get(), size_}; }

   private:
    std::unique_ptr<char[]> chars_;
    size_t size_ = 0;
    size_t capacity_ = 0;
  };
  struct {
    bool Waiting = false;
    bool Merge = false;
    int Row = 0, Column = 0, XF = 0;
    uint64_t Hash = 0;
    TPendingText Text;
    std::vector<TStoredRun> Runs;
  } pending_;
  std::unique_ptr<TFormulaRecord> formula_;
  std::optional<TCellRange> arrayRange_, tableRange_;
};

void TXlsxRecordLoader::CheckSheetPartIsNew() {
  CheckSheetPartIsNew(reader_.CurrentPartName());
}

void TXlsxRecordLoader::CheckSheetPartIsNew(const std::string& part) {
  if (part.empty()) return;  // a missing part that is tolerated
  std::string key = part;    // part names are compared without regard to ASCII case
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  if (!sheetParts_.insert(std::move(key)).second)
    throw XlsError(xlserr::kSheetPartUsedTwice, ShortPrefix(part, 100));
}

// What opening each sheet part checks in a full load, from the relationships alone: no part is inflated.
void TXlsxRecordLoader::CheckSheetParts() {
  TPackageReader& package = reader_.Package();
  const std::string& workbookPart = reader_.WorkbookPartName();
  for (const TBoundSheetRecord& entry : globals_.BoundSheets) {
    const std::string_view id = TrimXmlSpace(entry.RelationshipId);
    if (id.empty()) continue;
    const TRelationship& relationship = package.GetRelationshipById(workbookPart, id);
    const std::string part = TPackageReader::ResolveTarget(workbookPart, relationship.Target);
    if (!package.PartExists(part))
      throw XlsError(xlserr::kMissingPart, reader_.FileName(), ShortPrefix(part, 100));
    CheckSheetPartIsNew(part);
  }
}

TSheetKind TXlsxRecordLoader::SheetKindOfRoot() {
  const std::string_view name = reader_.ElementName();
  if (name == "worksheet") return TSheetKind::Worksheet;
  if (name == "dialogsheet") return TSheetKind::Dialog;
  if (name == "chartsheet") return TSheetKind::Chart;
  std::string extensionNamespace(kExtensionRoot);
  extensionNamespace += "office/excel/2006/main";
  if (reader_.LocalName() == "macrosheet" || reader_.ElementNamespace() == extensionNamespace)
    return TSheetKind::Macro;
  return TSheetKind::Unsupported;
}

void TXlsxRecordLoader::ReadSheet(const std::string& relationshipId) {
  const std::string_view id = TrimXmlSpace(relationshipId);
  if (id.empty()) {
    workbook_.Sheets.push_back(std::make_unique<TWorkSheet>(TSheetKind::Worksheet, &globals_));
    return;
  }
  reader_.OpenWorkbookPartById(id);
  CheckSheetPartIsNew();
  while (reader_.NextTag()) {
    if (reader_.IsEndTag()) continue;
    const std::string rootName(reader_.QualifiedName());
    const TSheetKind kind = SheetKindOfRoot();
    if (kind == TSheetKind::Chart || kind == TSheetKind::Unsupported) {
      workbook_.Sheets.push_back(std::make_unique<TSheet>(kind));
      reader_.SkipElement();
      return;
    }
    auto sheet = std::make_unique<TWorkSheet>(kind, &globals_);
    TWorkSheet& target = *sheet;
    workbook_.Sheets.push_back(std::move(sheet));
    ReadWorksheetContent(target, rootName);
    return;
  }
  // A part without a root element: an empty worksheet keeps the sheet list in step with the entries.
  workbook_.Sheets.push_back(std::make_unique<TWorkSheet>(TSheetKind::Worksheet, &globals_));
}

void TXlsxRecordLoader::ReadWorksheetContent(TWorkSheet& sheet, const std::string& rootName,
                                             ICellSink* sink) {
  if (reader_.IsEmptyElement()) {
    reader_.NextTag();
    return;
  }
  reader_.PushCompatibilityLevel(3);
  if (!reader_.NextTag()) throw XlsError(xlserr::kFileInvalid);
  while (!reader_.IsEndTagOfRoot(rootName)) {
    switch (reader_.ElementNameHash()) {
      case OpenXmlNameHash("sheetData"):
        if (sink) {  // virtual reading: nothing after the cells is wanted
          ReadSheetData(sheet, *sink);
          reader_.PopCompatibilityLevel();
          return;
        }
        {
          TCellStoreSink store(*sheet.Cells());
          ReadSheetData(sheet, store, true);
        }
        break;
      case OpenXmlNameHash("dimension"): {
        // The used range as the writer saw it ("A1:F20000", or "A1" alone): an estimate of the rows to come.
        const std::string_view ref = reader_.GetAttribute("ref");
        const auto colon = ref.find(':');
        const int first = RowOfReference(ref.substr(0, colon), MaxRowIndex() + 1);
        const int last = colon == std::string_view::npos
                             ? first
                             : RowOfReference(ref.substr(colon + 1), MaxRowIndex() + 1);
        if (first > 0 && last >= first) sheet.Dimensions = TCellRange{first - 1, last - 1, 0, 0};
        reader_.SkipElement();
        break;
      }
      case OpenXmlNameHash("sheetFormatPr"): {
        reader_.GetAttributeDouble("baseColWidth", 8);
        reader_.GetAttributeDouble("defaultColWidth", 0);
        const double height = reader_.GetAttributeDouble("defaultRowHeight", sheet.DefaultRowHeight / 20.0);
        // Clamped: a height beyond what an int holds would make the conversion undefined.
        sheet.DefaultRowHeight = static_cast<int>(std::clamp(height * 20, -2e9, 2e9));
        reader_.SkipElement();
        break;
      }
      default:  // views, columns, merged cells, page setup, drawings...: no cell values
        reader_.SkipElement();
        break;
    }
  }
  if (sink) reader_.PopCompatibilityLevel();
}

void TXlsxRecordLoader::ReadSheetData(TWorkSheet& sheet, ICellSink& sink, bool readAhead) {
  TSheetDataReader data(reader_, sheet, sink, globals_, parserNames_.get(), options_);
  if (readAhead) data.StartReadAhead();
  data.readRichString_ = [this](std::string& text, std::vector<TStoredRun>& runs) {
    ReadRichString(text, runs);
  };
  data.Read();
}

void TXlsxRecordLoader::ReadSheetCells(size_t index, ICellSink& sink) {
  if (index >= globals_.BoundSheets.size() || index >= workbook_.Sheets.size())
    throw XlsError(xlserr::kFileInvalid);
  const std::string_view id = TrimXmlSpace(globals_.BoundSheets[index].RelationshipId);
  if (id.empty()) return;
  auto* sheet = dynamic_cast<TWorkSheet*>(workbook_.Sheets[index].get());
  if (!sheet) return;
  reader_.OpenWorkbookPartById(id);
  while (reader_.NextTag()) {
    if (reader_.IsEndTag()) continue;
    const TSheetKind kind = SheetKindOfRoot();
    if (kind == TSheetKind::Chart || kind == TSheetKind::Unsupported) return;
    const std::string rootName(reader_.QualifiedName());
    ReadWorksheetContent(*sheet, rootName, &sink);
    return;
  }
}

}  // namespace tabulix
