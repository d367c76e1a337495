// Text fields that take number, date and boolean cells as the spreadsheet shows them (their number format
// applied) instead of their general text.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "CellValue.h"
#include "DataAccess.h"

namespace tabulix {
class TDisplayedText;
class TWorkbookGlobals;
}  // namespace tabulix

namespace xlimport {

// Whether numbers, dates and booleans reach text fields in their general text (the default) or as shown.
enum class TTextMode { Value, Displayed };

class TDisplayedFields {
 public:
  TDisplayedFields();
  ~TDisplayedFields();
  // Field p (named names[p], of type types[p]) takes shown texts when it is a text field and all is set or
  // its name is among chosen. The workbook's formats are compiled only when some field does.
  void Prepare(const tabulix::TWorkbookGlobals& globals, const std::vector<std::string>& names,
               const std::vector<data::TFieldType>& types, bool all, const std::vector<std::string>& chosen);
  bool Any() const { return text_ != nullptr; }
  // The value to convert for field p: the cell itself, or (a number, date or boolean for a field that takes
  // shown texts) a text value with what the cell shows under cell format xf. Valid until the next call.
  const tabulix::TCellValue& ValueFor(std::size_t p, const tabulix::TCellValue& value, int xf);

 private:
  std::unique_ptr<tabulix::TDisplayedText> text_;
  std::vector<bool> fields_;
  tabulix::TCellValue shown_;
};

}  // namespace xlimport
