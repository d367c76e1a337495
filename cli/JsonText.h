// Writing JSON values for the dump: strings escaped by hand and numbers in their shortest round-trip form.
#pragma once

#include <string>
#include <string_view>

namespace xlimport::cli {

// Appends a JSON string literal (with quotes).
void AppendJsonString(std::string& out, std::string_view text);
// Appends the shortest digits that read back as the same double; non-finite values, which JSON cannot hold,
// become null.
void AppendJsonNumber(std::string& out, double value);

}  // namespace xlimport::cli
