// A non-negative number as decimal digits rounded half away from zero at a given decimal place, as the
// displayed text needs it.
#pragma once

#include <string>

namespace tabulix {

struct TDecimalDigits {
  std::string Whole;     // no leading zeros; empty for a whole part of zero
  std::string Fraction;  // exactly the decimals asked for
};

// value >= 0 and finite. scale: the power of ten to multiply by first (percent, thousands), exactly.
TDecimalDigits RoundDecimal(double value, int scale, int decimals);

// The 15 significant digits of value > 0 (trailing zeros removed) and the power of ten of the first.
struct TSignificantDigits {
  std::string Digits;
  int Exponent = 0;
};
TSignificantDigits SignificantDigits(double value);
// The fewest digits that read back as value > 0 (up to 17).
TSignificantDigits ShortestDigits(double value);

// Digits rounded to keep `count` significant digits (count >= 0); the exponent grows on a carry.
void RoundSignificant(TSignificantDigits& digits, int count);

}  // namespace tabulix
