#include "FormulaRecord.h"

#include "Formula/ParsedTokens.h"

namespace tabulix {

// First form: the cached result with an empty text until formula rendering lands.
void TFormulaRecord::GetValue(TCellValue& destination, const TCellValueContext& context) const {
  TFormula formula;
  if (!context.IgnoreFormulaText) formula.Text = "=";
  formula.Result = CachedResult;
  destination = TCellValue::MakeFormula(formula);
}

}  // namespace tabulix
