/*
 * Reads dates and times from text into day serials, either in the fixed ISO forms or by walking a
 * pattern. Both ways move a TReader over the text, fill a TDateTimeParts and end in Finish, which
 * checks the ranges and encodes. WalkPattern also checks a pattern alone when it gets no reader,
 * so checking and reading share one set of rules. The serial is written only on success, which
 * lets ParseTextDate try one form after another on the same variable.
 */
#include "TextDates.h"

#include <cctype>

#include "CellValue.h"

namespace xlimport {

namespace {

// A position moving through the text. A failed Take leaves it in place, but a failed Digits may
// have passed some digits, so callers give up then instead of trying something else from there.
struct TReader {
  std::string_view Text;
  size_t At = 0;

  bool End() const { return At >= Text.size(); }
  bool Take(char c) {
    if (End() || Text[At] != c) return false;
    ++At;
    return true;
  }
  // Between least and most digits.
  bool Digits(size_t least, size_t most, int& value) {
    value = 0;
    size_t count = 0;
    // Stops at most digits and leaves the rest for the next step: with most 2, "123" gives 12 and
    // the 3 stays unread.
    while (count < most && !End() && std::isdigit(static_cast<unsigned char>(Text[At]))) {
      value = value * 10 + (Text[At] - '0');
      ++At;
      ++count;
    }
    return count >= least;
  }
  // A decimal fraction after the point, as milliseconds (rounded to three digits, the rest ignored).
  bool Fraction(int& millis) {
    millis = 0;
    size_t count = 0;
    int scale = 100;
    while (!End() && std::isdigit(static_cast<unsigned char>(Text[At]))) {
      // The first digit counts hundreds, so "5" gives 500 and "0625" gives 62; digits after the
      // third are passed over without effect.
      if (count < 3) millis += (Text[At] - '0') * scale;
      scale /= 10;
      ++At;
      ++count;
    }
    return count > 0;
  }
};

bool IsLeap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

bool Valid(const tabulix::TDateTimeParts& p) {
  // The month is checked before DaysInMonth is called, because that function uses it as an array
  // index.
  return p.Year >= 1 && p.Year <= 9999 && p.Month >= 1 && p.Month <= 12 && p.Day >= 1 &&
         p.Day <= DaysInMonth(p.Year, p.Month) && p.Hour >= 0 && p.Hour <= 23 && p.Minute >= 0 &&
         p.Minute <= 59 && p.Second >= 0 && p.Second <= 59 && p.Millisecond >= 0 && p.Millisecond <= 999;
}

// Seconds are optional, and a fraction can follow only them. Once a colon, point or comma is
// taken, digits must come after it, so "12:30:" fails.
bool ReadTime(TReader& in, tabulix::TDateTimeParts& parts) {
  if (!in.Digits(2, 2, parts.Hour) || !in.Take(':') || !in.Digits(2, 2, parts.Minute)) return false;
  if (in.Take(':')) {
    if (!in.Digits(2, 2, parts.Second)) return false;
    if ((in.Take('.') || in.Take(',')) && !in.Fraction(parts.Millisecond)) return false;
  }
  return true;
}

bool Finish(const tabulix::TDateTimeParts& parts, double& serial) {
  if (!Valid(parts)) return false;
  serial = tabulix::EncodeDaySerial(parts);
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                   "jul", "aug", "sep", "oct", "nov", "dec"};

// The length of the run of the same letter (any case) at pattern[at].
size_t RunLength(std::string_view pattern, size_t at) {
  const int letter = std::tolower(static_cast<unsigned char>(pattern[at]));
  size_t end = at;
  while (end < pattern.size() && std::tolower(static_cast<unsigned char>(pattern[end])) == letter) ++end;
  return end - at;
}

// Walks the pattern; with text, reads it into parts. Returns false on an unknown letter or (with text) a
// mismatch. fields counts the fields met.
bool WalkPattern(std::string_view pattern, TReader* in, tabulix::TDateTimeParts& parts, int& fields) {
  // Both are kept until the walk ends, since AM/PM may stand before or after the hour in the
  // pattern.
  bool pm = false, twelveHour = false;
  fields = 0;
  for (size_t i = 0; i < pattern.size();) {
    // Must come before the switch, which would refuse the "a" as an unknown letter.
    if (StartsWithNoCase(pattern.substr(i), "am/pm")) {
      twelveHour = true;
      ++fields;
      i += 5;
      if (!in) continue;
      const std::string_view rest = in->Text.substr(in->At);
      if (StartsWithNoCase(rest, "am")) {
        pm = false;
      } else if (StartsWithNoCase(rest, "pm")) {
        pm = true;
      } else {
        return false;
      }
      in->At += 2;
      continue;
    }
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(pattern[i])));
    const size_t run = RunLength(pattern, i);
    int* target = nullptr;
    size_t least = 1, most = 2;
    switch (letter) {
      case 'y':
        if (run != 2 && run != 4) return false;
        target = &parts.Year;
        // A year takes exactly as many digits as the pattern has letters. Days, numeric months and
        // time fields take one or two however they are written, so "d" reads 07 and "dd" reads 7.
        least = most = run;
        break;
      case 'm':
        if (run > 3) return false;
        // "m" is the month even next to an hour; minutes are "n".
        target = &parts.Month;
        break;
      case 'd':
        if (run > 2) return false;
        target = &parts.Day;
        break;
      case 'h':
        if (run > 2) return false;
        target = &parts.Hour;
        break;
      case 'n':
        if (run > 2) return false;
        target = &parts.Minute;
        break;
      case 's':
        if (run > 2) return false;
        target = &parts.Second;
        break;
      case 'z':
        if (run != 3) return false;
        target = &parts.Millisecond;
        least = most = 3;
        break;
      default:
        if (std::isalpha(static_cast<unsigned char>(pattern[i]))) return false;
        if (in && !in->Take(pattern[i])) return false;
        ++i;
        continue;
    }
    ++fields;
    i += run;
    // Without text the field is only counted, its length having been checked above.
    if (!in) continue;
    if (letter == 'm' && run == 3) {
      const std::string_view rest = in->Text.substr(in->At);
      int month = 0;
      for (int k = 0; k < 12 && month == 0; ++k)
        if (StartsWithNoCase(rest, kMonths[k])) month = k + 1;
      if (month == 0) return false;
      parts.Month = month;
      // Only the three letters are passed, so with "mmm" the text "January" leaves "uary", which
      // the rest of the pattern must match.
      in->At += 3;
      continue;
    }
    if (!in->Digits(least, most, *target)) return false;
    // 29 becomes 2029 and 30 becomes 1930.
    if (letter == 'y' && run == 2) parts.Year += parts.Year < 30 ? 2000 : 1900;
  }
  if (twelveHour && in) {
    if (parts.Hour < 1 || parts.Hour > 12) return false;
    // The remainder turns 12 into 0 first, so 12 AM is hour 0, 12 PM is 12 and 1 PM is 13.
    parts.Hour = parts.Hour % 12 + (pm ? 12 : 0);
  }
  return true;
}

}  // namespace

bool ParseIsoDateTime(std::string_view text, double& serial) {
  TReader in{text};
  tabulix::TDateTimeParts parts;
  // A colon in third place tells a time from a date, which has a digit of its year there.
  if (text.size() >= 3 && text[2] == ':') {  // a time alone
    if (!ReadTime(in, parts) || !in.End()) return false;
    return Finish(parts, serial);
  }
  if (!in.Digits(4, 4, parts.Year) || !in.Take('-') || !in.Digits(2, 2, parts.Month) || !in.Take('-') ||
      !in.Digits(2, 2, parts.Day))
    return false;
  if (!in.End()) {
    if (!in.Take('T') && !in.Take(' ')) return false;
    if (!ReadTime(in, parts)) return false;
    // The Z is passed over and the hour stays as written; nothing is converted between time zones.
    in.Take('Z');
    if (!in.End()) return false;
  }
  return Finish(parts, serial);
}

bool IsValidDatePattern(std::string_view pattern) {
  tabulix::TDateTimeParts parts;
  int fields = 0;
  // A pattern of separators alone walks without error but has no field, so the count is checked
  // too.
  return WalkPattern(pattern, nullptr, parts, fields) && fields > 0;
}

bool ParseDatePattern(std::string_view text, std::string_view pattern, double& serial) {
  TReader in{text};
  tabulix::TDateTimeParts parts;
  int fields = 0;
  // Text left over after the pattern's end is a mismatch, not ignored.
  if (!WalkPattern(pattern, &in, parts, fields) || fields == 0 || !in.End()) return false;
  return Finish(parts, serial);
}

bool ParseTextDate(std::string_view text, const std::vector<std::string>& patterns, double& serial) {
  if (ParseIsoDateTime(text, serial)) return true;
  for (const std::string& pattern : patterns)
    if (ParseDatePattern(text, pattern, serial)) return true;
  return false;
}

}  // namespace xlimport
