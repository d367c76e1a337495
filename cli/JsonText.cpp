#include "JsonText.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace xlimport::cli {

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t plain = 0;  // start of the run of characters that need no escape
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
  }
  out.append(text.substr(plain));
  out.push_back('"');
}

namespace {

constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                                   1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};

// The digits of a number from 10^14 to 10^15 - 1, two at a time.
void WriteFifteenDigits(char* out, uint64_t number) {
  static constexpr auto kPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
      pairs[static_cast<size_t>(2 * i)] = static_cast<char>('0' + i / 10);
      pairs[static_cast<size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
    }
    return pairs;
  }();
  const auto high = static_cast<uint32_t>(number / 100000000);  // 7 digits
  auto low = static_cast<uint32_t>(number % 100000000);          // 8 digits
  for (int at = 13; at >= 7; at -= 2, low /= 100) std::memcpy(out + at, &kPairs[low % 100 * 2], 2);
  uint32_t rest = high;
  for (int at = 5; at >= 1; at -= 2, rest /= 100) std::memcpy(out + at, &kPairs[rest % 100 * 2], 2);
  out[0] = static_cast<char>('0' + rest);
}

// The 15 significant digits of a number between 0.001 and 10^15: m = round(|value| * 10^Scale), with the
// scale that puts m between 10^14 and 10^15 (Digits holds m's 15 digits). Found: m is the value rounded to 15
// significant digits -- the computed product is within 0.4 of m and the exact one within 0.07 of it, so the
// exact product is nearer to m than a half. ReadsBack:
// the text m*10^-Scale also reads back as the value -- the division m / 10^Scale of two exact numbers rounds
// as reading that text does.
struct TFifteenDigits {
  char Digits[32] = {};  // and room to copy 16 bytes from any of the 15
  int Scale = 0;
  bool Found = false;
  bool ReadsBack = false;
};

TFifteenDigits FifteenDigitsOf(double value) {
  TFifteenDigits result;
  const double magnitude = std::fabs(value);
  if (!(magnitude >= 0.001 && magnitude < 1e15)) return result;
  // The decimal exponent is floor(binary exponent * log10(2)) or one more; 1233 / 4096 gives the floor for
  // these exponents.
  const int exponent = static_cast<int>(std::bit_cast<uint64_t>(magnitude) >> 52) - 1023;
  int scale = std::min(14 - ((exponent * 1233) >> 12), 17);
  if (magnitude * kPowersOfTen[scale] >= 1e15) --scale;
  const double product = magnitude * kPowersOfTen[scale];
  // Rounds to a whole number (round half to even) below 2^52.
  const double rounded = (product + 0x1p52) - 0x1p52;
  if (!(rounded >= 1e14 && rounded < 1e15) || std::fabs(product - rounded) > 0.4) return result;
  WriteFifteenDigits(result.Digits, static_cast<uint64_t>(rounded));
  result.Scale = scale;
  result.Found = true;
  result.ReadsBack = rounded / kPowersOfTen[scale] == magnitude;
  return result;
}

// The digits in fixed form, trailing zeros of the decimals left out, at out; returns the end. Writes at most
// 32 characters.
char* WriteFixed(char* out, bool negative, const TFifteenDigits& digits, char separator) {
  int length = 15;
  int decimals = digits.Scale;
  while (decimals > 0 && digits.Digits[length - 1] == '0') {
    --length;
    --decimals;
  }
  // Copies of 16 bytes (at most 15 digits, the rest unused) cost less than copies of the exact length.
  char* p = out;
  if (negative) *p++ = '-';
  const int wholeDigits = length - decimals;
  if (wholeDigits <= 0) {
    *p++ = '0';
    *p++ = separator;
    for (int i = wholeDigits; i < 0; ++i) *p++ = '0';
    std::memcpy(p, digits.Digits, 16);
    return p + length;
  }
  std::memcpy(p, digits.Digits, 16);
  p += wholeDigits;
  if (decimals == 0) return p;
  *p++ = separator;
  std::memcpy(p, digits.Digits + wholeDigits, 16);
  return p + decimals;
}

// A number that is not whole, between 0.001 and 10^15, whose shortest text has at most 15 significant
// digits: that text, which is then the fixed form (below 0.001 the scientific one may be shorter). False for
// any other number. Sheets are full of such numbers (prices, measures), and the general shortest-digits
// search costs several times more than this. Below 10^15 two texts of Scale decimals never read back as the
// same double, so any shorter text that reads back as the value, written with Scale decimals, is m itself:
// stripping m's trailing zeros gives the shortest.
bool WriteFewDigitsNumber(char*& out, double value) {
  const TFifteenDigits digits = FifteenDigitsOf(value);
  if (!digits.ReadsBack) return false;
  out = WriteFixed(out, value < 0, digits, '.');
  return true;
}

}  // namespace

bool WriteGeneralNumber(char*& out, double value, char separator) {
  if (value == std::trunc(value)) return false;
  const TFifteenDigits digits = FifteenDigitsOf(value);
  if (!digits.Found) return false;
  out = WriteFixed(out, value < 0, digits, separator);
  return true;
}

char* WriteJsonNumber(char* out, double value) {
  if (!std::isfinite(value)) {
    std::memcpy(out, "null", 4);
    return out + 4;
  }
  char* const end = out + kMaxJsonNumberLength;
  // Whole numbers print as integers whenever their shortest form is not scientific, and much faster: sheets
  // are full of them. The shortest form is scientific only when it is shorter than the integer: a mantissa
  // of the significant digits, a point when there is more than one, and "e+" with a two-digit exponent.
  // Zero goes the long way, which keeps the sign of -0.
  if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0 && value != 0) {
    const auto whole = static_cast<int64_t>(value);
    if (whole % 10 != 0) return std::to_chars(out, end, whole).ptr;
    int digits = 1, trailingZeros = 0;
    for (int64_t rest = whole < 0 ? -whole : whole; rest >= 10; rest /= 10, ++digits)
      if (rest % 10 == 0 && trailingZeros == digits - 1) ++trailingZeros;
    const int significant = digits - trailingZeros;
    if (digits <= significant + (significant > 1 ? 1 : 0) + 4) return std::to_chars(out, end, whole).ptr;
  } else if (value != std::trunc(value) && WriteFewDigitsNumber(out, value)) {
    return out;
  }
  return std::to_chars(out, end, value).ptr;
}

void AppendJsonNumber(std::string& out, double value) {
  char buffer[kMaxJsonNumberLength];
  out.append(buffer, WriteJsonNumber(buffer, value));
}

}  // namespace xlimport::cli
