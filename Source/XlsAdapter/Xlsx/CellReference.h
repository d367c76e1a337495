// A1-style cell references as the sheet reader and the quick scans of a sheet part take them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tabulix {

// The A1-style name of a 0-based row and column ("B7" for row 6, column 1), for messages.
inline std::string CellName(int row, int column) {
  std::string letters;
  for (int n = column + 1; n > 0; n = (n - 1) / 26)
    letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
  return letters + std::to_string(row + 1);
}

// Digits alone (at most five) in a cell's "r" do not name a column: one writer puts 0-based column numbers
// there, in the order of the cells, which read as cells without a reference (the column after the one
// before).
inline bool IsColumnNumberReference(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// A reference to one cell (a cell's "r", a corner of a formula's range): 1 to 3 column letters (either case)
// up to maxColumn, then the row number 1 .. maxRow + 1 in decimal digits, each part optionally after a "$".
// Gives the 0-based column and row; false for anything else ("A0", "XFE1", "A-5", "A", "1", a row of 20
// digits, spaces).
inline bool ParseCellReference(std::string_view text, int maxRow, int maxColumn, int& row, int& column) {
  size_t i = 0;
  if (i < text.size() && text[i] == '$') ++i;
  int64_t columnNumber = 0;
  const size_t lettersStart = i;
  for (; i < text.size() && i - lettersStart < 4; ++i) {
    const char c = text[i];
    if (c >= 'A' && c <= 'Z')
      columnNumber = columnNumber * 26 + (c - 'A' + 1);
    else if (c >= 'a' && c <= 'z')
      columnNumber = columnNumber * 26 + (c - 'a' + 1);
    else
      break;
  }
  if (i == lettersStart || columnNumber > int64_t{maxColumn} + 1) return false;
  if (i < text.size() && text[i] == '$') ++i;
  int64_t rowNumber = 0;
  const size_t digitsStart = i;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    rowNumber = rowNumber * 10 + (text[i] - '0');
    if (rowNumber > int64_t{maxRow} + 1) return false;
  }
  if (i == digitsStart || i != text.size() || rowNumber < 1) return false;
  column = static_cast<int>(columnNumber - 1);
  row = static_cast<int>(rowNumber - 1);
  return true;
}

}  // namespace tabulix
