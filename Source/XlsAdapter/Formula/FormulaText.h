// Formula text: a token list written the way spreadsheet users read formulas ("=SUM(A1:B2)*2"), in A1 or R1C1
// notation.
#pragma once

#include <string>

#include "FormulaNames.h"
#include "ParsedTokens.h"
#include "Records.h"

namespace tabulix {

class ICellList;

struct TFormulaTextContext {
  const IFormulaNames* Names = nullptr;  // names and external sheets; null: formulas using them fail
  const ICellList* Cells = nullptr;      // array and table records for ptgExp / ptgTbl; may be null
  TFormulaReferenceStyle Style = TFormulaReferenceStyle::A1;
  int Row = 0;  // the cell holding the formula (0-based): relative tokens and R1C1 offsets count from it
  int Column = 0;
  // Grid that relative N-tokens wrap into (binary workbooks: 65,536 x 256).
  int RelativeGridRows = 65536;
  int RelativeGridColumns = 256;
};

class TFormulaConvertInternalToText {
 public:
  // The formula text, starting with "=". A token list that cannot be written (unbalanced tokens, unknown
  // names or external sheets, a ptgExp without its array record) fails with ETabulixXlsAdapterException.
  static std::string Convert(const TParsedTokenList& tokens, const TFormulaTextContext& context);
};

// Column letters of a 0-based column: 0 -> "A", 26 -> "AA".
std::string ColumnLetters(int column);
// A sheet name as written before "!": quoted ('My Sheet', 'It''s') when it is not a plain name.
std::string QuoteSheetName(const std::string& name);
// A number as formulas write it: up to 15 significant digits, "1E+20" for large exponents.
std::string FormulaNumberText(double value);

}  // namespace tabulix
