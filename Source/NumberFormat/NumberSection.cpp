// Number sections: digit placeholders, decimals, grouping, scientific form and fractions.
#include <cmath>
#include <cstdint>
#include <string>

#include "CompiledFormat.h"
#include "DecimalDigits.h"
#include "NumberFormat.h"

namespace tabulix {

namespace {

// Writes the whole part into the integer placeholders: digits fill from the right, the leftmost placeholder
// takes every digit left over; placeholders without a digit show '0', a space ('?') or nothing ('#').
class TWholeWriter {
 public:
  TWholeWriter(const std::string& digits, int slots, bool grouping)
      : digits_(digits), slots_(slots), grouping_(grouping) {}

  void Write(std::string& out, char placeholder) {
    const int length = static_cast<int>(digits_.size());
    const int position = slots_ - 1 - slot_++;  // from the right
    const int highest = slot_ == 1 ? std::max(position, length - 1) : position;
    for (int p = highest; p >= position; --p) {
      if (p < length) {
        out.push_back(digits_[static_cast<size_t>(length - 1 - p)]);
      } else if (placeholder == '0') {
        out.push_back('0');
      } else if (placeholder == '?') {
        out.push_back(' ');
        if (grouping_ && p > 0 && p % 3 == 0) out.push_back(' ');
        continue;
      } else {
        continue;
      }
      if (grouping_ && p > 0 && p % 3 == 0) out.push_back(',');
    }
  }

 private:
  const std::string& digits_;
  int slots_;
  bool grouping_;
  int slot_ = 0;
};

// Decimals: a trailing zero shows only under '0'; under '?' it is a space.
class TDecimalWriter {
 public:
  explicit TDecimalWriter(const std::string& digits) : digits_(digits) {
    significant_ = digits.size();
    while (significant_ > 0 && digits[significant_ - 1] == '0') --significant_;
  }
  void Write(std::string& out, char placeholder) {
    const size_t at = next_++;
    if (at >= digits_.size()) return;
    if (at < significant_ || placeholder == '0') {
      out.push_back(digits_[at]);
    } else if (placeholder == '?') {
      out.push_back(' ');
    }
  }

 private:
  const std::string& digits_;
  size_t significant_;
  size_t next_ = 0;
};

// value is negative only beside "General", which writes the sign itself.
void AppendPlain(std::string& out, const TSection& section, double value) {
  const TDecimalDigits digits = RoundDecimal(std::fabs(value), section.Scale, section.DecimalDigits);
  TWholeWriter whole(digits.Whole, section.IntegerDigits, section.Grouping);
  TDecimalWriter decimals(digits.Fraction);
  for (const TToken& token : section.Tokens) {
    switch (token.Kind) {
      case TTokenKind::Digit:
        if (token.Role == TDigitRole::Integer) {
          whole.Write(out, token.Char);
        } else {
          decimals.Write(out, token.Char);
        }
        break;
      case TTokenKind::DecimalPoint:
        out.push_back('.');
        break;
      case TTokenKind::General:
        AppendGeneralCellText(out, value);
        break;
      case TTokenKind::Literal:
        out += token.Text;
        break;
      default:
        break;
    }
  }
}

bool HasZeroDecimal(const TSection& section) {
  for (const TToken& token : section.Tokens)
    if (token.Kind == TTokenKind::Digit && token.Role == TDigitRole::Decimal && token.Char != '#') return true;
  return false;
}

int FloorDiv(int a, int b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

void AppendScientific(std::string& out, const TSection& section, double value) {
  const int slots = section.IntegerDigits;
  const bool engineering = slots > 1;
  std::string mantissaWhole;
  std::string mantissaDecimals(static_cast<size_t>(section.DecimalDigits), '0');
  int exponent = 0;
  if (value != 0) {
    TSignificantDigits digits = SignificantDigits(value);
    digits.Exponent += section.Scale;  // percent: exactly, in decimal
    const int first = digits.Exponent;
    // Two or more whole placeholders ("##0.0E+0") make the exponent a multiple of their count.
    exponent = engineering ? FloorDiv(first, slots) * slots : first + (slots > 0 ? 0 : 1);
    int wholeDigits = first - exponent + 1;  // digits before the point
    RoundSignificant(digits, wholeDigits + section.DecimalDigits);
    if (digits.Exponent != first) {  // carried into a new digit
      if (!engineering) {
        ++exponent;
      } else if (wholeDigits + 1 > slots) {
        exponent += slots;
      }
      wholeDigits = digits.Exponent - exponent + 1;
    }
    for (int i = 0; i < wholeDigits; ++i)
      mantissaWhole.push_back(static_cast<size_t>(i) < digits.Digits.size() ? digits.Digits[static_cast<size_t>(i)] : '0');
    for (int k = 0; k < section.DecimalDigits; ++k) {
      const int index = wholeDigits + k;
      if (index >= 0 && static_cast<size_t>(index) < digits.Digits.size())
        mantissaDecimals[static_cast<size_t>(k)] = digits.Digits[static_cast<size_t>(index)];
    }
    size_t zeros = 0;
    while (zeros < mantissaWhole.size() && mantissaWhole[zeros] == '0') ++zeros;
    mantissaWhole.erase(0, zeros);
  }
  // A mantissa with nothing to show ("#.##E+00" for 0) shows a 0.
  if (mantissaWhole.empty() && mantissaDecimals.find_first_not_of('0') == std::string::npos && !HasZeroDecimal(section))
    mantissaWhole = "0";
  std::string exponentDigits = std::to_string(exponent < 0 ? -exponent : exponent);
  TWholeWriter whole(mantissaWhole, slots, section.Grouping);
  TDecimalWriter decimals(mantissaDecimals);
  TWholeWriter power(exponentDigits, section.ExponentDigits, false);
  for (const TToken& token : section.Tokens) {
    switch (token.Kind) {
      case TTokenKind::Digit:
        if (token.Role == TDigitRole::Integer) {
          whole.Write(out, token.Char);
        } else if (token.Role == TDigitRole::Decimal) {
          decimals.Write(out, token.Char);
        } else {
          power.Write(out, token.Char == '#' && exponent == 0 ? '0' : token.Char);
        }
        break;
      case TTokenKind::DecimalPoint:
        // The mantissa's point goes with its decimals: "#.##E+00" shows 1 as "1E+00".
        if (mantissaDecimals.find_first_not_of('0') != std::string::npos || HasZeroDecimal(section)) out.push_back('.');
        break;
      case TTokenKind::Exponent:
        out.push_back('E');
        if (exponent < 0) {
          out.push_back('-');
        } else if (token.Char == '+') {
          out.push_back('+');
        }
        break;
      case TTokenKind::Literal:
        out += token.Text;
        break;
      default:
        break;
    }
  }
}

// The closest fraction with a denominator below 10^digits (smallest denominator on a tie).
void ClosestFraction(double fraction, int maxDenominator, double& numerator, double& denominator) {
  double bestError = HUGE_VAL;
  numerator = std::round(fraction);
  denominator = 1;
  for (int d = 1; d <= maxDenominator; ++d) {
    const double n = std::round(fraction * d);
    const double error = std::fabs(fraction - n / d);
    if (error < bestError) {
      bestError = error;
      numerator = n;
      denominator = d;
      if (error == 0) break;
    }
  }
}

std::string WholeDigits(double value) {
  return value >= 1 ? RoundDecimal(value, 0, 0).Whole : std::string();
}

// Denominators line up on the left (numerators, on the right, are written as whole parts are).
void AppendDenominator(std::string& out, const std::string& digits, size_t& slot, char placeholder) {
  const size_t index = slot++;
  if (index == 0) {
    out += digits;
  } else if (index >= digits.size()) {
    if (placeholder == '0') out.push_back('0');
    if (placeholder == '?') out.push_back(' ');
  }
}

void AppendFraction(std::string& out, const TSection& section, double value) {
  const double scaled = section.Scale == 0 ? value : value * std::pow(10.0, section.Scale);
  if (!std::isfinite(scaled)) {  // a percent sign too many for a double
    AppendGeneralCellText(out, value);
    return;
  }
  const bool hasWhole = section.IntegerDigits > 0;
  double whole = hasWhole ? std::floor(scaled) : 0;
  const double fraction = scaled - whole;
  double numerator = 0;
  double denominator = 1;
  if (section.FixedDenominator > 0) {
    denominator = section.FixedDenominator;
    numerator = std::round(fraction * denominator);
  } else {
    int maxDenominator = 1;
    for (int i = 0; i < std::min(section.DenominatorDigits, 5); ++i) maxDenominator *= 10;
    ClosestFraction(fraction, maxDenominator - 1, numerator, denominator);
  }
  if (hasWhole && numerator == denominator) {
    whole += 1;
    numerator = 0;
  }
  const bool blankFraction = hasWhole && numerator == 0;
  std::string wholeDigits = WholeDigits(whole);
  // A number that rounds to a whole number shows it and spaces as wide as the fraction; a zero shows as "0"
  // then, except beside a fixed denominator, where '#' leaves it out.
  if (blankFraction && wholeDigits.empty() && section.FixedDenominator <= 0) wholeDigits = "0";
  std::string numeratorDigits = WholeDigits(numerator);
  if (numeratorDigits.empty()) numeratorDigits = "0";
  const std::string denominatorDigits = WholeDigits(denominator);
  TWholeWriter wholeWriter(wholeDigits, section.IntegerDigits, section.Grouping);
  TWholeWriter numeratorWriter(numeratorDigits, section.NumeratorDigits, false);
  size_t denominatorSlot = 0;
  for (const TToken& token : section.Tokens) {
    switch (token.Kind) {
      case TTokenKind::Digit:
        if (token.Role == TDigitRole::Integer) {
          wholeWriter.Write(out, token.Char);
        } else if (blankFraction) {  // a blank fraction keeps its width in spaces
          if (token.Char != '#') out.push_back(' ');
        } else if (token.Role == TDigitRole::Numerator) {
          numeratorWriter.Write(out, token.Char);
        } else {
          AppendDenominator(out, denominatorDigits, denominatorSlot, token.Char);
        }
        break;
      case TTokenKind::Slash:
        out.push_back(blankFraction ? ' ' : '/');
        if (section.FixedDenominator > 0) {
          if (blankFraction) {
            out.append(denominatorDigits.size(), ' ');
          } else {
            out += denominatorDigits;
          }
        }
        break;
      case TTokenKind::Literal:
        out += token.Text;
        break;
      default:
        break;
    }
  }
}

}  // namespace

bool ShowsAsZero(const TSection& section, double value) {
  if (value == 0) return true;
  if (section.HasExponent) return false;
  if (section.HasFraction) return false;  // a fraction keeps the sign of a number it shows as 0
  if (section.HasGeneral) return false;
  const TDecimalDigits digits = RoundDecimal(value, section.Scale, section.DecimalDigits);
  return digits.Whole.empty() && digits.Fraction.find_first_not_of('0') == std::string::npos;
}

void AppendNumberSection(std::string& out, const TSection& section, double value) {
  if (section.HasFraction) {
    AppendFraction(out, section, value);
  } else if (section.HasExponent) {
    AppendScientific(out, section, value);
  } else {
    AppendPlain(out, section, value);
  }
}

}  // namespace tabulix
