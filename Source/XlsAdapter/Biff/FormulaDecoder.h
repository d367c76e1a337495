// The point where the binary loader hands formula token streams (rgce and the extra data after it) to the
// token decoder. The loader owns record layout and the order of FORMULA, SHRFMLA, ARRAY, TABLE and STRING
// records; the decoder owns what the tokens mean.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "Formula/ParsedTokens.h"

namespace tabulix {

class TWorkbookGlobals;

class TBiff8FormulaDecoder {
 public:
  virtual ~TBiff8FormulaDecoder() = default;
  // Tokens of a FORMULA record of the cell at (row, column), 0-based.
  virtual std::shared_ptr<const TParsedTokenList> DecodeCellFormula(std::span<const unsigned char> tokens,
                                                                    std::span<const unsigned char> extra,
                                                                    int row, int column) = 0;
  // Tokens of a SHRFMLA record: no base cell, relative references stay relative.
  virtual std::shared_ptr<const TParsedTokenList> DecodeSharedFormula(
      std::span<const unsigned char> tokens, std::span<const unsigned char> extra) = 0;
  // Tokens of an ARRAY record: no base cell.
  virtual std::shared_ptr<const TParsedTokenList> DecodeArrayFormula(
      std::span<const unsigned char> tokens, std::span<const unsigned char> extra) = 0;
  // A shared formula's tokens placed in the cell at (row, column), 0-based.
  virtual std::shared_ptr<const TParsedTokenList> ExpandSharedFormula(
      const std::shared_ptr<const TParsedTokenList>& shared, int row, int column) = 0;
};

// A decoder that leaves every token list empty (opening uses MakeBiff8TokenDecoder of the formula code; this
// one serves comparisons that leave token decoding out). The globals outlive the decoder.
std::unique_ptr<TBiff8FormulaDecoder> MakeBiff8FormulaDecoder(TWorkbookGlobals& globals);

}  // namespace tabulix
