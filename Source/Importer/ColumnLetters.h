// Worksheet column numbers and their letters ("A" .. "XFD"), as the header preview and the mapping show them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace xlimport {

// The columns of a worksheet: "A" to "XFD".
inline constexpr int32_t kWorksheetColumns = 16384;

// 0 -> "A", 25 -> "Z", 26 -> "AA", 701 -> "ZZ", 702 -> "AAA" (bijective base 26). index must be >= 0.
std::string IndexToColumnLetters(int32_t index);

// The inverse for capital letters: "A" -> 0, "XFD" -> 16383; "" -> -1. A character that is not a capital
// letter adds nothing but still takes its place ("a" -> -1, "A1" -> 25). A text whose value does not fit
// the 32-bit result (eight letters or more, mostly) gives -1 as well. Use WorksheetColumnIndex for text
// that may not name a column.
int32_t ColumnLettersToIndex(std::string_view letters);

// The 0-based column that letters name when they are the letters of a worksheet column: one to three capital
// letters from "A" to "XFD"; -1 for any other text (empty, lower case, digits, blanks, past "XFD").
int32_t WorksheetColumnIndex(std::string_view letters);

}  // namespace xlimport
