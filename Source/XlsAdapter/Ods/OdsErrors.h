// The numbered failures of the OpenDocument spreadsheet reader (texts in XlsAdapterMessageText).
#pragma once

namespace tabulix::odserr {
inline constexpr int kNoContent = 180;         // the package has no content.xml
inline constexpr int kPastGrid = 181;          // sheet, row (1-based), column (1-based)
inline constexpr int kTooManyRepeated = 182;   // sheet, limit
inline constexpr int kTextTooLong = 183;       // sheet, row, column
inline constexpr int kInvalidValue = 184;      // sheet, row, column, attribute text
// The most cells that repetitions (number-rows-repeated, number-columns-repeated) may add to a sheet beyond
// those written out: about 50 MB of cell store. Real files repeat rows and cells that are alike, far fewer.
inline constexpr long long kMaxRepeatedCells = 4194304;
// The most characters a cell's text may hold: what a cell of a sheet holds.
inline constexpr int kMaxTextCharacters = 32767;
}  // namespace tabulix::odserr
