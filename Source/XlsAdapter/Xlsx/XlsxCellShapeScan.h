// The value kinds of a sheet part's cells, found in the raw XML without an XML reader and without converting
// a cell. The scan takes only the plain shapes writers produce for data sheets; on anything else (prefixed
// or namespaced elements, comments, CDATA, formulas, rich or date cells, rows out of order or repeated, a
// column met twice in a row, texts a full read would refuse) it gives up, and the caller reads the cells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "SheetCellShapes.h"

namespace tabulix {

class TCellShapeScan {
 public:
  struct TRange {
    int FirstRow = 1;  // 1-based
    int EndRow = 0;    // 1-based, inclusive; 0: to the sheet's end
  };
  // sharedStrings: the number of entries of the workbook's shared-string table.
  TCellShapeScan(TSheetCellShapes& shapes, TRange range, size_t sharedStrings);

  // Takes the next piece of the part: [begin, end) continues where the last call's answer pointed (the
  // first call starts at the part's first byte); ended: the part ends at end. Returns where the next call
  // must start (the start of a unit that is not whole yet); nothing before it is needed again.
  const char* Feed(const char* begin, const char* end, bool ended);

  // Where the units of the sheet data start, when the last Feed call found the sheet data's start tag in
  // its piece; else null. From there up to the answer of each Feed call, every byte belongs to a row's
  // start or end tag, a cell with its content, or white space between them; no attribute value of a row or
  // a cell holds '>', "array" or "dataTable", and no row tag has "r" twice. The rows' order there is told
  // by LastRow, without searching those bytes again.
  const char* DataStart() const { return dataStart_; }
  // The number of the last row taken; 0: none yet.
  int64_t LastRow() const { return row_; }

  // The scan got to the end of the wanted rows with every cell understood.
  bool Finished() const { return state_ == TState::Finished; }
  // The scan gave up: the shapes are not to be used.
  bool GaveUp() const { return state_ == TState::GaveUp; }
  bool Running() const { return state_ == TState::Prolog || state_ == TState::SheetData; }
  void GiveUp() { state_ = TState::GaveUp; }

 private:
  enum class TState : uint8_t { Prolog, SheetData, Finished, GaveUp };
  enum class TStep : uint8_t { Done, Incomplete, GiveUp };

  const char* Prolog(const char* begin, const char* end, bool ended);
  TStep Row(const char*& p, const char* end);
  // What a cell unit holds, as views into the piece.
  struct TCellUnit {
    std::string_view Reference, Style, Type, Value;
    bool Empty = false;     // "<c .../>"
    bool HasValue = false;  // a <v> element
  };
  TStep Cell(const char*& p, const char* end);
  // The shape writers use most, in one pass: single-letter attributes in double quotes, no white space
  // between the elements. false: not that shape, or not whole before the piece ends; nothing is decided.
  bool QuickCell(const char*& p, const char* end, TCellUnit& cell) const;
  // Any other shape the scan takes. On Done p is past the unit.
  TStep ReadCell(const char*& p, const char* end, TCellUnit& cell) const;
  // Gives up when the cell cannot be converted as the full read would, else notes its kind.
  bool NoteCell(int column, int xf, std::string_view type, bool hasValue, std::string_view value);

  TSheetCellShapes& shapes_;
  TRange range_;
  size_t sharedStrings_;
  int maxColumn_;
  TState state_ = TState::Prolog;
  bool atStart_ = true;
  const char* dataStart_ = nullptr;
  bool ended_ = false;    // the piece being taken ends the part
  int64_t row_ = 0;       // current row, 1-based; 0: none yet
  bool inRow_ = false;    // between a row's start and end tags
  bool wanted_ = false;   // the current row lies in the range
  bool pastEnd_ = false;  // a row after the range started: its first cell is converted, then the scan ends
  int lastColumn_ = -1;   // 0-based, in the current row
};

}  // namespace tabulix
