/*
 * Turns the sheet and name numbers used in formulas into text, by lookup in the workbook globals
 * and the extern sheet tables. A sheet reference goes from its entry to the SupBook that entry
 * points to, and that book's kind decides which sheet list is searched. Extern names take the same
 * path, but those of the workbook itself end up in the defined-name lookup. Returned pointers are
 * borrowed from these tables or from a static list, and null means the number could not be
 * resolved.
 */
#include "FormulaNames.h"

#include "Workbook.h"

namespace tabulix {

namespace {
// Built-in names are stored as one character holding their number.
const std::string* BuiltInName(const std::string& stored) {
  // The position is the number: a stored character of value 6 gives Print_Area, so entries must
  // not be reordered.
  static const std::string kNames[] = {
      "Consolidate_Area", "Auto_Open",       "Auto_Close",   "Extract",        "Database",
      "Criteria",         "Print_Area",      "Print_Titles", "Recorder",       "Data_Form",
      "Auto_Activate",    "Auto_Deactivate", "Sheet_Title",  "_FilterDatabase"};
  if (stored.size() != 1) return nullptr;
  const auto number = static_cast<unsigned char>(stored[0]);
  // An ordinary one-letter name such as "A" (65) is past the 14 entries and keeps its own text.
  return number < std::size(kNames) ? &kNames[number] : nullptr;
}
}  // namespace

const std::string* TWorkbookFormulaNames::DefinedName(int index) const {
  // Indexes are 1-based, so 0 is rejected and 1 reads element 0.
  if (globals_ == nullptr || index < 1 || index > static_cast<int>(globals_->Names.size())) return nullptr;
  const std::string& name = globals_->Names[static_cast<size_t>(index - 1)].Name;
  const std::string* builtIn = BuiltInName(name);
  return builtIn != nullptr ? builtIn : &name;
}

int TWorkbookFormulaNames::DefinedNameCount() const {
  return globals_ == nullptr ? 0 : static_cast<int>(globals_->Names.size());
}

bool TWorkbookFormulaNames::ExternSheet(int externSheet, TExternSheetText& text) const {
  text = TExternSheetText();
  if (globals_ == nullptr || externSheet < 0) return false;
  const auto& sheets = globals_->BoundSheets;
  auto sheetName = [&sheets](int index, std::string& name) {
    if (index < 0 || index >= static_cast<int>(sheets.size())) return false;
    name = sheets[static_cast<size_t>(index)].Name;
    return true;
  };
  if (externSheets_ == nullptr) return false;
  if (externSheet >= static_cast<int>(externSheets_->Entries.size())) return false;
  const TExternSheetEntry& entry = externSheets_->Entries[static_cast<size_t>(externSheet)];
  if (entry.SupBook < 0 || entry.SupBook >= static_cast<int>(externSheets_->SupBooks.size())) return false;
  const TSupBook& book = externSheets_->SupBooks[static_cast<size_t>(entry.SupBook)];
  // One deleted end is enough to mark the whole range deleted, whatever the book's kind.
  if (entry.FirstSheet == -2 || entry.LastSheet == -2) {
    text.Deleted = true;
    return true;
  }
  // Must precede the switch: a lookup of -1 would fail and report a Self reference as deleted. The
  // text stays empty.
  if (entry.FirstSheet == -1) return true;  // workbook level
  switch (book.Kind) {
    case TSupBook::TKind::Self:
      if (!sheetName(entry.FirstSheet, text.FirstSheet)) {
        text.Deleted = true;
        return true;
      }
      // A last sheet that can't be found shrinks the range to its first sheet.
      if (!sheetName(entry.LastSheet, text.LastSheet)) text.LastSheet = text.FirstSheet;
      return true;
    case TSupBook::TKind::External: {
      text.Workbook = book.FileName;
      auto external = [&book](int index, std::string& name) {
        if (index < 0 || index >= static_cast<int>(book.SheetNames.size())) return false;
        name = book.SheetNames[static_cast<size_t>(index)];
        return true;
      };
      // Unlike the Self case, an unknown first sheet fails here, with Workbook already filled in.
      if (!external(entry.FirstSheet, text.FirstSheet)) return false;
      if (!external(entry.LastSheet, text.LastSheet)) text.LastSheet = text.FirstSheet;
      return true;
    }
    default:
      return true;
  }
}

const std::string* TWorkbookFormulaNames::ExternName(int externSheet, int nameIndex) const {
  if (externSheets_ == nullptr || externSheet < 0 ||
      externSheet >= static_cast<int>(externSheets_->Entries.size()))
    return nullptr;
  const TExternSheetEntry& entry = externSheets_->Entries[static_cast<size_t>(externSheet)];
  if (entry.SupBook < 0 || entry.SupBook >= static_cast<int>(externSheets_->SupBooks.size())) return nullptr;
  const TSupBook& book = externSheets_->SupBooks[static_cast<size_t>(entry.SupBook)];
  if (book.Kind == TSupBook::TKind::Self) return DefinedName(nameIndex);
  if (nameIndex < 1 || nameIndex > static_cast<int>(book.ExternNames.size())) return nullptr;
  return &book.ExternNames[static_cast<size_t>(nameIndex - 1)];
}

}  // namespace tabulix
