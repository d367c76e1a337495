/*
 * Parses the text of value attributes by moving a position forward through it. The small Take
 * helpers step over what they recognise and leave the position alone when they return false, which
 * lets the parsers test for optional parts. Any text that does not fit gives std::nullopt instead
 * of an exception.
 */
#include "OdsValues.h"

#include <cmath>

#include "CellValue.h"

namespace tabulix {

namespace {

// Reads exactly `width` digits at pos into value.
bool TakeDigits(std::string_view text, size_t& pos, size_t width, int& value) {
  if (pos + width > text.size()) return false;
  value = 0;
  for (size_t i = 0; i < width; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += width;
  return true;
}

bool Take(std::string_view text, size_t& pos, char expected) {
  if (pos >= text.size() || text[pos] != expected) return false;
  ++pos;
  return true;
}

// Digits with an optional fraction ("15", "15.25"); false when there is no digit.
bool TakeDecimal(std::string_view text, size_t& pos, double& value) {
  const size_t start = pos;
  value = 0;
  // Fifteen digits are held exactly by a double. A sixteenth stays unread, and ParseOdsDuration
  // then refuses it as an unknown unit.
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 15)
    value = value * 10 + (text[pos++] - '0');
  if (pos == start) return false;
  if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
    ++pos;
    double scale = 0.1;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // For "15.25" this adds 2 * 0.1 and then 5 * 0.01 to 15. Either a point or a comma may stand
      // before the fraction.
      value += (text[pos++] - '0') * scale;
      scale /= 10;
    }
  }
  return true;
}

}  // namespace

std::optional<double> ParseOdsDate(std::string_view text) {
  TDateTimeParts parts;
  size_t pos = 0;
  if (!TakeDigits(text, pos, 4, parts.Year) || !Take(text, pos, '-') || !TakeDigits(text, pos, 2, parts.Month) ||
      !Take(text, pos, '-') || !TakeDigits(text, pos, 2, parts.Day))
    return std::nullopt;
  if (parts.Month < 1 || parts.Month > 12 || parts.Day < 1 || parts.Day > 31) return std::nullopt;
  double seconds = 0;
  if (Take(text, pos, 'T')) {
    if (!TakeDigits(text, pos, 2, parts.Hour) || !Take(text, pos, ':') || !TakeDigits(text, pos, 2, parts.Minute))
      return std::nullopt;
    // The seconds may be missing ("T10:30"), but a colon must be followed by at least one digit.
    if (Take(text, pos, ':') && !TakeDecimal(text, pos, seconds)) return std::nullopt;
    // Seconds below 61 admit a leap second, written as 60.
    if (parts.Hour > 24 || parts.Minute > 59 || seconds >= 61) return std::nullopt;
  }
  // A zone ("Z", "+01:00") may follow; the value is read as the local time it names.
  if (pos < text.size() && text[pos] != 'Z' && text[pos] != '+' && text[pos] != '-') return std::nullopt;
  const double days = EncodeDaySerial(parts);
  const double fraction = seconds / 86400.0;
  // The seconds lengthen the fraction on either side of zero: 30 seconds are about 0.000347, so
  // 1.25 becomes 1.250347 and -1.25 becomes -1.250347.
  return days >= 0 ? days + fraction : days - fraction;
}

// Adds everything up in seconds and divides once at the end: "-P1DT2H" gives 86400 + 7200 = 93600
// seconds, and so about -1.0833 days.
std::optional<double> ParseOdsDuration(std::string_view text) {
  size_t pos = 0;
  const bool negative = Take(text, pos, '-');
  if (!Take(text, pos, 'P')) return std::nullopt;
  double seconds = 0;
  bool inTime = false, any = false;
  while (pos < text.size()) {
    if (Take(text, pos, 'T')) {
      if (inTime) return std::nullopt;
      inTime = true;
      continue;
    }
    double number = 0;
    if (!TakeDecimal(text, pos, number) || pos >= text.size()) return std::nullopt;
    const char unit = text[pos++];
    // The units depend on the side of the T: an M after it means minutes, while one before it
    // means months and is refused below.
    if (!inTime && unit == 'D') {
      seconds += number * 86400;
    } else if (!inTime && unit == 'W') {
      seconds += number * 7 * 86400;
    } else if (inTime && unit == 'H') {
      seconds += number * 3600;
    } else if (inTime && unit == 'M') {
      seconds += number * 60;
    } else if (inTime && unit == 'S') {
      seconds += number;
    } else {
      return std::nullopt;  // years and months have no fixed length in days
    }
    any = true;
  }
  // "P" and "PT" name no amount and are refused rather than read as zero.
  if (!any) return std::nullopt;
  const double days = seconds / 86400.0;
  return negative ? -days : days;
}

std::optional<long long> ParseRepeatCount(std::string_view text) {
  constexpr long long kMost = 1LL << 40;
  if (text.empty()) return std::nullopt;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Holding the value down at every digit, not just at the end, keeps the next multiplication by
    // ten far inside the range of long long, however long the text is.
    if (value > kMost) value = kMost;
  }
  if (value == 0) return std::nullopt;
  return value;
}

}  // namespace tabulix
