// The compiled form of a format code, shared by the parser and the section writers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tabulix {

enum class TTokenKind : uint8_t {
  Literal,       // Text shown as it is (quoted text, \x, _x as a space, currency symbols)
  Digit,         // Placeholder: '0', '#' or '?' in Char
  DecimalPoint,  // '.'
  Exponent,      // E+ / E- (Char '+' or '-'); the digit placeholders after it are the exponent's
  Slash,         // the fraction bar
  TextValue,     // '@'
  General,       // "General" inside a section
  Year,          // Width 2 or 4
  Month,         // Width 1, 2 (digits), 3 (abbreviation), 4 (name), 5 (first letter)
  Day,           // Width 1, 2 (digits), 3 (abbreviation), 4 (name)
  Hour,          // Width 1 or 2
  Minute,        // Width 1 or 2
  Second,        // Width 1 or 2
  SubSecond,     // Width 1 to 3 digits
  AmPm,          // Text holds "AM/PM" or "A/P" as written
  Elapsed,       // [h] [m] [s]: Char 'h', 'm' or 's', Width the digits
};

// Which part of a number a digit placeholder stands for.
enum class TDigitRole : uint8_t { Integer, Decimal, Exponent, Numerator, Denominator };

struct TToken {
  TTokenKind Kind = TTokenKind::Literal;
  char Char = 0;
  uint8_t Width = 0;
  TDigitRole Role = TDigitRole::Integer;
  std::string Text;
};

enum class TCompare : uint8_t { None, Less, LessEqual, Greater, GreaterEqual, Equal, NotEqual };

struct TCondition {
  TCompare Compare = TCompare::None;
  double Operand = 0;
  bool Holds(double value) const;
};

// Month and day names of one language.
struct TDateNames {
  const char* Months[12];
  const char* MonthAbbreviations[12];
  const char* Days[7];
  const char* DayAbbreviations[7];
};

struct TSection {
  std::vector<TToken> Tokens;
  TCondition Condition;
  bool IsDate = false;
  bool IsText = false;  // holds '@'
  bool HasTwelveHourClock = false;
  bool Elapsed = false;   // holds [h], [m] or [s]
  bool ShowsDay = false;  // holds a year, month or day
  bool ShowsTime = false; // holds an hour, minute or second
  const TDateNames* Names = nullptr;
  // Numbers: the layout read from the tokens.
  int Scale = 0;  // power of ten applied: +2 per '%', -3 per trailing ','
  bool Grouping = false;
  bool HasFraction = false;
  bool HasExponent = false;
  bool HasDecimalPoint = false;
  bool HasGeneral = false;  // "General" stands in the section
  int IntegerDigits = 0;   // placeholders before the decimal point (mantissa in scientific form)
  int DecimalDigits = 0;   // placeholders after it
  int ExponentDigits = 0;
  int SubSecondDigits = 0;  // dates: the digits of the fractional seconds
  int NumeratorDigits = 0;
  int DenominatorDigits = 0;
  int FixedDenominator = 0;  // fractions: a denominator written as a number ("# ?/8")
};

struct TCompiledFormat {
  std::vector<TSection> Sections;
  bool HasConditions = false;
  bool IsGeneral = false;
};

// Reads a format code; never fails.
TCompiledFormat CompileFormatCode(std::string_view code);

// Section writers. value is not negative for numbers (the caller has written the sign) unless the section
// holds "General".
void AppendNumberSection(std::string& out, const TSection& section, double value);
// The number shows through decimal placeholders as zero does: a negative number then has no minus sign.
bool ShowsAsZero(const TSection& section, double value);
// False when the serial is outside what dates can show.
bool AppendDateSection(std::string& out, const TSection& section, double value, bool dates1904);
void AppendTextSection(std::string& out, const TSection& section, std::string_view text);

extern const TDateNames kEnglishNames;

}  // namespace tabulix
