// Names a formula refers to: defined names, external sheets and external names. The binary loader fills a
// TExternSheetTable from the SUPBOOK, EXTERNSHEET and EXTERNNAME records; TWorkbookFormulaNames joins it with
// the workbook globals (sheet entries and defined names) for the decoder and the text renderer.
#pragma once

#include <string>
#include <vector>

namespace tabulix {

class TWorkbookGlobals;

// The sheets a 3-D reference or external name points at, ready to be written.
struct TExternSheetText {
  std::string Workbook;    // empty for this workbook; else the external workbook's file name
  std::string FirstSheet;  // empty for a workbook-level reference (external names)
  std::string LastSheet;   // equal to FirstSheet for one sheet
  bool Deleted = false;    // the sheet no longer exists: written as #REF!
};

class IFormulaNames {
 public:
  virtual ~IFormulaNames() = default;
  // Defined names in file order; index is 1-based as in ptgName. nullptr when out of range.
  virtual const std::string* DefinedName(int index) const = 0;
  virtual int DefinedNameCount() const = 0;
  // An external sheet index of ptgRef3d/ptgArea3d/ptgNameX (0-based). false when the index is unknown.
  virtual bool ExternSheet(int externSheet, TExternSheetText& text) const = 0;
  // The name of ptgNameX (1-based name index), including the prefix "_xlfn." when stored so. nullptr if
  // unknown.
  virtual const std::string* ExternName(int externSheet, int nameIndex) const = 0;
};

// One SUPBOOK record and what belongs to it.
struct TSupBook {
  enum class TKind { Self, AddIn, External, Other } Kind = TKind::Self;
  std::string FileName;                  // External: the decoded file name
  std::vector<std::string> SheetNames;   // External
  std::vector<std::string> ExternNames;  // EXTERNNAME records that follow, in order
};

// One XTI entry of EXTERNSHEET. Sheet indexes are 0-based; -1 (0xFFFF) = workbook level, -2 (0xFFFE) =
// deleted.
struct TExternSheetEntry {
  int SupBook = 0;
  int FirstSheet = 0;
  int LastSheet = 0;
};

struct TExternSheetTable {
  std::vector<TSupBook> SupBooks;
  std::vector<TExternSheetEntry> Entries;
};

// Names of one workbook. Borrows both arguments; the table may be null (no external references).
class TWorkbookFormulaNames final : public IFormulaNames {
 public:
  TWorkbookFormulaNames(const TWorkbookGlobals* globals, const TExternSheetTable* externSheets)
      : globals_(globals), externSheets_(externSheets) {}
  const std::string* DefinedName(int index) const override;
  int DefinedNameCount() const override;
  bool ExternSheet(int externSheet, TExternSheetText& text) const override;
  const std::string* ExternName(int externSheet, int nameIndex) const override;

 private:
  const TWorkbookGlobals* globals_;
  const TExternSheetTable* externSheets_;
};

}  // namespace tabulix
