#include "ParserNames.h"

#include "Workbook.h"

namespace tabulix {

namespace {
// Names compare without regard to ASCII letter case, as in the formula language.
std::string Key(std::string_view name) {
  std::string key(name);
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return key;
}
}  // namespace

int TWorkbookParserNames::NameIndex(std::string_view name) {
  // Names added to the globals since the last call (the defined names of the workbook part) join the index;
  // the first of equal names wins, so a workbook-level name and a sheet-level one resolve alike.
  for (; namesSeen_ < globals_.Names.size(); ++namesSeen_)
    nameIndexes_.emplace(Key(globals_.Names[namesSeen_].Name), static_cast<int>(namesSeen_) + 1);
  const auto found = nameIndexes_.find(Key(name));
  if (found != nameIndexes_.end()) return found->second;
  TNameRecord record;
  record.Name.assign(name);
  record.Options = 0x0001;  // hidden
  globals_.Names.push_back(std::move(record));
  namesSeen_ = globals_.Names.size();
  const int index = static_cast<int>(globals_.Names.size());
  nameIndexes_.emplace(Key(name), index);
  return index;
}

int TWorkbookParserNames::SheetIndex(std::string_view name) const {
  const std::string key = Key(name);
  for (size_t i = 0; i < globals_.BoundSheets.size(); ++i)
    if (Key(globals_.BoundSheets[i].Name) == key) return static_cast<int>(i);
  return -1;
}

int TWorkbookParserNames::ExternSheetIndex(std::string_view workbook, std::string_view firstSheet,
                                           std::string_view lastSheet) {
  int supBook = -1;
  TExternSheetEntry entry;
  if (workbook.empty()) {
    for (size_t i = 0; i < externSheets_.SupBooks.size() && supBook < 0; ++i)
      if (externSheets_.SupBooks[i].Kind == TSupBook::TKind::Self) supBook = static_cast<int>(i);
    if (supBook < 0) {
      supBook = static_cast<int>(externSheets_.SupBooks.size());
      externSheets_.SupBooks.push_back(TSupBook{});
    }
    if (firstSheet.empty()) {
      entry.FirstSheet = entry.LastSheet = -1;
    } else {
      entry.FirstSheet = SheetIndex(firstSheet);
      entry.LastSheet = SheetIndex(lastSheet);
      if (entry.FirstSheet < 0 || entry.LastSheet < 0) return -1;
    }
  } else {
    for (size_t i = 0; i < externSheets_.SupBooks.size() && supBook < 0; ++i) {
      const TSupBook& book = externSheets_.SupBooks[i];
      if (book.Kind == TSupBook::TKind::External && book.FileName == workbook) supBook = static_cast<int>(i);
    }
    if (supBook < 0) {
      supBook = static_cast<int>(externSheets_.SupBooks.size());
      TSupBook book;
      book.Kind = TSupBook::TKind::External;
      book.FileName.assign(workbook);
      externSheets_.SupBooks.push_back(std::move(book));
    }
    TSupBook& book = externSheets_.SupBooks[static_cast<size_t>(supBook)];
    auto sheet = [&book](std::string_view name) {
      for (size_t i = 0; i < book.SheetNames.size(); ++i)
        if (book.SheetNames[i] == name) return static_cast<int>(i);
      book.SheetNames.emplace_back(name);
      return static_cast<int>(book.SheetNames.size() - 1);
    };
    if (firstSheet.empty()) {
      entry.FirstSheet = entry.LastSheet = -1;
    } else {
      entry.FirstSheet = sheet(firstSheet);
      entry.LastSheet = sheet(lastSheet);
    }
  }
  entry.SupBook = supBook;
  for (size_t i = 0; i < externSheets_.Entries.size(); ++i) {
    const TExternSheetEntry& e = externSheets_.Entries[i];
    if (e.SupBook == entry.SupBook && e.FirstSheet == entry.FirstSheet && e.LastSheet == entry.LastSheet)
      return static_cast<int>(i);
  }
  externSheets_.Entries.push_back(entry);
  return static_cast<int>(externSheets_.Entries.size() - 1);
}

}  // namespace tabulix
