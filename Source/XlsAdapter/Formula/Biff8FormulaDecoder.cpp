#include "Biff8FormulaDecoder.h"

#include <stdexcept>

#include "FormulaRecord.h"

namespace tabulix {

bool KeepBinaryFormatLimits = false;

TDecodedFormula TFormulaConvertBiff8ToInternal::ConvertTokens(const TFormulaDecodeContext&, int, int,
                                                              std::span<const unsigned char>, size_t, size_t,
                                                              bool, bool) {
  throw std::logic_error("formula decoding is not implemented yet");
}

}  // namespace tabulix
