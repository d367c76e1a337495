// The column and row parts of an A1-style cell reference, as the sheet reader and the quick scans of a sheet
// part take them.
#pragma once

#include <cstddef>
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
  // Read for every cell of a sheet: one pass, no check inside the loops but the character classes.
  const char* p = text.data();
  const char* const end = p + text.size();
  if (p < end && *p == '$') ++p;
  const char* const letters = p;
  uint32_t columnNumber = 0;
  for (; p < end && p - letters < 4; ++p) {
    const uint32_t letter =
        static_cast<uint32_t>((static_cast<unsigned char>(*p) | 0x20) - 'a');  // either case
    if (letter >= 26) break;
    columnNumber = columnNumber * 26 + letter + 1;
  }
  if (p == letters || columnNumber > static_cast<uint32_t>(maxColumn) + 1) return false;
  if (p < end && *p == '$') ++p;
  // The rest must be the row's digits: at most 11 of them (leading zeros allowed), which no 64-bit sum
  // overflows.
  const ptrdiff_t digits = end - p;
  if (digits <= 0 || digits > 11) return false;
  uint64_t rowNumber = 0;
  for (; p < end; ++p) {
    const uint32_t digit = static_cast<uint32_t>(static_cast<unsigned char>(*p) - '0');
    if (digit > 9) return false;
    rowNumber = rowNumber * 10 + digit;
  }
  if (rowNumber < 1 || rowNumber > static_cast<uint64_t>(maxRow) + 1) return false;
  column = static_cast<int>(columnNumber - 1);
  row = static_cast<int>(rowNumber - 1);
  return true;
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
