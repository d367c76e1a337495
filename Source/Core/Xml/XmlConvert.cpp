#include "XmlConvert.h"

#include <charconv>
#include <limits>
#include <stdexcept>
#include <string>

#include "Exceptions.h"

namespace tabulix {

namespace {
[[noreturn]] void NotA(std::string_view text, const char* kind) {
  throw std::runtime_error("\"" + QuoteFileText(text) + "\" is not a valid " + kind + " value.");
}

template <typename T>
T ParseInteger(std::string_view text) {
  static_assert(sizeof(T) >= 4, "nine digits must fit the type");
  // Up to nine plain digits, as row numbers and indexes mostly are, fit any of the types: read in place.
  if (!text.empty() && text.size() <= 9) {
    T value = 0;
    size_t i = 0;
    for (; i < text.size() && static_cast<unsigned char>(text[i] - '0') < 10; ++i)
      value = static_cast<T>(value * 10 + (text[i] - '0'));
    if (i == text.size()) return value;
  }
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+') NotA(text, "integer");
  T value{};
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) NotA(text, "integer");
  return value;
}

// The power of ten of the first nonzero digit of a number text that has one (digits, an optional point and
// fraction, an optional exponent): 2 for "123", -2 for "0.012", 308 for "1.8e308". Clamped far beyond the
// range of doubles.
int64_t LeadingDigitExponent(std::string_view number) {
  constexpr int64_t kFar = int64_t{1} << 40;
  size_t i = 0;
  int64_t leading = 0;
  bool nonzeroSeen = false;
  bool inFraction = false;
  for (; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
    if (number[i] == '.') {
      inFraction = true;
    } else if (!nonzeroSeen) {
      if (inFraction) --leading;
      if (number[i] != '0') nonzeroSeen = true;
    } else if (!inFraction && leading < kFar) {
      ++leading;
    }
  }
  int64_t exponent = 0;
  if (i < number.size()) {
    bool negative = false;
    if (++i < number.size() && (number[i] == '+' || number[i] == '-')) negative = number[i++] == '-';
    for (; i < number.size(); ++i) {
      if (exponent < kFar) exponent = exponent * 10 + (number[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return leading + exponent;
}
}  // namespace

int32_t ParseInt32(std::string_view text) {
  return ParseInteger<int32_t>(text);
}
int64_t ParseInt64(std::string_view text) {
  return ParseInteger<int64_t>(text);
}

double ParseDouble(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  // Only digits or a decimal point may start the number: no "inf", "nan", hexadecimal or second sign.
  if (body.empty() || !((body.front() >= '0' && body.front() <= '9') || body.front() == '.')) {
    NotA(text, "floating point");
  }
  double value = 0;
  const auto [end, ec] =
      std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (end != body.data() + body.size() || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    NotA(text, "floating point");
  }
  // A number beyond the range of doubles is read as the nearest one: writers print the largest double
  // rounded up to 16 digits (1.797693134862316E+308), which is just past it.
  if (ec == std::errc::result_out_of_range)
    value = LeadingDigitExponent(body) > 0 ? std::numeric_limits<double>::max() : 0.0;
  return negative ? -value : value;
}

std::string_view TrimXmlSpace(std::string_view text) {
  while (!text.empty() && IsXmlSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsXmlSpace(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace tabulix
