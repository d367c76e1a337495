#include "OdsContentReader.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "CellValue.h"
#include "Exceptions.h"
#include "OdsCellText.h"
#include "OdsErrors.h"
#include "OdsValues.h"
#include "XmlConvert.h"
#include "XmlReader.h"

namespace tabulix {

void AddOdsCellFormats(TWorkbookGlobals& globals) {
  // Built-in number formats: 0 general, 22 date and time, 46 elapsed time, 10 percent.
  for (int format : {0, 22, 46, 10}) {
    TXFRecord xf;
    xf.Format = format;
    globals.CellXF.push_back(xf);
  }
}

namespace {

enum class TValueKind : uint8_t { Empty, Number, Boolean, Error, String };

// A cell of the row being read, with its run of repeated columns.
struct TRowCell {
  int Column = 0;
  int Count = 1;
  TValueKind Kind = TValueKind::Empty;
  int Xf = odsxf::kGeneral;
  double Number = 0;
  uint8_t Code = 0;  // boolean or error code
  size_t TextOffset = 0, TextLength = 0;
};

// What a cell's start tag says.
struct TCellAttributes {
  std::string_view ValueType;
  bool ErrorType = false;  // another namespace's value type says the cell is an error
  std::string_view Value, DateValue, TimeValue, BooleanValue, StringValue, Repeat;
  bool HasStringValue = false;
};

// Pieces of characters as they come; nothing is noted ahead.
class TWholePieces final : public IXmlPieceScanner {
 public:
  size_t PieceLength(std::string_view chars) const override { return chars.size(); }
  void Scan(std::string_view, std::unique_ptr<TXmlPieceNotes>&) const override {}
};

class TContentWalker {
 public:
  TContentWalker(TStream& content, IOdsSheets& sheets, TSST& strings)
      : reader_(content), sheets_(sheets), strings_(strings) {
    // Inflating and decoding on a second thread: a sheet's content is several times its .xlsx size.
    reader_.StartReadAhead(std::make_unique<TWholePieces>());
  }

  void Run() {
    while (reader_.NextTag())
      if (!reader_.IsEndTag() && reader_.LocalName() == "spreadsheet") break;
    if (!reader_.OnTag() || reader_.IsEmptyElement()) return;
    bool onNext = false;  // the reader already stands on the tag to look at
    for (;;) {
      if (!onNext && !reader_.NextTag()) return;
      onNext = false;
      if (!reader_.OnTag()) return;
      if (reader_.IsEndTag()) {
        if (reader_.LocalName() == "spreadsheet") return;
        continue;
      }
      if (reader_.LocalName() == "table") {
        if (!ReadTable()) return;
      } else {
        reader_.SkipElement();
      }
      onNext = true;
    }
  }

 private:
  // Leaves the reader on the tag after the table; false when the reading is to stop.
  bool ReadTable() {
    const int sheet = sheet_++;
    sink_ = sheets_.SheetStarts(sheet, reader_.GetAttribute("name"));
    if (sink_ == nullptr || reader_.IsEmptyElement()) {
      reader_.SkipElement();
      return sheets_.SheetEnds(sheet);
    }
    row_ = 0;
    repeatedCells_ = 0;
    int groups = 0;  // row groups and header rows open
    bool onNext = false;
    for (;;) {
      if (!onNext && !reader_.NextTag()) throw XlsError(xlserr::kStreamAtEnd);
      onNext = false;
      if (!reader_.OnTag()) throw XlsError(xlserr::kStreamAtEnd);
      const std::string_view name = reader_.LocalName();
      if (reader_.IsEndTag()) {
        if (groups == 0) break;  // the table's end tag
        --groups;
        continue;
      }
      if (name == "table-row") {
        ReadRow();
        onNext = true;
      } else if (name == "table-header-rows" || name == "table-rows" || name == "table-row-group") {
        if (!reader_.IsEmptyElement()) ++groups;
      } else {
        reader_.SkipElement();
        onNext = true;
      }
    }
    reader_.NextTag();
    const bool more = sheets_.SheetEnds(sheet);
    sink_ = nullptr;
    return more;
  }

  long long RepeatOf(std::string_view text, std::string_view attribute) const {
    if (text.empty()) return 1;
    if (const std::optional<long long> count = ParseRepeatCount(text)) return *count;
    InvalidValue(attribute, text);
  }

  // Standing on a row's start tag: reads its cells, hands them on for each repetition, and leaves the
  // reader on the tag after the row.
  void ReadRow() {
    const long long repeat = RepeatOf(reader_.GetAttribute("number-rows-repeated"), "table:number-rows-repeated");
    if (reader_.IsEmptyElement()) {
      row_ += repeat;
      reader_.NextTag();
      return;
    }
    cells_.clear();
    texts_.clear();
    column_ = 0;
    bool onNext = false;
    for (;;) {
      if (!onNext && !reader_.NextTag()) throw XlsError(xlserr::kStreamAtEnd);
      onNext = true;
      if (!reader_.OnTag()) throw XlsError(xlserr::kStreamAtEnd);
      if (reader_.IsEndTag()) break;
      const std::string_view name = reader_.LocalName();
      if (name == "table-cell") {
        ReadCell(false);
      } else if (name == "covered-table-cell") {
        ReadCell(true);
      } else {
        reader_.SkipElement();
      }
    }
    reader_.NextTag();
    EmitRow(repeat);
    row_ += repeat;
  }

  TCellAttributes CellAttributes() const {
    TCellAttributes cell;
    const int count = reader_.AttributeCount();
    for (int i = 0; i < count; ++i) {
      const TXmlAttView attribute = reader_.Attribute(i);
      const std::string_view name = attribute.LocalName;
      if (name == "value-type") {
        if (cell.ValueType.empty() || attribute.Prefix == "office") cell.ValueType = attribute.Value;
        if (attribute.Prefix != "office" && attribute.Value == "error") cell.ErrorType = true;
      } else if (name == "value") {
        cell.Value = attribute.Value;
      } else if (name == "date-value") {
        cell.DateValue = attribute.Value;
      } else if (name == "time-value") {
        cell.TimeValue = attribute.Value;
      } else if (name == "boolean-value") {
        cell.BooleanValue = attribute.Value;
      } else if (name == "string-value") {
        cell.StringValue = attribute.Value;
        cell.HasStringValue = true;
      } else if (name == "number-columns-repeated") {
        cell.Repeat = attribute.Value;
      }
    }
    return cell;
  }

  [[noreturn]] void InvalidValue(std::string_view attribute, std::string_view text) const {
    throw XlsError(odserr::kInvalidValue, sheet_, row_ + 1, column_ + 1,
                   std::string(attribute) + "=\"" + std::string(text) + "\"");
  }

  // The value of a typed cell from its attributes; false when the cell's text is needed.
  bool TypedValue(const TCellAttributes& attributes, TRowCell& cell) {
    const std::string_view type = attributes.ValueType;
    if (type == "float" || type == "percentage" || type == "currency") {
      try {
        cell.Number = ParseDouble(TrimXmlSpace(attributes.Value));
      } catch (const std::runtime_error&) {
        InvalidValue("office:value", attributes.Value);
      }
      cell.Kind = TValueKind::Number;
      if (type == "percentage") cell.Xf = odsxf::kPercent;
    } else if (type == "date") {
      const std::optional<double> serial = ParseOdsDate(TrimXmlSpace(attributes.DateValue));
      if (!serial) InvalidValue("office:date-value", attributes.DateValue);
      cell.Number = *serial;
      cell.Kind = TValueKind::Number;
      cell.Xf = odsxf::kDateTime;
    } else if (type == "time") {
      const std::optional<double> days = ParseOdsDuration(TrimXmlSpace(attributes.TimeValue));
      if (!days) InvalidValue("office:time-value", attributes.TimeValue);
      cell.Number = *days;
      cell.Kind = TValueKind::Number;
      cell.Xf = odsxf::kDuration;
    } else if (type == "boolean") {
      const std::string_view value = TrimXmlSpace(attributes.BooleanValue);
      if (value != "true" && value != "false" && value != "1" && value != "0")
        InvalidValue("office:boolean-value", attributes.BooleanValue);
      cell.Code = value == "true" || value == "1" ? 1 : 0;
      cell.Kind = TValueKind::Boolean;
    } else if (type == "string" && attributes.HasStringValue) {
      cell.TextOffset = texts_.size();
      texts_.append(attributes.StringValue);
      cell.TextLength = attributes.StringValue.size();
      cell.Kind = TValueKind::String;
    } else if (type == "string" || type.empty()) {
      return false;
    }
    return true;  // other types ("void") are empty
  }

  // Standing on a cell's start tag: notes its value and leaves the reader on the tag after the cell.
  void ReadCell(bool covered) {
    const TCellAttributes attributes = CellAttributes();
    TRowCell cell;
    cell.Column = static_cast<int>(std::min<long long>(column_, 1LL << 30));
    const long long count = RepeatOf(attributes.Repeat, "table:number-columns-repeated");
    bool needText = false;
    if (!covered) needText = !TypedValue(attributes, cell) || attributes.ErrorType;
    if (needText && !reader_.IsEmptyElement()) {
      const size_t offset = texts_.size();
      ReadOdsCellText(reader_, texts_, sheet_, static_cast<int>(std::min<long long>(row_, 1 << 30)),
                      cell.Column);
      const std::string_view text = std::string_view(texts_).substr(offset);
      const int code = attributes.ErrorType ? ErrorTextToCode(text) : -1;
      if (code >= 0 && code <= 255) {
        cell.Kind = TValueKind::Error;
        cell.Code = static_cast<uint8_t>(code);
        texts_.resize(offset);
      } else if (cell.Kind == TValueKind::Empty && (!text.empty() || attributes.ValueType == "string")) {
        cell.Kind = TValueKind::String;
        cell.TextOffset = offset;
        cell.TextLength = text.size();
      }
    } else {
      if (needText && attributes.ValueType == "string" && cell.Kind == TValueKind::Empty) {
        cell.Kind = TValueKind::String;  // an empty string
        cell.TextOffset = texts_.size();
      }
      SkipCell();
    }
    if (cell.Kind != TValueKind::Empty) {
      if (column_ + count - 1 > MaxColumnIndex())
        throw XlsError(odserr::kPastGrid, sheet_, row_ + 1, std::max<long long>(column_, MaxColumnIndex() + 1) + 1);
      cell.Count = static_cast<int>(count);
      cells_.push_back(cell);
    }
    column_ = std::min(column_ + count, 1LL << 42);
  }

  // Passes over a cell whose content is not wanted, leaving the reader on the tag after it. Most such
  // cells hold only their displayed text: the end tag is found in the buffer when no other cell tag comes
  // first (a sub-table would nest cells).
  void SkipCell() {
    if (!reader_.IsEmptyElement()) {
      const std::string_view chars = reader_.CharsInBufferAfterTag();
      const std::string_view name = reader_.QualifiedName();
      const size_t found = chars.find(name);
      if (found >= 2 && found != std::string_view::npos && chars.compare(found - 2, 2, "</") == 0 &&
          found + name.size() < chars.size() && chars[found + name.size()] == '>') {
        reader_.SkipBufferedContent(found + name.size() + 1);
        reader_.NextTag();
        return;
      }
    }
    reader_.SkipElement();
  }

  void EmitRow(long long repeat) {
    if (cells_.empty()) return;
    if (row_ + repeat - 1 > MaxRowIndex())
      throw XlsError(odserr::kPastGrid, sheet_, std::max<long long>(row_, MaxRowIndex() + 1) + 1,
                     cells_.front().Column + 1);
    long long perRow = 0;
    for (const TRowCell& cell : cells_) perRow += cell.Count;
    repeatedCells_ += perRow * repeat - static_cast<long long>(cells_.size());
    if (repeatedCells_ > odserr::kMaxRepeatedCells)
      throw XlsError(odserr::kTooManyRepeated, sheet_, odserr::kMaxRepeatedCells);
    for (long long r = row_; r < row_ + repeat; ++r) {
      const int row = static_cast<int>(r);
      if (!sink_->WantsRow(row)) {
        sink_->SkipCellOfRow(row);
        continue;
      }
      for (const TRowCell& cell : cells_)
        for (int column = cell.Column; column < cell.Column + cell.Count; ++column) Emit(cell, row, column);
    }
  }

  void Emit(const TRowCell& cell, int row, int column) {
    switch (cell.Kind) {
      case TValueKind::Number:
        sink_->AddCell(TCell::MakeNumberCell(column, cell.Xf, cell.Number), row);
        break;
      case TValueKind::Boolean:
        sink_->AddCell(TCell::MakeRecordCell(column, cell.Xf, TBoolErrRecord::Shared(cell.Code, false)), row);
        break;
      case TValueKind::Error:
        sink_->AddCell(TCell::MakeRecordCell(column, cell.Xf, TBoolErrRecord::Shared(cell.Code, true)), row);
        break;
      case TValueKind::String:
        sink_->AddInlineString(row, column, cell.Xf, std::string_view(texts_).substr(cell.TextOffset, cell.TextLength),
                               noRuns_, false, strings_);
        break;
      case TValueKind::Empty:
        break;
    }
  }

  TXmlReader reader_;
  IOdsSheets& sheets_;
  TSST& strings_;
  ICellSink* sink_ = nullptr;
  int sheet_ = 0;  // sheets begun; while reading a sheet, its number from 1
  long long row_ = 0;
  long long column_ = 0;
  long long repeatedCells_ = 0;
  std::vector<TRowCell> cells_;
  std::string texts_;
  const std::vector<TStoredRun> noRuns_;
};

}  // namespace

void ReadOdsContent(TStream& content, IOdsSheets& sheets, TSST& strings) {
  TContentWalker walker(content, sheets, strings);
  walker.Run();
}

}  // namespace tabulix
