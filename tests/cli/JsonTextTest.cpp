// The dump's number texts against the standard library's shortest round-trip form, which they must equal for
// every finite number, and against the general form of the cell values, which the quick way of csv and tsv
// must equal where it writes anything; the quick paths are checked at their edges and on random numbers.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "CellValue.h"
#include "JsonText.h"

using namespace xlimport::cli;

namespace {

std::string Expected(double value) {
  if (!std::isfinite(value)) return "null";
  char text[64];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

std::string Written(double value) {
  char text[kMaxJsonNumberLength];
  return std::string(text, WriteJsonNumber(text, value));
}

// The general form when the quick way writes one (with a separator other than the point, too).
void ExpectGeneral(double value) {
  for (const char separator : {'.', ','}) {
    char text[kMaxJsonNumberLength];
    char* end = text;
    if (!WriteGeneralNumber(end, value, separator)) continue;
    tabulix::TFormatSettings settings;
    settings.DecimalSeparator = separator;
    tabulix::SetThreadFormatSettings(&settings);
    std::string general;
    tabulix::AppendGeneralNumberText(general, value);
    tabulix::SetThreadFormatSettings(nullptr);
    ASSERT_EQ(std::string(text, end), general) << std::hexfloat << value;
  }
}

// The value, its neighbours and its negation.
void ExpectAround(double value) {
  for (const double near : {value, std::nextafter(value, 0.0), std::nextafter(value, 1e300)})
    for (const double signedValue : {near, -near}) {
      ASSERT_EQ(Written(signedValue), Expected(signedValue)) << std::hexfloat << signedValue;
      ExpectGeneral(signedValue);
    }
}

}  // namespace

TEST(JsonNumber, EdgesOfTheQuickPaths) {
  const double cases[] = {
      0.0,     1.0,    0.5,        0.25,        0.1,       0.2,       0.3,    0.1 + 0.2,     1.1,
      2.2,     3.3,    1.1 * 3,    1.0 / 3,     2.0 / 3,   0.333333333333333, 0.999999999999999,
      0.001,   0.0011, 0.00099999, 0.0001,      0.01,      0.011,     9.5,    123.456,       1e14 + 0.5,
      1e15,    1e15 + 0.5, 999999999999999.9, 99999999999999.99, 4503599627370495.5, 1e16, 1e17, 1e21,
      1e22,    1e23,   100000,     1234500000,  12345e-8,  1.5e-5,    5e-324, 1.7976931348623157e308,
      45.678,  0.045,  100.125,    -0.0,
      std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
  };
  for (const double value : cases) ExpectAround(value);
  // Rounded to 15 digits: up to a whole number, and across a power of ten.
  for (const double value : {2.0000000000000004, 0.30000000000000004, 9.9999999999999995, 999999999999999.9,
                             0.0099999999999999999, 123456.78901234567, 1.0000000000000002})
    ExpectAround(value);
}

TEST(JsonNumber, DecimalsOfEveryScale) {
  // Numbers of few digits at every scale the quick path covers, and the steps spreadsheets fill series with.
  for (int decimals = 0; decimals <= 18; ++decimals) {
    const double divisor = std::pow(10.0, decimals);
    for (const int64_t digits : {1LL, 5LL, 7LL, 25LL, 99LL, 101LL, 12345LL, 999999LL, 123456789LL,
                                 99999999999999LL, 123456789012345LL, 999999999999999LL, 1234567890123456LL})
      ExpectAround(static_cast<double>(digits) / divisor);
  }
  for (int i = 0; i < 5000; ++i) {
    ExpectAround(i * 0.1);
    ExpectAround(i * 0.25);
    ExpectAround(i * 1.1);
    ExpectAround(i / 3.0);
    ExpectAround(i * 0.01 + 1000);
  }
}

TEST(JsonNumber, RandomNumbers) {
  std::mt19937_64 random(20240611);
  std::uniform_int_distribution<int> exponents(-12, 18);
  std::uniform_int_distribution<int64_t> digits(1, 999999999999999);
  for (int i = 0; i < 30000; ++i) {
    // Any bit pattern, and decimals of up to 15 digits at any scale.
    ExpectAround(std::bit_cast<double>(random()));
    ExpectAround(static_cast<double>(digits(random)) * std::pow(10.0, exponents(random) - 15));
    ExpectAround(static_cast<double>(digits(random) % 100000) / std::pow(10.0, exponents(random) % 6 + 6));
  }
}
