// Field type names, day serials, statement parsing and value formatting shared by all providers.
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>

#include "Provider.h"

namespace xlimport::data {

namespace {
// Converts dates, SQL statements and parameter values into the forms that database providers
// exchange. Date-times move between day serials, milliseconds counted from 30 Dec 1899 and
// calendar parts, and these conversions rest on DaysFromCivil and CivilFromDays. ParseSql replaces
// named placeholders with the dialect's own; MatchPlainInsert then reads that result, so it runs
// second and needs the same dialect. ChooseBindKind settles on one type for a run of parameter
// values, and the Append functions write values as text. Apart from the parameter values held by
// TParams, nothing is kept between calls.
constexpr std::array<std::string_view, kFieldTypeCount> kFieldTypeNames = {
    "ftUnknown",      "ftString",      "ftSmallint", "ftInteger",       "ftWord",
    "ftBoolean",      "ftFloat",       "ftCurrency", "ftBCD",           "ftDate",
    "ftTime",         "ftDateTime",    "ftBytes",    "ftVarBytes",      "ftAutoInc",
    "ftBlob",         "ftMemo",        "ftGraphic",  "ftFmtMemo",       "ftParadoxOle",
    "ftDBaseOle",     "ftTypedBinary", "ftCursor",   "ftFixedChar",     "ftWideString",
    "ftLargeint",     "ftADT",         "ftArray",    "ftReference",     "ftDataSet",
    "ftOraBlob",      "ftOraClob",     "ftVariant",  "ftInterface",     "ftIDispatch",
    "ftGuid",         "ftTimeStamp",   "ftFMTBcd",   "ftFixedWideChar", "ftWideMemo",
    "ftOraTimeStamp", "ftOraInterval", "ftLongWord", "ftShortint",      "ftByte",
    "ftExtended",     "ftConnection",  "ftParams",   "ftStream",        "ftTimeStampOffset",
    "ftObject",       "ftSingle",
};

constexpr std::int64_t kMsPerDay = 86'400'000;
// Added to a serial day to get a Unix day and subtracted to go back: serial 0 is Unix day -25,569.
constexpr std::int64_t kSerialEpochFromUnixDays = -25'569;  // 30 Dec 1899 counted from 1 Jan 1970

// Days since 1 Jan 1970 from a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so that a leap day falls at the very end of a year: January and
  // February belong to the year before.
  y -= m <= 2;
  // Rounded down for negative years too, which keeps yoe within 0 to 399: y = -1 gives era -1 and
  // yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year, from 0. The five months from March have 153 days, a pattern that
  // repeats, so (153 * month + 2) / 5 gives the days before a month: January is month 10, and 1
  // January gives 306.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146,097 days, and 719,468 days lie between 1 March of year 0 and 1 Jan
  // 1970. That date gives era 4 and doe 135,080: 584,388 + 135,080 - 719,468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Undoes DaysFromCivil step by step: era, year of the era, day of the March-based year, then month
// and day.
void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. Without the corrections the last days of a
  // long span would land in the next year: doe 146,096, the last of an era, becomes 145,999 and so
  // year 399 instead of 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February go back to the calendar year they belong to, reversing the first step of
  // DaysFromCivil.
  y += m <= 2;
}
}  // namespace

// The enum's numeric value is the index into the table, so the names must stay in the order of
// TFieldType. A value outside the table gives an empty view.
std::string_view FieldTypeFullName(TFieldType type) {
  const auto index = static_cast<std::size_t>(type);
  return index < kFieldTypeNames.size() ? kFieldTypeNames[index] : std::string_view();
}

// Drops the leading "ft": ftDate becomes "Date". The empty result for an unknown type is passed
// on, since substr(2) on it would throw.
std::string_view FieldTypeName(TFieldType type) {
  const std::string_view full = FieldTypeFullName(type);
  return full.empty() ? full : full.substr(2);
}

// The integer part of a serial picks the day and the fraction's size is the time of day, counted
// forward even for negative serials: -1.25 is day -1 plus 21,600,000 ms, or 29 Dec 1899 06:00, and
// gives -64,800,000. Not-a-number, infinity and dates outside years 1 to 9999 throw
// EDatabaseError.
std::int64_t DateTimeMillisecondsFromSerial(double serial) {
  // Year 9999 ends near serial 2,958,466; year 1 starts near -693,593.
  if (!std::isfinite(serial) || serial < -693'594.0 || serial >= 2'958'466.0) {
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, serial);
    throw EDatabaseError("Date-time value " + std::string(text, end) + " is outside the years 1 to 9999");
  }
  // Within the range checked, truncating to an integer is exact and so is taking the fraction. Rounding
  // the milliseconds half away from zero (they are not negative) without a call into the C library: this
  // runs for every date cell of an import.
  std::int64_t day = static_cast<std::int64_t>(serial);
  const double milliseconds = std::fabs(serial - static_cast<double>(day)) * static_cast<double>(kMsPerDay);
  std::int64_t ms = static_cast<std::int64_t>(milliseconds);
  if (milliseconds - static_cast<double>(ms) >= 0.5) ++ms;
  // A fraction just below 1 can round up to a whole day, which must carry into the date or the
  // hour would become 24. The carry can also pass the end of year 9999, so the range is checked
  // again below.
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    ++day;
  }
  // 1 Jan 0001 and 31 Dec 9999 as day serials.
  if (day < -693'593 || day > 2'958'465)
    throw EDatabaseError("Date-time value is outside the years 1 to 9999");
  return day * kMsPerDay + ms;
}

TDateTimeParts DateTimeFromMilliseconds(std::int64_t milliseconds) {
  // The day is rounded down, so that the time of day is never negative.
  std::int64_t day = milliseconds / kMsPerDay;
  std::int64_t ms = milliseconds % kMsPerDay;
  // Division truncates toward zero, so -64,800,000 first gives day 0 and a negative remainder; the
  // correction makes it day -1 and 21,600,000 ms, which is 06:00.
  if (ms < 0) {
    ms += kMsPerDay;
    --day;
  }
  std::int64_t year;
  unsigned month, dayOfMonth;
  CivilFromDays(day + kSerialEpochFromUnixDays, year, month, dayOfMonth);
  TDateTimeParts parts;
  parts.Year = static_cast<std::int16_t>(year);
  parts.Month = static_cast<std::uint8_t>(month);
  parts.Day = static_cast<std::uint8_t>(dayOfMonth);
  parts.Hour = static_cast<std::uint8_t>(ms / 3'600'000);
  parts.Minute = static_cast<std::uint8_t>(ms / 60'000 % 60);
  parts.Second = static_cast<std::uint8_t>(ms / 1000 % 60);
  parts.Millisecond = static_cast<std::uint16_t>(ms % 1000);
  return parts;
}

// Inverse of DateTimeFromMilliseconds. The parts are not checked, so they must already form a real
// date and time.
std::int64_t MillisecondsFromDateTime(const TDateTimeParts& p) {
  const std::int64_t day = DaysFromCivil(p.Year, p.Month, p.Day) - kSerialEpochFromUnixDays;
  return day * kMsPerDay + ((p.Hour * 60 + p.Minute) * 60 + p.Second) * 1000 + p.Millisecond;
}

TDateTimeParts DateTimeFromSerial(double serial) {
  return DateTimeFromMilliseconds(DateTimeMillisecondsFromSerial(serial));
}

double SerialFromDateTime(const TDateTimeParts& p) {
  const std::int64_t day = DaysFromCivil(p.Year, p.Month, p.Day) - kSerialEpochFromUnixDays;
  const double fraction =
      static_cast<double>(((p.Hour * 60 + p.Minute) * 60 + p.Second) * 1000 + p.Millisecond) / kMsPerDay;
  // Before the epoch the fraction is subtracted, to match how DateTimeMillisecondsFromSerial reads
  // it: 29 Dec 1899 06:00 is day -1 and becomes -1.25, not -0.75.
  return day >= 0 ? static_cast<double>(day) + fraction : static_cast<double>(day) - fraction;
}

// ---- TParam / TParams ----

void TParam::ThrowBeyondEnd(std::size_t j) const {
  throw std::out_of_range("Parameter " + Name + ": element " + std::to_string(j) + " is beyond its " +
                          std::to_string(values_.size()) + " elements");
}

// Returns the first parameter whose name matches without regard to ASCII case, as a pointer to the
// element held here, or null when there is none.
TParam* TParams::FindParam(std::string_view name) {
  for (TParam& p : params_) {
    if (detail::EqualsIgnoreCase(p.Name, name)) return &p;
  }
  return nullptr;
}

// Gives every parameter n values, all null. Existing elements are reset as well, so nothing from
// an earlier batch counts as a value; only Kind is changed.
void TParams::SetValueCount(std::size_t n) {
  for (TParam& p : params_) {
    p.values_.resize(n);
    for (TParamValue& v : p.values_) v.Kind = TValueKind::Null;
  }
  valueCount_ = n;
}

// Unlike SetValueCount, leaves the values that remain as they are, so a batch can be cut or
// extended without losing what was filled in.
void TParams::ResizeValues(std::size_t n) {
  for (TParam& p : params_) p.values_.resize(n);
  valueCount_ = n;
}

namespace detail {

// Folds A to Z only, whatever the locale; other bytes, including those of UTF-8 letters, must be
// identical.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Uses the same folding as EqualsIgnoreCase, so names that ParseSql treats as one are also equal
// to FindParam.
std::string LowerAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

std::optional<std::string> Option(const TUniConnection& settings, std::string_view name) {
  for (const auto& [key, value] : settings.SpecificOptions) {
    if (EqualsIgnoreCase(key, name)) return value;
  }
  return std::nullopt;
}

// The fallback applies only when the option is absent. A value that is present but is not "true",
// "yes" or "1" counts as false, whatever the fallback.
bool OptionIsTrue(const TUniConnection& settings, std::string_view name, bool fallback) {
  const auto value = Option(settings, name);
  if (!value) return fallback;
  return EqualsIgnoreCase(*value, "true") || EqualsIgnoreCase(*value, "yes") || *value == "1";
}

// Wraps the name in double quotes and doubles those inside: a"b becomes "a""b". A dot is not
// special, so a qualified name has to be quoted part by part.
std::string Session::QuoteIdentifier(std::string_view name) const {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// ---- statement text ----

namespace {
// Bytes from 0x80 up count as identifier characters, so UTF-8 names are not split. Digits count
// too; callers that must not start on a digit test for that themselves.
bool IsIdentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Index just past the quoted run starting at sql[i] (the opening quote), or sql.size() when unterminated.
std::size_t SkipQuoted(std::string_view sql, std::size_t i, char close, bool backslashEscapes) {
  for (++i; i < sql.size(); ++i) {
    // Steps over the escaped character, so that an escaped quote does not end the run.
    if (backslashEscapes && sql[i] == '\\') {
      ++i;
    } else if (sql[i] == close) {
      if (i + 1 < sql.size() && sql[i + 1] == close) {
        ++i;  // doubled quote stands for itself
      } else {
        return i + 1;
      }
    }
  }
  return sql.size();
}
}  // namespace

// Copies the statement while replacing each :name outside quotes and comments with $n for Postgres
// or ? elsewhere. For "a = :id OR b = :ID", Names is {"id"} and Occurrences is {0, 0}; the text
// becomes "a = $1 OR b = $1" or "a = ? OR b = ?". Each pass finds the end of one piece and copies
// it unchanged, unless it is a placeholder.
ParsedSql ParseSql(std::string_view sql, Dialect dialect) {
  ParsedSql out;
  out.Text.reserve(sql.size() + 8);
  const bool mysql = dialect == Dialect::MySql;
  const bool pg = dialect == Dialect::Postgres;
  const bool brackets = dialect == Dialect::SqlServer || dialect == Dialect::Sqlite;
  const bool backticks = mysql || dialect == Dialect::Sqlite || dialect == Dialect::Odbc;
  const std::size_t n = sql.size();
  // Each name's position, by its lower-case form: a statement with many placeholders is read in linear time.
  std::unordered_map<std::string, std::size_t> nameIndex;
  std::size_t i = 0;
  while (i < n) {
    const char c = sql[i];
    std::size_t end = i;
    if (c == '\'') {
      // In Postgres backslashes escape only in E'...' strings. The E must stand alone: if an
      // identifier character comes before it, it is the end of a longer word.
      const bool escapes = mysql || (pg && i > 0 && (sql[i - 1] == 'E' || sql[i - 1] == 'e') &&
                                     (i < 2 || !IsIdentChar(sql[i - 2])));
      end = SkipQuoted(sql, i, '\'', escapes);
    } else if (c == '"') {
      end = SkipQuoted(sql, i, '"', mysql);
    } else if (c == '`' && backticks) {
      end = SkipQuoted(sql, i, '`', false);
    } else if (c == '[' && brackets) {
      // Elsewhere a bracket is an ordinary character, so a placeholder inside a Postgres subscript
      // is still found.
      end = SkipQuoted(sql, i, ']', false);
    } else if ((c == '-' && i + 1 < n && sql[i + 1] == '-') || (c == '#' && mysql)) {
      end = sql.find('\n', i);
      end = end == std::string_view::npos ? n : end;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      end = sql.find("*/", i + 2);
      end = end == std::string_view::npos ? n : end + 2;
    } else if (c == '$' && pg && (i == 0 || !IsIdentChar(sql[i - 1]))) {
      std::size_t tagEnd = i + 1;
      while (tagEnd < n && IsIdentChar(sql[tagEnd]) && !(sql[tagEnd] >= '0' && sql[tagEnd] <= '9')) ++tagEnd;
      if (tagEnd < n && sql[tagEnd] == '$') {
        // The tag includes both dollar signs, as in $fn$ or just $$, and the body runs to the next
        // identical tag. Colons and quotes inside are copied untouched. When no second dollar
        // follows, as in $1, the sign is copied as a single character.
        const std::string_view tag = sql.substr(i, tagEnd - i + 1);
        const std::size_t close = sql.find(tag, tagEnd + 1);
        end = close == std::string_view::npos ? n : close + tag.size();
      }
    } else if (c == ':') {
      if (i + 1 < n && sql[i + 1] == ':') {
        end = i + 2;  // a cast, not a placeholder
      } else if (i + 1 < n && IsIdentChar(sql[i + 1])) {
        std::size_t nameEnd = i + 1;
        while (nameEnd < n && IsIdentChar(sql[nameEnd])) ++nameEnd;
        const std::string_view name = sql.substr(i + 1, nameEnd - i - 1);
        // The index offered is the position the name would get if new; for a known name emplace
        // keeps the earlier one. Names holds the spelling met first.
        const auto [known, added] = nameIndex.emplace(LowerAscii(std::string(name)), out.Names.size());
        const std::size_t index = known->second;
        if (added) out.Names.emplace_back(name);
        // One entry per placeholder, in text order. With ? the position is the only link to a
        // parameter, so a repeated name needs an entry each time.
        out.Occurrences.push_back(index);
        if (pg) {
          out.Text += '$';
          out.Text += std::to_string(index + 1);
        } else {
          out.Text += '?';
        }
        i = nameEnd;
        continue;
      }
    }
    // Nothing special starts here, so one character is copied; this also guarantees that the loop
    // moves on.
    if (end == i) end = i + 1;
    out.Text.append(sql.substr(i, end - i));
    i = end;
  }
  return out;
}

// Recognises only INSERT INTO target, an optional column list and one VALUES row made up solely of
// placeholders, with an optional final semicolon. Anything else, such as a literal, an expression,
// a comment between the words or a trailing clause, gives nullopt. ValueParams[k] is the parameter
// index for the k-th inserted column.
std::optional<PlainInsert> MatchPlainInsert(const ParsedSql& sql, Dialect dialect) {
  const std::string_view s = sql.Text;
  std::size_t i = 0;
  auto skipSpace = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
  };
  auto keyword = [&](std::string_view word) {
    skipSpace();
    if (s.size() - i < word.size() || !EqualsIgnoreCase(s.substr(i, word.size()), word)) return false;
    // The word must end here, so INSERTED is not taken for INSERT, while "VALUES(" still matches.
    if (i + word.size() < s.size() && IsIdentChar(s[i + word.size()])) return false;
    i += word.size();
    return true;
  };
  auto punct = [&](char c) {
    skipSpace();
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  };
  // One identifier, bare or quoted; gives its text as written.
  auto identifier = [&]() -> std::optional<std::string> {
    skipSpace();
    if (i >= s.size()) return std::nullopt;
    const std::size_t start = i;
    const char c = s[i];
    if (c == '"' || (c == '`' && dialect != Dialect::Postgres) ||
        (c == '[' && (dialect == Dialect::SqlServer || dialect == Dialect::Sqlite))) {
      // An unterminated quote takes the rest of the text, and the match then fails at the next
      // expected token.
      i = SkipQuoted(s, i, c == '[' ? ']' : c, false);
    } else if (IsIdentChar(c) && !(c >= '0' && c <= '9')) {
      while (i < s.size() && (IsIdentChar(s[i]) || s[i] == '$')) ++i;
    } else {
      return std::nullopt;
    }
    return std::string(s.substr(start, i - start));
  };
  // Joins the parts with bare dots, dropping spaces around them: "dbo . Orders" gives
  // "dbo.Orders". A dot with no identifier after it fails.
  auto qualifiedName = [&]() -> std::optional<std::string> {
    auto name = identifier();
    while (name && punct('.')) {
      auto part = identifier();
      if (!part) return std::nullopt;
      *name += '.';
      *name += *part;
    }
    return name;
  };

  PlainInsert result;
  if (!keyword("INSERT") || !keyword("INTO")) return std::nullopt;
  auto target = qualifiedName();
  if (!target) return std::nullopt;
  result.Target = *target;
  if (punct('(')) {
    do {
      auto column = identifier();
      if (!column) return std::nullopt;
      result.Columns.push_back(*column);
    } while (punct(','));
    if (!punct(')')) return std::nullopt;
  }
  if (!keyword("VALUES") || !punct('(')) return std::nullopt;
  std::size_t placeholder = 0;
  std::vector<bool> used(sql.Names.size(), false);
  do {
    skipSpace();
    std::size_t param;
    if (i < s.size() && s[i] == '?' && dialect != Dialect::Postgres) {
      ++i;
      // A ? written in the original statement has no entry in Occurrences, so the text can hold
      // more of them than there are entries.
      if (placeholder >= sql.Occurrences.size()) return std::nullopt;
      param = sql.Occurrences[placeholder];
    } else if (i < s.size() && s[i] == '$' && dialect == Dialect::Postgres) {
      ++i;
      std::size_t number = 0;
      auto [ptr, ec] = std::from_chars(s.data() + i, s.data() + s.size(), number);
      // Parameter numbers start at 1. This check also keeps param within the bounds of used.
      if (ec != std::errc() || number == 0 || number > sql.Names.size()) return std::nullopt;
      i = static_cast<std::size_t>(ptr - s.data());
      param = number - 1;
    } else {
      return std::nullopt;
    }
    // Each parameter may feed one column only; a repeated one makes the statement not plain.
    if (used[param]) return std::nullopt;
    used[param] = true;
    result.ValueParams.push_back(param);
    ++placeholder;
  } while (punct(','));
  if (!punct(')')) return std::nullopt;
  punct(';');
  skipSpace();
  // Whatever is left over, such as a second row or a RETURNING clause, rules the statement out.
  if (i != s.size()) return std::nullopt;
  // As no parameter repeats, equal counts mean that each one is used exactly once.
  if (result.ValueParams.size() != sql.Names.size()) return std::nullopt;
  // Without a column list the table's own column count is unknown here, so only a written list is
  // compared.
  if (!result.Columns.empty() && result.Columns.size() != result.ValueParams.size()) return std::nullopt;
  return result;
}

// ---- values ----

BindKind ChooseBindKind(const TParam& param, std::size_t offset, std::size_t count) {
  bool seen = false;
  TValueKind kind = TValueKind::Null;
  bool mixedInts = false;
  for (std::size_t j = offset; j < offset + count; ++j) {
    const TValueKind k = param.Value(j).Kind;
    if (k == TValueKind::Null || k == kind) continue;
    if (!seen) {
      seen = true;
      kind = k;
      continue;
    }
    const bool ints = (k == TValueKind::Int32 || k == TValueKind::Int64) &&
                      (kind == TValueKind::Int32 || kind == TValueKind::Int64);
    if (!ints) return BindKind::Text;
    // Only noted, not returned, because a later value of another kind must still turn the result
    // into Text.
    mixedInts = true;
  }
  if (!seen) return BindKind::Null;
  if (mixedInts) return BindKind::Int64;
  switch (kind) {
    case TValueKind::String:
      return BindKind::Text;
    case TValueKind::Int32:
      return BindKind::Int32;
    case TValueKind::Int64:
      return BindKind::Int64;
    case TValueKind::Double:
      return BindKind::Double;
    case TValueKind::DateTime:
      return BindKind::DateTime;
    case TValueKind::Null:
      break;
  }
  return BindKind::Null;
}

DateTimePart DateTimePartFor(TFieldType type) {
  if (type == ftDate) return DateTimePart::DateOnly;
  if (type == ftTime) return DateTimePart::TimeOnly;
  return DateTimePart::Both;
}

namespace {
// Pads with zeros on the left: 7 at width 3 is "007". Digits beyond the width are dropped, and the
// width must not exceed the 8 characters of buf.
void AppendDigits(std::string& out, unsigned value, int width) {
  char buf[8];
  for (int k = width - 1; k >= 0; --k) {
    buf[k] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buf, static_cast<std::size_t>(width));
}
}  // namespace

// Writes forms such as "2024-03-05 14:07:09.045", whatever the locale; the milliseconds appear
// only when they are not zero.
void AppendDateTime(std::string& out, const TDateTimeParts& dt, DateTimePart part) {
  if (part != DateTimePart::TimeOnly) {
    AppendDigits(out, static_cast<unsigned>(dt.Year), 4);
    out += '-';
    AppendDigits(out, dt.Month, 2);
    out += '-';
    AppendDigits(out, dt.Day, 2);
    if (part == DateTimePart::DateOnly) return;
    out += ' ';
  }
  AppendDigits(out, dt.Hour, 2);
  out += ':';
  AppendDigits(out, dt.Minute, 2);
  out += ':';
  AppendDigits(out, dt.Second, 2);
  if (dt.Millisecond != 0) {
    out += '.';
    AppendDigits(out, dt.Millisecond, 3);
  }
}

// Appends to out without clearing it. The type matters only for date-times, where it decides
// between date, time or both. A null adds nothing and so looks like an empty string: callers that
// must tell them apart have to check Kind.
void AppendValueText(std::string& out, const TParamValue& value, TFieldType type) {
  char buf[32];
  switch (value.Kind) {
    case TValueKind::String:
      out += value.Text;
      return;
    case TValueKind::Int32:
    case TValueKind::Int64: {
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value.Int);
      out.append(buf, end);
      return;
    }
    case TValueKind::Double: {
      // Gives the shortest text that reads back as the same double, with a point as decimal
      // separator in every locale.
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value.Float);
      out.append(buf, end);
      return;
    }
    case TValueKind::DateTime:
      AppendDateTime(out, value.DateTimeParts(), DateTimePartFor(type));
      return;
    case TValueKind::Null:
      return;
  }
}

// ---- UTF-8 / UTF-16 ----

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // Enough in all cases: no sequence yields more UTF-16 units than it has bytes, four bytes giving
  // two.
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    char32_t cp = *p;
    int extra = 0;
    if (cp >= 0xF0 && cp < 0xF8) {
      cp &= 0x07;
      extra = 3;
    } else if (cp >= 0xE0) {
      cp &= 0x0F;
      extra = 2;
    } else if (cp >= 0xC0) {
      cp &= 0x1F;
      extra = 1;
    } else if (cp >= 0x80) {
      cp = 0xFFFD;  // stray continuation byte
    }
    ++p;
    for (int k = 0; k < extra; ++k) {
      // A sequence cut short becomes one U+FFFD, and the byte that broke it is not consumed but
      // decoded afresh: E2 82 41 gives U+FFFD followed by "A".
      if (p >= end || (*p & 0xC0) != 0x80) {
        cp = 0xFFFD;
        break;
      }
      cp = (cp << 6) | (*p++ & 0x3F);
    }
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      // Splits the 20 bits above 0x10000 into two halves: U+1F600 leaves 0xF600, giving D83D and
      // DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp > 0x10FFFF ? 0xFFFD : cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  // Exact for ASCII only; other characters can take up to three bytes per unit, and the string
  // then grows.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      // Joins a surrogate pair, and the extra step of i passes over its second half: D83D DE00
      // gives U+1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      // A surrogate without its partner, including a high one at the end of the text, is replaced,
      // as UTF-8 has no form for it.
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

}  // namespace detail
}  // namespace xlimport::data
