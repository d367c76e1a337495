/*
 * Turns doubles into decimal digits and rounds on those digits instead of on the binary value.
 * SignificantDigits and ShortestDigits print the number and ReadScientific splits it into digits
 * and a power of ten, the first digit standing before the point. RoundDecimal scales, rounds
 * through RoundSignificant and deals the digits out to Whole and Fraction; Whole stays empty for a
 * result below one.
 */
#include "DecimalDigits.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace tabulix {

namespace {
// The digits and exponent of a number written by to_chars in scientific form ("1.2345e+07").
TSignificantDigits ReadScientific(const char* p, const char* end) {
  // "1.2345e+07" gives the digits 12345 and exponent 7. The first character is taken as a digit,
  // so the value must not be negative.
  TSignificantDigits result;
  result.Digits.push_back(*p++);
  if (*p == '.') ++p;
  while (p < end && *p != 'e') result.Digits.push_back(*p++);
  if (p < end) ++p;
  const bool negative = p < end && *p == '-';
  if (p < end && (*p == '-' || *p == '+')) ++p;
  // from_chars accepts no plus sign, so the sign is skipped above and applied afterwards.
  std::from_chars(p, end, result.Exponent);
  if (negative) result.Exponent = -result.Exponent;
  while (result.Digits.size() > 1 && result.Digits.back() == '0') result.Digits.pop_back();
  return result;
}
}  // namespace

TSignificantDigits SignificantDigits(double value) {
  char printed[40];
  // 14 digits after the point make 15 in all, which shows 0.1 + 0.2 as 0.3.
  const auto end = std::to_chars(printed, printed + sizeof printed, value, std::chars_format::scientific, 14).ptr;
  return ReadScientific(printed, end);
}

TSignificantDigits ShortestDigits(double value) {
  char printed[40];
  const auto end = std::to_chars(printed, printed + sizeof printed, value, std::chars_format::scientific).ptr;
  return ReadScientific(printed, end);
}

void RoundSignificant(TSignificantDigits& digits, int count) {
  std::string& d = digits.Digits;
  if (count < 0) {
    d = "0";
    return;
  }
  if (static_cast<size_t>(count) >= d.size()) return;
  const bool up = d[static_cast<size_t>(count)] >= '5';
  d.resize(static_cast<size_t>(count));
  if (up) {
    // The carry runs through nines: 9996 cut to three digits becomes 000, then 1000 with the
    // exponent one higher, and is trimmed to 1.
    size_t i = d.size();
    while (i > 0 && d[i - 1] == '9') d[--i] = '0';
    if (i == 0) {
      d.insert(d.begin(), '1');
      ++digits.Exponent;
    } else {
      ++d[i - 1];
    }
  }
  while (d.size() > 1 && d.back() == '0') d.pop_back();
  if (d.empty()) d = "0";
}

TDecimalDigits RoundDecimal(double value, int scale, int decimals) {
  TDecimalDigits result;
  if (value == 0) {
    result.Fraction.assign(static_cast<size_t>(decimals), '0');
    return result;
  }
  if (value == std::trunc(value) && value >= 0 && value < 1e15 && scale >= 0) {  // whole numbers: exact, and quick
    char whole[24];
    result.Whole.assign(whole, std::to_chars(whole, whole + sizeof whole, static_cast<int64_t>(value)).ptr);
    result.Whole.append(static_cast<size_t>(scale), '0');
    result.Fraction.assign(static_cast<size_t>(decimals), '0');
    return result;
  }
  // Percent and thousands scale the double as it is; the digits are then the shortest that read back as it,
  // so that 1.005 rounds as the 1.005 it was typed as, and 9.995 * 100 as the 999.4999... it is.
  const double scaled = scale == 0 ? value : scale > 0 ? value * std::pow(10.0, scale) : value / std::pow(10.0, -scale);
  // If scaling overflows or underflows to zero, the unscaled digits are used and the scale is
  // added to the exponent instead.
  TSignificantDigits digits = std::isfinite(scaled) && scaled > 0 ? ShortestDigits(scaled) : SignificantDigits(value);
  if (!(std::isfinite(scaled) && scaled > 0)) digits.Exponent += scale;
  // Digits before the point plus decimals: 12.345 with two decimals keeps 1 + 1 + 2 = 4 and gives
  // 12.35.
  const int keep = digits.Exponent + 1 + decimals;
  if (keep < 0) {
    result.Fraction.assign(static_cast<size_t>(decimals), '0');
    return result;
  }
  const int before = digits.Exponent;
  RoundSignificant(digits, keep);
  // With keep 0 the first digit alone decides. To one decimal, 0.04 ends here as zero, while 0.06
  // becomes 1 with a higher exponent and goes on as 0.1.
  if (digits.Digits == "0" && keep == 0 && digits.Exponent == before) {  // rounded away entirely
    result.Fraction.assign(static_cast<size_t>(decimals), '0');
    return result;
  }
  const std::string& d = digits.Digits;
  auto digitAt = [&](int power) -> char {  // the digit standing for 10^power
    const int index = digits.Exponent - power;
    // Places outside the kept digits are zeros: 0.05 has exponent -2, so its tenths give index -1
    // and show 0.
    return index >= 0 && static_cast<size_t>(index) < d.size() ? d[static_cast<size_t>(index)] : '0';
  };
  for (int power = digits.Exponent; power >= 0; --power) result.Whole.push_back(digitAt(power));
  for (int k = 1; k <= decimals; ++k) result.Fraction.push_back(digitAt(-k));
  size_t zeros = 0;
  while (zeros < result.Whole.size() && result.Whole[zeros] == '0') ++zeros;
  result.Whole.erase(0, zeros);
  return result;
}

}  // namespace tabulix
