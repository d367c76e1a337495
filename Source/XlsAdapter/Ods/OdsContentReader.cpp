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
    bool rowEnds = false;
    const size_t plain = ReadPlainCells(reader_.BufferedChars(), rowEnds);
    if (rowEnds) {
      reader_.SkipBufferedToEndTag(plain);
      reader_.NextTag();
      EmitRow(repeat);
      row_ += repeat;
      return;
    }
    if (plain > 0) reader_.SkipBufferedElements(plain);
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
      NoteAttribute(attribute.Prefix, attribute.LocalName, attribute.Value, cell);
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
    const bool needText = NeedsText(covered, attributes, cell);
    const size_t offset = texts_.size();
    const bool read = needText && !reader_.IsEmptyElement();
    if (read)
      ReadOdsCellText(reader_, texts_, sheet_, static_cast<int>(std::min<long long>(row_, 1 << 30)), cell.Column);
    else
      SkipCell();
    SettleCell(attributes, needText, offset, read, cell);
  }

  // The value the attributes give; true when the cell's text is wanted as well.
  bool NeedsText(bool covered, const TCellAttributes& attributes, TRowCell& cell) {
    cell.Column = static_cast<int>(std::min<long long>(column_, 1LL << 30));
    if (covered) return false;
    return !TypedValue(attributes, cell) || attributes.ErrorType;
  }

  // Completes the cell once its text, if wanted, is at offset of texts_, and notes it.
  void SettleCell(const TCellAttributes& attributes, bool needText, size_t offset, bool read, TRowCell& cell) {
    const long long count = RepeatOf(attributes.Repeat, "table:number-columns-repeated");
    if (needText) {
      const std::string_view text = std::string_view(texts_).substr(offset);
      const int code = attributes.ErrorType && read ? ErrorTextToCode(text) : -1;
      if (code >= 0 && code <= 255) {
        cell.Kind = TValueKind::Error;
        cell.Code = static_cast<uint8_t>(code);
        texts_.resize(offset);
      } else if (cell.Kind == TValueKind::Empty && (!text.empty() || attributes.ValueType == "string")) {
        cell.Kind = TValueKind::String;
        cell.TextOffset = offset;
        cell.TextLength = text.size();
      }
    }
    if (cell.Kind != TValueKind::Empty) {
      if (column_ + count - 1 > MaxColumnIndex())
        throw XlsError(odserr::kPastGrid, sheet_, row_ + 1, std::max<long long>(column_, MaxColumnIndex() + 1) + 1);
      cell.Count = static_cast<int>(count);
      cells_.push_back(cell);
    }
    column_ = std::min(column_ + count, 1LL << 42);
  }

  // The plain cells at the start of chars, read without the XML reader: cells such as
  //   <table:table-cell office:value-type="float" office:value="1"><text:p>1</text:p></table:table-cell>
  // whose attribute values and text hold no reference and no markup, with these prefixes, declaring no
  // namespace. Each is what ReadCell makes of it. The length they take; rowEnds: the row's end tag
  // followed them and is part of that length.
  size_t ReadPlainCells(std::string_view chars, bool& rowEnds) {
    static constexpr std::string_view kOpen = "<table:table-cell", kClose = "</table:table-cell>";
    static constexpr std::string_view kParagraph = "<text:p>", kParagraphEnd = "</text:p>";
    static constexpr std::string_view kRowEnd = "</table:table-row>";
    size_t at = 0;
    rowEnds = false;
    for (;;) {
      std::string_view rest = chars.substr(at);
      if (rest.starts_with(kRowEnd)) {
        rowEnds = true;
        return at + kRowEnd.size();
      }
      if (!rest.starts_with(kOpen) || rest.size() <= kOpen.size()) return at;
      size_t p = kOpen.size();
      TCellAttributes attributes;
      bool empty = false;
      // Attributes: ' name="value"' each.
      for (;;) {
        while (p < rest.size() && IsXmlSpace(rest[p])) ++p;
        if (p >= rest.size()) return at;
        if (rest[p] == '>') {
          ++p;
          break;
        }
        if (rest[p] == '/') {
          if (p + 1 >= rest.size() || rest[p + 1] != '>') return at;
          p += 2;
          empty = true;
          break;
        }
        const size_t nameStart = p;
        while (p < rest.size() && rest[p] != '=' && !IsXmlSpace(rest[p]) && rest[p] != '>') ++p;
        if (p + 1 >= rest.size() || rest[p] != '=' || (rest[p + 1] != '"' && rest[p + 1] != '\'')) return at;
        const std::string_view name = rest.substr(nameStart, p - nameStart);
        const char quote = rest[p + 1];
        const size_t valueStart = p + 2;
        size_t valueEnd = valueStart;
        while (valueEnd < rest.size() && rest[valueEnd] != quote && rest[valueEnd] != '&' && rest[valueEnd] != '<')
          ++valueEnd;
        if (valueEnd == rest.size() || rest[valueEnd] != quote || name.starts_with("xmlns")) return at;
        const std::string_view value = rest.substr(valueStart, valueEnd - valueStart);
        NoteAttribute(name, value, attributes);
        p = valueEnd + 1;
      }
      std::string_view text;
      bool read = false;
      if (!empty) {
        const std::string_view content = rest.substr(p);
        if (content.starts_with(kClose)) {
          p += kClose.size();
        } else if (content.starts_with(kParagraph)) {
          size_t textEnd = kParagraph.size();
          while (textEnd < content.size() && content[textEnd] != '<' && content[textEnd] != '&') ++textEnd;
          if (textEnd == content.size()) return at;
          text = content.substr(kParagraph.size(), textEnd - kParagraph.size());
          const std::string_view tail = content.substr(textEnd);
          if (!tail.starts_with(kParagraphEnd) ||
              tail.substr(kParagraphEnd.size()).compare(0, kClose.size(), kClose) != 0)
            return at;
          p += kParagraph.size() + text.size() + kParagraphEnd.size() + kClose.size();
          read = true;
        } else {
          return at;
        }
      }
      TRowCell cell;
      const bool needText = NeedsText(false, attributes, cell);
      const size_t offset = texts_.size();
      if (needText && read) {
        if (text.size() > static_cast<size_t>(odserr::kMaxTextCharacters)) {
          texts_.resize(offset);
          return at;  // the general reading reports it
        }
        AppendOdsParagraph(text, texts_);
      }
      SettleCell(attributes, needText, offset, needText && read, cell);
      at += p;
    }
  }

  static void NoteAttribute(std::string_view qualifiedName, std::string_view value, TCellAttributes& cell) {
    const size_t colon = qualifiedName.find(':');
    if (colon == std::string_view::npos)
      NoteAttribute({}, qualifiedName, value, cell);
    else
      NoteAttribute(qualifiedName.substr(0, colon), qualifiedName.substr(colon + 1), value, cell);
  }
  static void NoteAttribute(std::string_view prefix, std::string_view name, std::string_view value,
                            TCellAttributes& cell) {
    if (name == "value-type") {
      if (cell.ValueType.empty() || prefix == "office") cell.ValueType = value;
      if (prefix != "office" && value == "error") cell.ErrorType = true;
    } else if (name == "value") {
      cell.Value = value;
    } else if (name == "date-value") {
      cell.DateValue = value;
    } else if (name == "time-value") {
      cell.TimeValue = value;
    } else if (name == "boolean-value") {
      cell.BooleanValue = value;
    } else if (name == "string-value") {
      cell.StringValue = value;
      cell.HasStringValue = true;
    } else if (name == "number-columns-repeated") {
      cell.Repeat = value;
    }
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
