// Stand-ins for the cell value functions of the core library, used only while that library does not have
// them, so that the formula sources can be built and tested alone.
#include "CellValue.h"

namespace tabulix {

const std::string& ErrorCodeToText(int code) {
  static const std::string na = "#N/A", other;
  return code == 42 ? na : other;
}

TCellValue TCellValue::MakeFormula(const TFormula& formula) {
  TCellValue value;
  value.Kind = TCellValueType::Formula;
  value.Text.Value = formula.Text;
  value.FormulaResult = formula.Result;
  value.FormulaSpan = formula.Span;
  return value;
}

}  // namespace tabulix

namespace tabulix {

TFormula TCellValue::AsFormula() const {
  return {Text.Value, FormulaResult, FormulaSpan};
}

}  // namespace tabulix
