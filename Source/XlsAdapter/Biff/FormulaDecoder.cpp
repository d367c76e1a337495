#include "FormulaDecoder.h"

namespace tabulix {

namespace {

// Keeps every formula's token list empty: cached results are read, formula text is not available.
class TUndecodedFormulas final : public TBiff8FormulaDecoder {
 public:
  std::shared_ptr<const TParsedTokenList> DecodeCellFormula(std::span<const unsigned char>,
                                                            std::span<const unsigned char>, int,
                                                            int) override {
    return Empty();
  }
  std::shared_ptr<const TParsedTokenList> DecodeSharedFormula(std::span<const unsigned char>,
                                                              std::span<const unsigned char>) override {
    return Empty();
  }
  std::shared_ptr<const TParsedTokenList> DecodeArrayFormula(std::span<const unsigned char>,
                                                             std::span<const unsigned char>) override {
    return Empty();
  }
  std::shared_ptr<const TParsedTokenList> ExpandSharedFormula(
      const std::shared_ptr<const TParsedTokenList>& shared, int, int) override {
    return shared;
  }

 private:
  static std::shared_ptr<const TParsedTokenList> Empty() {
    static const auto empty = std::make_shared<const TParsedTokenList>();
    return empty;
  }
};

}  // namespace

std::unique_ptr<TBiff8FormulaDecoder> MakeBiff8FormulaDecoder(TWorkbookGlobals&) {
  return std::make_unique<TUndecodedFormulas>();
}

}  // namespace tabulix
