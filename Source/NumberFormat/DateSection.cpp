// Date and time sections: a day serial of either date system shown through date, time and elapsed tokens.
#include <cmath>
#include <cstdint>

#include "CompiledFormat.h"

namespace tabulix {

const TDateNames kEnglishNames = {
    {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
     "November", "December"},
    {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"},
    {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"},
    {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"}};

namespace {

constexpr int64_t kDaysFrom1970To1899_12_30 = -25569;
constexpr int64_t kDaysFrom1970To1904_01_01 = -24107;
constexpr double kLastSerial1900 = 2958466;  // 10000-01-01
constexpr double kSerials1904To1900 = 1462;

struct TCivilDate {
  int64_t Year;
  int Month;
  int Day;
};

// Days since 1970-01-01 to a date of the proleptic Gregorian calendar.
TCivilDate CivilFromDays(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yearOfEra + era * 400 + (month <= 2), month, day};
}

// The date of a whole day serial. The 1900 system has a day 0 (January 0, 1900) and a 29 February 1900.
TCivilDate DateOfSerial(int64_t day, bool dates1904, int& weekday) {
  if (dates1904) {
    weekday = static_cast<int>((day + 5) % 7);  // 1904-01-01 was a Friday
    return CivilFromDays(kDaysFrom1970To1904_01_01 + day);
  }
  weekday = static_cast<int>((day + 6) % 7);  // day 1 counts as a Sunday
  if (day == 0) return {1900, 1, 0};
  if (day == 60) return {1900, 2, 29};
  return CivilFromDays(kDaysFrom1970To1899_12_30 + day + (day < 60 ? 1 : 0));
}

void AppendNumber(std::string& out, int64_t value, int width) {
  const std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) out.append(static_cast<size_t>(width) - digits.size(), '0');
  out += digits;
}

// AM/PM is shown in capitals however written; A/P keeps the letters as written.
void AppendAmPm(std::string& out, const std::string& written, bool afternoon) {
  if (written.size() == 3) {
    out.push_back(afternoon ? written[2] : written[0]);
    return;
  }
  out += afternoon ? "PM" : "AM";
}

}  // namespace

bool AppendDateSection(std::string& out, const TSection& section, double value, bool dates1904) {
  if (!(value >= 0)) return false;
  if (value + (dates1904 ? kSerials1904To1900 : 0) >= kLastSerial1900) return false;
  // Rounded to the second (or to the fraction of a second shown). Only a date shown with its time, or an
  // elapsed time, is carried into the next day by the rounding: 23:59:59.9 stays on its day as a date alone
  // or as a time of day alone (23:59:59).
  int64_t unitsPerSecond = 1;
  for (int i = 0; i < section.SubSecondDigits; ++i) unitsPerSecond *= 10;
  const int64_t unitsPerDay = 86400 * unitsPerSecond;
  const double exact = value * static_cast<double>(unitsPerDay);
  auto total = static_cast<int64_t>(std::llround(exact));
  const auto exactDay = static_cast<int64_t>(std::floor(value));
  if (!section.Elapsed && !(section.ShowsDay && section.ShowsTime) && total / unitsPerDay > exactDay) total = exactDay * unitsPerDay + unitsPerDay - 1;
  const int64_t day = total / unitsPerDay;
  const int64_t ofDay = total % unitsPerDay;
  const int64_t secondOfDay = ofDay / unitsPerSecond;
  const int64_t subSecond = ofDay % unitsPerSecond;
  const int hour = static_cast<int>(secondOfDay / 3600);
  const int minute = static_cast<int>(secondOfDay / 60 % 60);
  const int second = static_cast<int>(secondOfDay % 60);
  int weekday = 0;
  const TCivilDate date = DateOfSerial(day, dates1904, weekday);
  if (date.Year > 9999) return false;
  const TDateNames& names = *section.Names;
  for (const TToken& token : section.Tokens) {
    switch (token.Kind) {
      case TTokenKind::Literal:
        out += token.Text;
        break;
      case TTokenKind::Year:
        AppendNumber(out, token.Width == 2 ? date.Year % 100 : date.Year, token.Width);
        break;
      case TTokenKind::Month:
        if (token.Width <= 2) {
          AppendNumber(out, date.Month, token.Width);
        } else if (token.Width == 3) {
          out += names.MonthAbbreviations[date.Month - 1];
        } else if (token.Width == 4) {
          out += names.Months[date.Month - 1];
        } else {
          out.push_back(names.Months[date.Month - 1][0]);
        }
        break;
      case TTokenKind::Day:
        if (token.Width <= 2) {
          AppendNumber(out, date.Day, token.Width);
        } else {
          out += token.Width == 3 ? names.DayAbbreviations[weekday] : names.Days[weekday];
        }
        break;
      case TTokenKind::Hour: {
        int shown = hour;
        if (section.HasTwelveHourClock) shown = hour % 12 == 0 ? 12 : hour % 12;
        AppendNumber(out, shown, token.Width);
        break;
      }
      case TTokenKind::Minute:
        AppendNumber(out, minute, token.Width);
        break;
      case TTokenKind::Second:
        AppendNumber(out, second, token.Width);
        break;
      case TTokenKind::SubSecond: {
        out.push_back('.');
        int64_t digits = subSecond;
        for (int i = token.Width; i < section.SubSecondDigits; ++i) digits /= 10;  // a shorter one cut off
        AppendNumber(out, digits, token.Width);
        break;
      }
      case TTokenKind::AmPm:
        AppendAmPm(out, token.Text, hour >= 12);
        break;
      case TTokenKind::Elapsed: {
        const int64_t seconds = total / unitsPerSecond;
        const int64_t shown = token.Char == 'h' ? seconds / 3600 : token.Char == 'm' ? seconds / 60 : seconds;
        AppendNumber(out, shown, token.Width);
        break;
      }
      case TTokenKind::TextValue:
      default:
        break;
    }
  }
  return true;
}

void AppendTextSection(std::string& out, const TSection& section, std::string_view text) {
  for (const TToken& token : section.Tokens) {
    if (token.Kind == TTokenKind::TextValue) {
      out += text;
    } else if (token.Kind == TTokenKind::Literal) {
      out += token.Text;
    }
  }
}

}  // namespace tabulix
