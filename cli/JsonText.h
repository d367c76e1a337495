// Writing values for the dump: JSON strings escaped by hand, JSON numbers in their shortest round-trip form,
// and the quick way to the general form of numbers for csv and tsv.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace xlimport::cli {

// Appends a JSON string literal (with quotes).
void AppendJsonString(std::string& out, std::string_view text);
// Appends the shortest digits that read back as the same double; non-finite values, which JSON cannot hold,
// become null.
void AppendJsonNumber(std::string& out, double value);
// The same written at out, which has room for kMaxJsonNumberLength characters; returns the end.
inline constexpr size_t kMaxJsonNumberLength = 32;
char* WriteJsonNumber(char* out, double value);
// A number that is not whole, from 0.001 to 10^15, in the general text form (15 significant digits, fixed,
// trailing zeros left out), at out, which has room for kMaxJsonNumberLength characters; false, with nothing
// written, for any other number and for the few whose rounding to 15 digits needs the exact long way.
bool WriteGeneralNumber(char*& out, double value, char separator);
// Whether a text needs escapes inside a JSON string literal (quotes, backslashes, control characters).
inline bool NeedsJsonEscape(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') return true;
  return false;
}

}  // namespace xlimport::cli
