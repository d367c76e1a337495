#include "DisplayedFields.h"

#include <algorithm>

#include "CellConversion.h"
#include "DisplayedText.h"

namespace xlimport {

TDisplayedFields::TDisplayedFields() = default;
TDisplayedFields::~TDisplayedFields() = default;

void TDisplayedFields::Prepare(const tabulix::TWorkbookGlobals& globals, const std::vector<std::string>& names,
                               const std::vector<data::TFieldType>& types, bool all,
                               const std::vector<std::string>& chosen) {
  fields_.assign(names.size(), false);
  bool any = false;
  for (std::size_t p = 0; p < names.size() && p < types.size(); ++p) {
    fields_[p] = IsTextType(types[p]) &&
                 (all || std::find(chosen.begin(), chosen.end(), names[p]) != chosen.end());
    any = any || fields_[p];
  }
  text_ = any ? std::make_unique<tabulix::TDisplayedText>(globals) : nullptr;
}

const tabulix::TCellValue& TDisplayedFields::ValueFor(std::size_t p, const tabulix::TCellValue& value, int xf) {
  using tabulix::TCellValueType;
  if (!text_ || !fields_[p]) return value;
  switch (value.Kind) {
    case TCellValueType::Number:
    case TCellValueType::DateTime:
    case TCellValueType::Boolean:
      break;
    case TCellValueType::Formula:
      if (value.FormulaResult.Kind == tabulix::TFormulaValueType::Number ||
          value.FormulaResult.Kind == tabulix::TFormulaValueType::DateTime ||
          value.FormulaResult.Kind == tabulix::TFormulaValueType::Boolean)
        break;
      return value;
    default:
      return value;  // text keeps its own characters; empty cells and errors are what they are
  }
  shown_.Kind = TCellValueType::StringValue;
  shown_.Text.Value.clear();
  text_->Append(shown_.Text.Value, value, xf);
  return shown_;
}

}  // namespace xlimport
