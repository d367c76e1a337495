// Number conversions shared by the XML reader and the Open XML part reader. A text that is not a number of
// the asked kind raises std::runtime_error: "\"<text>\" is not a valid integer value." or "... floating point
// value.".
#pragma once

#include <cstdint>
#include <string_view>

namespace tabulix {

// Decimal, optional sign, no surrounding whitespace.
int32_t ParseInt32(std::string_view text);
int64_t ParseInt64(std::string_view text);
// Invariant notation: optional sign, digits with a full stop as decimal separator, optional exponent.
double ParseDouble(std::string_view text);
// XML white space: space, tab, CR and LF.
inline bool IsXmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
// Drops leading and trailing white space.
std::string_view TrimXmlSpace(std::string_view text);

}  // namespace tabulix
