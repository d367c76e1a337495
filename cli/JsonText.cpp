#include "JsonText.h"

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
  }
  return std::to_chars(out, end, value).ptr;
}

void AppendJsonNumber(std::string& out, double value) {
  char buffer[kMaxJsonNumberLength];
  out.append(buffer, WriteJsonNumber(buffer, value));
}

}  // namespace xlimport::cli
