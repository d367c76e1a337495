// The sheets of an OpenDocument spreadsheet read from its content (content.xml of a package, or a flat
// document) in one forward pass, cells handed to a sink as they come. Runs of repeated rows and cells cost
// nothing while they are empty; repeated content is bounded by the grid and by odserr::kMaxRepeatedCells.
#pragma once

#include <string_view>

#include "CellSink.h"
#include "Stream.h"
#include "Workbook.h"

namespace tabulix {

// The cell formats the reader gives its cells, added to a workbook by AddOdsCellFormats.
namespace odsxf {
inline constexpr int kGeneral = 0;
inline constexpr int kDateTime = 1;  // date and time of day
inline constexpr int kDuration = 2;  // elapsed hours, minutes and seconds
inline constexpr int kPercent = 3;
}  // namespace odsxf
void AddOdsCellFormats(TWorkbookGlobals& globals);

class IOdsSheets {
 public:
  virtual ~IOdsSheets() = default;
  // A sheet (0-based) begins: the sink for its cells (borrowed until SheetEnds), or null to pass over them.
  virtual ICellSink* SheetStarts(int sheet, std::string_view name) = 0;
  // The sheet's end: false stops the reading there.
  virtual bool SheetEnds(int sheet) = 0;
};

// Reads content (borrowed) from its current position. Strings are added through strings. Fails with the
// XML reader's errors, odserr's numbered ones (naming sheet, row and column) and whatever the sinks throw.
void ReadOdsContent(TStream& content, IOdsSheets& sheets, TSST& strings);

}  // namespace tabulix
