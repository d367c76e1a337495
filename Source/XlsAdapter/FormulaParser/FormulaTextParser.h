// Formula text (as Open XML files store it, without the leading "=") into the internal token form that the
// binary decoder also produces, and the move of a shared formula's tokens to another cell.
//
// References come out as absolute-coordinate tokens (Ref, Area, Ref3d, Area3d) placed for the cell that
// holds the formula; "$" only marks which parts stay put when the formula is moved. Constructs the token
// model has no kind for (structured references to tables, sheet-scoped names, lambda parameters) are kept as
// names whose text is the construct as written, so that the formula text comes back unchanged.
//
// Failures: ETabulixXlsAdapterException error 8 (invalid formula) naming the cell, for text that is no
// formula.
#pragma once

#include <string>
#include <string_view>

#include "ParsedTokens.h"

namespace tabulix {

// What the parser needs from the workbook: defined names and the sheets that 3-D references point at.
class IFormulaParserNames {
 public:
  virtual ~IFormulaParserNames() = default;
  // 1-based index of a name for ptgName. A name the workbook does not define is added (as a binary workbook
  // stores every name its formulas use), so this always succeeds.
  virtual int NameIndex(std::string_view name) = 0;
  // Index of the external sheet entry for a sheet or sheet range, optionally of another workbook (the text
  // between "[" and "]", usually the number of an external link). -1 when the sheet is unknown.
  virtual int ExternSheetIndex(std::string_view workbook, std::string_view firstSheet,
                               std::string_view lastSheet) = 0;
};

class TFormulaTextParser {
 public:
  // Parses text for the cell at row, column (0-based). names may be null: formulas with names or sheet
  // references then fail.
  static TParsedTokenListPtr Parse(std::string_view text, int row, int column, IFormulaParserNames* names);
  // The tokens of a formula moved by rowOffset, columnOffset: relative parts move, absolute parts stay; a
  // reference moved off the grid becomes #REF!.
  static TParsedTokenListPtr Shift(const TParsedTokenListPtr& tokens, int rowOffset, int columnOffset);
};

}  // namespace tabulix
