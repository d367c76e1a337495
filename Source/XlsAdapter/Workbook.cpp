#include "Workbook.h"

namespace tabulix {

void TFormatList::Add(int id, std::string formatCode) {
  if (id < 0) return;
  const auto slot = static_cast<size_t>(id);
  if (slot >= byId_.size()) byId_.resize(slot + 1);
  if (byId_[slot]) {
    idByCode_.erase(byId_[slot]->FormatCode);
  } else {
    ++count_;
  }
  idByCode_[formatCode] = id;
  byId_[slot] = TFormatRecord{id, std::move(formatCode)};
  if (smallestId_ < 0 || id < smallestId_) smallestId_ = id;
}

const TFormatRecord* TFormatList::Find(int id) const {
  if (id < 0 || static_cast<size_t>(id) >= byId_.size() || !byId_[static_cast<size_t>(id)]) return nullptr;
  return &*byId_[static_cast<size_t>(id)];
}

TWorkbookGlobals::TWorkbookGlobals() = default;

void TWorkbookGlobals::EnsureMinimumContent() {
  if (Windows.empty()) Windows.emplace_back();
  if (Fonts.empty()) Fonts.emplace_back();
  if (StyleXF.empty()) {
    TXFRecord style;
    style.IsStyle = true;
    StyleXF.push_back(style);
  }
  if (CellXF.empty()) CellXF.emplace_back();
  bool hasNormal = false;
  for (const TStyleRecord& style : Styles)
    hasNormal = hasNormal || style.BuiltInId == 0 || style.Name == "Normal";
  if (!hasNormal) Styles.push_back(TStyleRecord{"Normal", 0, 0});
}

TFont TWorkbookGlobals::FontForRun(int fontNumber) const {
  if (Fonts.empty()) return TFont{};
  int index = fontNumber > 4 ? fontNumber - 1 : fontNumber;
  if (fontNumber == 4 || index < 0 || static_cast<size_t>(index) >= Fonts.size()) index = 0;
  return Fonts[static_cast<size_t>(index)];
}

}  // namespace tabulix
