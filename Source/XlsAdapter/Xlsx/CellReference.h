// The column part of an A1-style cell reference, as the sheet reader and the quick scans of a sheet part take
// it.
#pragma once

#include <string_view>

namespace tabulix {

// Leading letters of a cell reference as a 0-based column; -1 when there are none or they are no valid column
// (beyond maxColumn). "$" is ignored.
inline int ColumnOfReference(std::string_view reference, int maxColumn) {
  int column = 0;
  int letters = 0;
  const int limit = maxColumn + 1;
  for (const char c : reference) {
    if (c == '$') continue;
    int digit;
    if (c >= 'A' && c <= 'Z')
      digit = c - 'A' + 1;
    else if (c >= 'a' && c <= 'z')
      digit = c - 'a' + 1;
    else
      break;
    column = column * 26 + digit;
    if (++letters > 3 || column > limit) return -1;
  }
  return letters == 0 ? -1 : column - 1;
}

}  // namespace tabulix
