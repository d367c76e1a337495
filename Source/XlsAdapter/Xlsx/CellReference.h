// The column and row parts of an A1-style cell reference, as the sheet reader and the quick scans of a sheet
// part take them.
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

// The row of a cell reference ("B20", "$B$20"): 1-based, 0 when there is none or it lies beyond maxRow.
inline int RowOfReference(std::string_view reference, int maxRow) {
  size_t at = 0;
  while (at < reference.size() && (reference[at] == '$' || (reference[at] >= 'A' && reference[at] <= 'Z') ||
                                   (reference[at] >= 'a' && reference[at] <= 'z')))
    ++at;
  if (at == reference.size()) return 0;
  long long row = 0;
  for (; at < reference.size(); ++at) {
    const char c = reference[at];
    if (c < '0' || c > '9') return 0;
    row = row * 10 + (c - '0');
    if (row > maxRow) return 0;
  }
  return static_cast<int>(row);
}

}  // namespace tabulix
