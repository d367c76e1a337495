// The common shapes of a sheet's cell elements, recognised in the raw characters so that a row of them is
// read without stopping at each tag:
//   <c r="B2" s="3" t="s"><v>12</v></c>      a value (any "t", or none)
//   <c r="D1" t="inlineStr"><is><t>alpha</t></is></c>
//   <c r="A1" s="3"/>                          a blank
// with the attributes r, s and t in any order, each at most once, and "r" optional. Anything else declines
// and is read the general way: other attributes (namespace declarations included), prefixes, references,
// _xHHHH_ escapes and carriage returns in texts or values, comments, formulas, rich text, white space
// between a cell's children, or a cell that does not lie whole in the characters given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tabulix {

// A text of the form -?digits(.digits)? with at most 19 digits, as the scan met it: the digits as one whole
// number and how many of them follow the point. Lets the reader convert the commonest values without going
// over their characters again.
struct TPlainDecimal {
  uint64_t Digits = 0;
  uint8_t FractionDigits = 0;
  bool Negative = false;
  bool Valid = false;
};

// Reads -?digits(.digits)? from p on; the end of what it read. decimal is Valid when there was at least one
// whole digit and at most 19 digits in all; the caller checks what follows.
const char* ReadPlainDecimal(const char* p, const char* end, TPlainDecimal& decimal);

struct TPlainCell {
  std::string_view Reference;  // the value of "r"; empty when absent
  std::string_view Style;      // "s"
  std::string_view Type;       // "t"
  std::string_view Text;       // the text of "v", or of the inline string's "t"
  bool IsEmpty = false;        // <c .../>: no content
  bool IsInlineString = false;
  TPlainDecimal StyleDecimal;  // Style when it has that form
  TPlainDecimal TextDecimal;   // the text of "v" when it has that form
};

// chars start with a cell's "<c". The length of the whole cell element when it has one of the plain shapes
// (and cell describes it), else 0.
size_t ScanPlainCell(std::string_view chars, TPlainCell& cell);

}  // namespace tabulix
