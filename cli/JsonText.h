// Writing JSON values for the dump: strings escaped by hand and numbers in their shortest round-trip form.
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
// Whether a text needs escapes inside a JSON string literal (quotes, backslashes, control characters).
inline bool NeedsJsonEscape(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') return true;
  return false;
}

}  // namespace xlimport::cli
