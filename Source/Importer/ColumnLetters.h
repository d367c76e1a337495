// Worksheet column numbers and their letters ("A" .. "XFD"), as the header preview and the mapping show them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace xlimport {

// 0 -> "A", 25 -> "Z", 26 -> "AA", 701 -> "ZZ", 702 -> "AAA" (bijective base 26). index must be >= 0.
std::string IndexToColumnLetters(int32_t index);

// The inverse for capital letters: "A" -> 0, "XFD" -> 16383; "" -> -1. A character that is not a capital
// letter adds nothing but still takes its place ("a" -> -1).
int32_t ColumnLettersToIndex(std::string_view letters);

}  // namespace xlimport
