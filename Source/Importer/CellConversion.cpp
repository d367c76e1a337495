#include "CellConversion.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "Exceptions.h"
#include "TextDates.h"

namespace xlimport {

using data::TFieldType;

namespace {

// The sets of field types below, one bit each, looked up by type: ConvertCell asks for every cell.
enum : uint8_t { kText = 1, kInteger = 2, kDateTime = 4, kFloat = 8 };

constexpr std::array<uint8_t, data::kFieldTypeCount> kTypeSets = [] {
  using namespace data;
  std::array<uint8_t, kFieldTypeCount> sets{};
  for (TFieldType type : {ftString, ftMemo, ftWideString, ftOraClob, ftWideMemo}) sets[type] = kText;
  for (TFieldType type : {ftSmallint, ftInteger, ftWord, ftLargeint, ftLongWord, ftShortint, ftByte})
    sets[type] = kInteger;
  for (TFieldType type : {ftDate, ftTime, ftDateTime, ftTimeStamp, ftOraTimeStamp}) sets[type] = kDateTime;
  for (TFieldType type : {ftFloat, ftCurrency, ftBCD, ftFMTBcd, ftExtended, ftSingle}) sets[type] = kFloat;
  return sets;
}();

bool InSets(TFieldType type, uint8_t sets) {
  const auto index = static_cast<std::size_t>(type);
  return index < kTypeSets.size() && (kTypeSets[index] & sets) != 0;
}

}  // namespace

bool IsTextType(TFieldType type) {
  return InSets(type, kText);
}
bool IsIntegerType(TFieldType type) {
  return InSets(type, kInteger);
}
bool IsDateTimeType(TFieldType type) {
  return InSets(type, kDateTime);
}
bool IsFloatType(TFieldType type) {
  return InSets(type, kFloat);
}
bool IsNumericType(TFieldType type) {
  return InSets(type, kInteger | kDateTime | kFloat);
}

std::string_view TrimControls(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
  return text.substr(begin, end - begin);
}

bool ParseInteger(std::string_view text, long long& value, long long low, long long high) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return false;
  long long parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed, 10);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  if (parsed < low || parsed > high) return false;
  value = parsed;
  return true;
}

bool ParseFloat(std::string_view text, double& value) {
  const char separator = tabulix::CurrentFormatSettings().DecimalSeparator;
  std::string normal;
  normal.reserve(text.size());
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') normal += '-';
    ++i;
  }
  bool digits = false, point = false, exponent = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digits = true;
      normal += c;
    } else if (c == separator && !point && !exponent) {
      point = true;
      normal += '.';
    } else if ((c == 'e' || c == 'E') && digits && !exponent) {
      exponent = true;
      normal += 'e';
      if (i + 1 < text.size() && (text[i + 1] == '+' || text[i + 1] == '-')) normal += text[++i];
      if (i + 1 >= text.size()) return false;
    } else {
      return false;
    }
  }
  if (!digits) return false;
  double parsed = 0;
  const auto [end, error] = std::from_chars(normal.data(), normal.data() + normal.size(), parsed);
  if (error != std::errc() || end != normal.data() + normal.size() || !std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

namespace {

[[noreturn]] void OutOfRange(const std::string& shown, TFieldType type) {
  throw std::runtime_error("'" + shown + "' is outside the range of a " +
                           std::string(data::FieldTypeFullName(type)) + " field");
}

bool TakesLargeIntegers(TFieldType type) {
  return type == data::ftLargeint || type == data::ftLongWord;
}

// shown gives the value as the user sees it; it is only built for the failure message.
template <class ShownText>
void SetInteger(data::TParam& param, std::size_t j, long long value, TFieldType type, ShownText&& shown) {
  if (value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max()) {
    param.SetAsInteger(j, static_cast<int32_t>(value));
  } else if (TakesLargeIntegers(type)) {
    param.SetAsLargeInt(j, value);
  } else {
    OutOfRange(shown(), type);
  }
}

void SetNumberForInteger(data::TParam& param, std::size_t j, double number, TFieldType type) {
  const double truncated = std::trunc(number);
  // 2^63 itself does not fit; every double below it that passes this test converts exactly.
  if (!std::isfinite(truncated) || truncated < -9223372036854775808.0 || truncated >= 9223372036854775808.0)
    OutOfRange(tabulix::GeneralNumberText(number), type);
  SetInteger(param, j, static_cast<long long>(truncated), type,
             [number] { return tabulix::GeneralNumberText(number); });
}

// true/false, yes/no, 1/0 in any case.
bool ParseBooleanText(std::string_view text, bool& flag) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (lower == "true" || lower == "yes" || lower == "1") {
    flag = true;
  } else if (lower == "false" || lower == "no" || lower == "0") {
    flag = false;
  } else {
    return false;
  }
  return true;
}

void SetText(const std::string& text, TFieldType type, data::TParam& param, std::size_t j,
             const std::vector<std::string>* datePatterns) {
  if (type == data::ftBoolean) {
    bool flag = false;
    if (const std::string_view trimmed = TrimControls(text);
        trimmed.size() <= 5 && ParseBooleanText(trimmed, flag))
      param.SetAsInteger(j, flag ? 1 : 0);
    else
      param.SetAsString(j, text);
    return;
  }
  if (!IsNumericType(type)) {
    param.SetAsString(j, text);
    return;
  }
  const std::string_view trimmed = TrimControls(text);
  if (trimmed.empty()) {
    param.Clear(j);
  } else if (IsIntegerType(type)) {
    long long value = 0;
    if (!ParseInteger(trimmed, value, std::numeric_limits<long long>::min(),
                      std::numeric_limits<long long>::max()))
      throw std::runtime_error("'" + tabulix::QuoteFileText(trimmed) + "' is not a valid integer value");
    SetInteger(param, j, value, type, [trimmed] { return std::string(trimmed); });
  } else {
    double value = 0;
    static const std::vector<std::string> kNoPatterns;
    if (IsDateTimeType(type) && ParseTextDate(trimmed, datePatterns ? *datePatterns : kNoPatterns, value)) {
      param.SetAsDateTime(j, value);
      return;
    }
    if (!ParseFloat(trimmed, value))
      throw std::runtime_error("'" + tabulix::QuoteFileText(trimmed) +
                               "' is not a valid floating point value");
    if (IsDateTimeType(type)) {
      param.SetAsDateTime(j, value);
    } else {
      param.SetAsFloat(j, value);
    }
  }
}

}  // namespace

namespace {

// An empty cell: an empty text in a text field, NULL in any other.
void SetEmpty(TFieldType type, data::TParam& param, std::size_t j) {
  if (IsTextType(type)) {
    param.SetAsString(j, std::string_view());
  } else {
    param.Clear(j);
  }
}

void ConvertNumber(double number, TFieldType type, data::TParam& param, std::size_t j, double dateShift) {
  if (IsIntegerType(type)) {
    SetNumberForInteger(param, j, number, type);
  } else if (IsDateTimeType(type)) {
    param.SetAsDateTime(j, number + dateShift);
  } else if (IsFloatType(type)) {
    param.SetAsFloat(j, number);
  } else {
    param.SetAsString(j, tabulix::GeneralNumberText(number));
  }
}

void ConvertBoolean(bool flag, TFieldType type, data::TParam& param, std::size_t j) {
  if (type == data::ftBoolean || IsIntegerType(type)) {
    param.SetAsInteger(j, flag ? 1 : 0);
  } else if (IsFloatType(type)) {
    param.SetAsFloat(j, flag ? 1 : 0);
  } else {
    param.SetAsString(j, tabulix::BooleanText(flag));
  }
}

// A formula is sent as the value it gave when the workbook was saved, exactly as a cell holding that value
// would be: a number keeps every digit. A text field takes an error result as its text ("#N/A"); any other
// field takes it, and a formula without a saved result, as nothing (NULL), as it takes an error or an empty
// cell. A result that is no single value goes as its text.
void ConvertFormulaResult(const tabulix::TSingleFormulaValue& result, TFieldType type, data::TParam& param,
                          std::size_t j, double dateShift) {
  using tabulix::TFormulaValueType;
  switch (result.Kind) {
    case TFormulaValueType::Empty:
      SetEmpty(type, param, j);
      return;
    case TFormulaValueType::Error:
      if (IsTextType(type)) {
        param.SetAsString(j, tabulix::FormulaResultToText(result));
      } else {
        param.Clear(j);
      }
      return;
    case TFormulaValueType::Number:
      ConvertNumber(result.Number, type, param, j, dateShift);
      return;
    case TFormulaValueType::DateTime:
      param.SetAsDateTime(j, result.Number + dateShift);
      return;
    case TFormulaValueType::Boolean:
      ConvertBoolean(result.Number != 0, type, param, j);
      return;
    case TFormulaValueType::StringValue:
      SetText(result.Text, type, param, j, nullptr);
      return;
    default:
      param.SetVariantString(j, tabulix::FormulaResultToText(result));
      return;
  }
}

}  // namespace

void ConvertCell(const tabulix::TCellValue& value, TFieldType type, data::TParam& param, std::size_t j,
                 double dateShift, const std::vector<std::string>* datePatterns) {
  using tabulix::TCellValueType;
  switch (value.Kind) {
    case TCellValueType::Empty:
      SetEmpty(type, param, j);
      return;
    case TCellValueType::Error:
      if (type == data::ftString) {
        param.SetAsString(j, std::string_view());
      } else {
        param.Clear(j);
      }
      return;
    case TCellValueType::Formula:
      ConvertFormulaResult(value.FormulaResult, type, param, j, dateShift);
      return;
    case TCellValueType::DateTime:
      param.SetAsDateTime(j, value.Number + dateShift);
      return;
    case TCellValueType::Number:
      ConvertNumber(value.Number, type, param, j, dateShift);
      return;
    case TCellValueType::Boolean:
      ConvertBoolean(value.AsBoolean(), type, param, j);
      return;
    default:
      // String cells are read in place; AsString fails with the usual message for any other kind.
      if (value.IsString()) {
        SetText(value.Text.Value, type, param, j, datePatterns);
      } else {
        SetText(value.AsString().Value, type, param, j, datePatterns);
      }
      return;
  }
}

}  // namespace xlimport
