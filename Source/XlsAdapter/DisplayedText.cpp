#include "DisplayedText.h"

#include "Workbook.h"

namespace tabulix {

TDisplayedText::TDisplayedText(const TWorkbookGlobals& globals) : dates1904_(globals.Dates1904) {
  std::unordered_map<int, const TNumberFormat*> byId;
  auto compiled = [&](int id) {
    const auto known = byId.find(id);
    if (known != byId.end()) return known->second;
    std::string_view code = BuiltInFormatCode(id);
    if (const TFormatRecord* record = globals.Formats.Find(id)) code = record->FormatCode;
    if (code.empty()) code = "General";
    formats_.push_back(std::make_unique<TNumberFormat>(code));
    return byId[id] = formats_.back().get();
  };
  general_ = compiled(0);
  byXf_.reserve(globals.CellXF.size());
  for (const TXFRecord& xf : globals.CellXF) byXf_.push_back(compiled(xf.Format));
}

TDisplayedText::~TDisplayedText() = default;

const TNumberFormat& TDisplayedText::FormatOf(int xf) const {
  if (xf < 0 || static_cast<size_t>(xf) >= byXf_.size()) return *general_;
  return *byXf_[static_cast<size_t>(xf)];
}

void TDisplayedText::AppendNumber(std::string& out, double number, int xf) const {
  if (!FormatOf(xf).AppendNumber(out, number, dates1904_)) AppendGeneralCellText(out, number);
}

void TDisplayedText::Append(std::string& out, const TCellValue& value, int xf) const {
  switch (value.Kind) {
    case TCellValueType::Empty:
      return;
    case TCellValueType::Number:
    case TCellValueType::DateTime:
      AppendNumber(out, value.Number, xf);
      return;
    case TCellValueType::StringValue:
      FormatOf(xf).AppendText(out, value.Text.Value);
      return;
    case TCellValueType::Boolean:
      TNumberFormat::AppendBoolean(out, value.Number != 0);
      return;
    case TCellValueType::Formula: {
      const TSingleFormulaValue& result = value.FormulaResult;
      if (result.Kind == TFormulaValueType::Number || result.Kind == TFormulaValueType::DateTime) {
        AppendNumber(out, result.Number, xf);
      } else if (result.Kind == TFormulaValueType::StringValue) {
        FormatOf(xf).AppendText(out, result.Text);
      } else {
        out += FormulaResultToText(result);
      }
      return;
    }
    default:
      out += ToString(value);
      return;
  }
}

std::string TDisplayedText::Text(const TCellValue& value, int xf) const {
  std::string out;
  Append(out, value, xf);
  return out;
}

}  // namespace tabulix
