// The scan walks the sheet data tag by tag: each '<' must start a unit it knows (a row's start or end tag, a
// cell with its value or inline string, the end of the sheet data). A cell is one unit, so a piece of the
// part ending inside one is taken again, whole, with the next piece.
#include "XlsxCellShapeScan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "CellList.h"
#include "CellReference.h"
#include "XlsxRecordLoader.h"
#include "XmlConvert.h"

namespace tabulix {

namespace {

// The longest fixed text a unit is told by; a piece that ends closer than this to the scan position is
// continued with the next one.
constexpr ptrdiff_t kLookahead = 32;

// The first of the characters cs at or after p; end when none comes before it. 16 characters at a time:
// the loops over values and texts are most of the scan.
template <char... cs>
const char* FindFirst(const char* p, const char* end) {
#if defined(__SSE2__)
  for (; end - p >= 16; p += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int mask = _mm_movemask_epi8((_mm_cmpeq_epi8(chunk, _mm_set1_epi8(cs)) | ...));
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  for (; p < end; ++p)
    if (((*p == cs) || ...)) return p;
  return end;
}

bool StartsWith(const char* p, const char* end, std::string_view text) {
  return end - p >= static_cast<ptrdiff_t>(text.size()) && std::memcmp(p, text.data(), text.size()) == 0;
}

const char* Find(const char* p, const char* end, std::string_view text) {
  if (end - p < static_cast<ptrdiff_t>(text.size())) return nullptr;
  return static_cast<const char*>(memmem(p, static_cast<size_t>(end - p), text.data(), text.size()));
}

bool IsOneOf(std::string_view text, std::initializer_list<std::string_view> texts) {
  for (const std::string_view candidate : texts)
    if (text == candidate) return true;
  return false;
}

bool AllDigits(std::string_view text, size_t maxLength) {
  if (text.empty() || text.size() > maxLength) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// "15" or "15.75": a height any reading of numbers takes.
bool PlainDecimal(std::string_view text) {
  const size_t point = text.find('.');
  if (point == std::string_view::npos) return AllDigits(text, 12);
  return AllDigits(text.substr(0, point), 12) && AllDigits(text.substr(point + 1), 12);
}

// An attribute the full read looks at, under a namespace prefix: it might be taken for the plain one.
bool PrefixedOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  const size_t colon = name.find(':');
  return colon != std::string_view::npos && IsOneOf(name.substr(colon + 1), names);
}

enum class TTagStep : uint8_t { Done, Incomplete, GiveUp };

// The attributes of a start tag, from p (after the element name) to its end, handed to onAttribute (false:
// give up). On Done p is past the tag and empty tells "/>".
template <typename OnAttribute>
TTagStep ParseTag(const char*& p, const char* end, bool& empty, OnAttribute&& onAttribute) {
  const char* q = p;
  for (;;) {
    const char* spaceStart = q;
    while (q < end && IsXmlSpace(*q)) ++q;
    if (q >= end) return TTagStep::Incomplete;
    if (*q == '>' || *q == '/') {
      empty = *q == '/';
      if (empty) {
        if (q + 1 >= end) return TTagStep::Incomplete;
        if (q[1] != '>') return TTagStep::GiveUp;
        ++q;
      }
      p = q + 1;
      return TTagStep::Done;
    }
    if (q == spaceStart) return TTagStep::GiveUp;  // attributes are set apart by space
    const char* name = q;
    while (q < end && *q != '=' && !IsXmlSpace(*q) && *q != '>' && *q != '/') ++q;
    if (q >= end) return TTagStep::Incomplete;
    const std::string_view attribute(name, static_cast<size_t>(q - name));
    while (q < end && IsXmlSpace(*q)) ++q;
    if (q >= end) return TTagStep::Incomplete;
    if (*q != '=') return TTagStep::GiveUp;
    ++q;
    while (q < end && IsXmlSpace(*q)) ++q;
    if (q >= end) return TTagStep::Incomplete;
    if (*q != '"' && *q != '\'') return TTagStep::GiveUp;
    const char quote = *q++;
    const char* valueStart = q;
    // References and markup in values are left to the full read.
    q = quote == '"' ? FindFirst<'"', '&', '<'>(q, end) : FindFirst<'\'', '&', '<'>(q, end);
    if (q >= end) return TTagStep::Incomplete;
    if (*q != quote) return TTagStep::GiveUp;
    const std::string_view value(valueStart, static_cast<size_t>(q - valueStart));
    if (attribute.starts_with("xmlns") || !onAttribute(attribute, value)) return TTagStep::GiveUp;
    ++q;
  }
}

// Whether a number's text stands for a whole number within +-2^53 once converted as the sheet reader
// converts it (short whole numbers directly, anything else as std::from_chars reads it). false: the text
// needs the reader's general conversion, which may refuse it.
bool NumberIsWhole(std::string_view text, bool& whole) {
  const size_t sign = !text.empty() && text[0] == '-' ? 1 : 0;
  size_t i = sign;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  const size_t integerDigits = i - sign;
  if (integerDigits > 0 && i == text.size() && integerDigits <= 15) {
    whole = true;
    return true;
  }
  // "123.45": with at most 15 digits the converted value is whole exactly when the fraction is all zeros.
  if (integerDigits > 0 && i < text.size() && text[i] == '.') {
    size_t j = i + 1;
    bool fraction = false;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') fraction |= text[j++] != '0';
    if (j == text.size() && j > i + 1 && j - sign - 1 <= 15) {
      whole = !fraction;
      return true;
    }
    // Longer: a fraction from .001 to .998... keeps a value of at most 12 integer digits off every whole
    // number by far more than the rounding to a double moves it.
    if (j == text.size() && j >= i + 4 && integerDigits <= 12) {
      const std::string_view lead = text.substr(i + 1, 3);
      if (lead != "000" && lead != "999") {
        whole = false;
        return true;
      }
    }
  }
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return false;
  whole = value == std::trunc(value) && std::fabs(value) <= 9007199254740992.0;
  return true;
}

// The first '<' at or after p; null when the piece ends first.
const char* NextMarkup(const char* p, const char* end) {
  p = FindFirst<'<'>(p, end);
  return p < end ? p : nullptr;
}

// Inline string text: the predefined references only (others may be refused by the full read).
bool PlainText(std::string_view text) {
  for (size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&', at + 1)) {
    const std::string_view rest = text.substr(at + 1);
    if (!(rest.starts_with("amp;") || rest.starts_with("lt;") || rest.starts_with("gt;") ||
          rest.starts_with("quot;") || rest.starts_with("apos;")))
      return false;
  }
  return true;
}

// An attribute value of a row or a cell that the row-order scan could take for part of a formula spanning
// rows, or that would hide a tag's end from it.
bool MarksRangeOrTagEnd(std::string_view value) {
  const char* const end = value.data() + value.size();
  if (FindFirst<'>', 'y', 'T'>(value.data(), end) == end) return false;  // the cheap answer for most
  return value.find('>') != std::string_view::npos || value.find("array") != std::string_view::npos ||
         value.find("dataTable") != std::string_view::npos;
}

}  // namespace

TCellShapeScan::TCellShapeScan(TSheetCellShapes& shapes, TRange range, size_t sharedStrings)
    : shapes_(shapes), range_(range), sharedStrings_(sharedStrings), maxColumn_(MaxColumnIndex()) {}

const char* TCellShapeScan::Feed(const char* begin, const char* end, bool ended) {
  ended_ = ended;
  dataStart_ = nullptr;
  const char* p = begin;
  if (state_ == TState::Prolog) {
    p = Prolog(begin, end, ended);
    if (state_ == TState::SheetData) dataStart_ = p;
  }
  while (state_ == TState::SheetData) {
    while (p < end && IsXmlSpace(*p)) ++p;
    if (!ended && end - p < kLookahead) break;
    if (p >= end || *p != '<') {
      GiveUp();
      break;
    }
    TStep step = TStep::GiveUp;
    if (p + 2 < end && p[1] == 'c' && (IsXmlSpace(p[2]) || p[2] == '>' || p[2] == '/')) {
      step = inRow_ ? Cell(p, end) : TStep::GiveUp;
    } else if (StartsWith(p, end, "<row") && p + 4 < end &&
               (IsXmlSpace(p[4]) || p[4] == '>' || p[4] == '/')) {
      step = inRow_ ? TStep::GiveUp : Row(p, end);
    } else if (StartsWith(p, end, "</row>")) {
      if (inRow_) {
        inRow_ = false;
        p += 6;
        step = TStep::Done;
      }
    } else if (StartsWith(p, end, "</sheetData>")) {
      if (!inRow_) {
        state_ = TState::Finished;
        step = TStep::Done;
      }
    }
    if (step == TStep::Incomplete) break;
    if (step == TStep::GiveUp) GiveUp();
  }
  if (ended && Running()) GiveUp();  // the part ends inside the sheet data
  return p;
}

const char* TCellShapeScan::Prolog(const char* begin, const char* end, bool ended) {
  const char* p = begin;
  if (atStart_) {
    if (!ended && end - begin < 4096) return begin;
    atStart_ = false;
    if (StartsWith(p, end, "\xEF\xBB\xBF")) p += 3;
    if (StartsWith(p, end, "<?xml")) {
      const char* close = Find(p, end, "?>");
      if (!close) {
        GiveUp();
        return p;
      }
      p = close + 2;
    }
    while (p < end && IsXmlSpace(*p)) ++p;
    if (!StartsWith(p, end, "<worksheet") || p + 10 >= end || !(IsXmlSpace(p[10]) || p[10] == '>')) {
      GiveUp();
      return p;
    }
  }
  // The first "<sheetData" is the element only when no comment, CDATA section, declaration, processing
  // instruction or markup-compatibility choice comes before it.
  const char* found = Find(p, end, "<sheetData");
  const char* checkedEnd = found ? found : end;
  if (Find(p, checkedEnd, "<!") || Find(p, checkedEnd, "<?") || Find(p, checkedEnd, "AlternateContent")) {
    GiveUp();
    return p;
  }
  if (!found) {
    if (ended) GiveUp();
    return std::max(p, end - kLookahead);
  }
  const char* q = found + 10;
  bool empty = false;
  const TTagStep step = ParseTag(q, end, empty, [](std::string_view, std::string_view) { return true; });
  if (step == TTagStep::Incomplete && !ended) return found;
  if (step != TTagStep::Done ||
      (found + 10 < end && !IsXmlSpace(found[10]) && found[10] != '>' && found[10] != '/')) {
    GiveUp();
    return found;
  }
  state_ = empty ? TState::Finished : TState::SheetData;
  return q;
}

TCellShapeScan::TStep TCellShapeScan::Row(const char*& p, const char* end) {
  const char* q = p + 4;
  bool empty = false;
  std::string_view number;
  bool numbered = false;
  const TTagStep step = ParseTag(q, end, empty, [&](std::string_view name, std::string_view value) {
    if (MarksRangeOrTagEnd(value)) return false;
    // The attributes the sheet reader reads must be ones it converts.
    if (name == "r") {
      if (numbered) return false;
      numbered = true;
      number = value;
      return AllDigits(value, 10);
    }
    if (name == "s" || name == "outlineLevel") return AllDigits(value, 9);
    if (name == "ht") return PlainDecimal(value);
    if (IsOneOf(name, {"customFormat", "collapsed", "hidden", "customHeight", "thickTop", "thickBot", "ph"}))
      return IsOneOf(value, {"0", "1", "true", "false"});
    return !PrefixedOneOf(name, {"r", "s", "outlineLevel", "ht", "customFormat", "collapsed", "hidden",
                                 "customHeight", "thickTop", "thickBot", "ph"});
  });
  if (step == TTagStep::Incomplete) return TStep::Incomplete;
  if (step == TTagStep::GiveUp) return TStep::GiveUp;
  int64_t row = row_ + 1;
  if (!number.empty()) {
    row = 0;
    for (const char c : number) row = row * 10 + (c - '0');
  }
  // Rows must rise: a repeated row or one out of order gathers cells in ways the full read handles.
  if (row <= row_ || row > int64_t{MaxRowIndex()} + 1) return TStep::GiveUp;
  row_ = row;
  if (range_.EndRow > 0 && row > range_.EndRow) pastEnd_ = true;
  wanted_ = !pastEnd_ && row >= range_.FirstRow;
  inRow_ = !empty;
  lastColumn_ = -1;
  p = q;
  return TStep::Done;
}

TCellShapeScan::TStep TCellShapeScan::Cell(const char*& p, const char* end) {
  TCellUnit cell;
  const char* q = p;
  if (!QuickCell(q, end, cell)) {
    q = p;
    cell = TCellUnit();
    const TStep step = ReadCell(q, end, cell);
    if (step != TStep::Done) return step;
  }
  const std::string_view reference = cell.Reference;
  int column = lastColumn_ + 1;
  int referenceRow = 0;
  // A reference that is not valid is left to the full read, which refuses it.
  if (!reference.empty() && !ParseCellReference(reference, MaxRowIndex(), maxColumn_, referenceRow, column)) {
    if (!IsColumnNumberReference(reference)) return TStep::GiveUp;
    column = lastColumn_ + 1;
  }
  // A column met again in the row would replace the value met first.
  if (column > maxColumn_ || column <= lastColumn_) return TStep::GiveUp;
  int xf = 0;
  if (cell.Style.size() == 1 && cell.Style[0] >= '0' && cell.Style[0] <= '9') {
    xf = cell.Style[0] - '0';
  } else if (!cell.Style.empty()) {
    int64_t value = -1;
    const std::string_view style = cell.Style;
    const auto result = std::from_chars(style.data(), style.data() + style.size(), value);
    if (result.ec != std::errc() || result.ptr != style.data() + style.size() || value < 0 || value > 0xFFFF)
      return TStep::GiveUp;
    xf = static_cast<int>(value);
  }
  lastColumn_ = column;
  if (!cell.Empty && !NoteCell(column, xf, cell.Type, cell.HasValue, cell.Value)) return TStep::GiveUp;
  // The first cell after the range is converted before the full read stops.
  if (pastEnd_) state_ = TState::Finished;
  p = q;
  return TStep::Done;
}

bool TCellShapeScan::QuickCell(const char*& p, const char* end, TCellUnit& cell) const {
  // The unit must end this far before the piece does, as ReadCell asks of each of its parts.
  const char* const limit = ended_ ? end : end - kLookahead;
  const char* q = p + 2;
  unsigned seen = 0;
  for (;;) {
    if (limit - q < 2) return false;
    if (*q == '>') {
      ++q;
      break;
    }
    if (*q == '/') {
      if (q[1] != '>') return false;
      cell.Empty = true;
      p = q + 2;
      return true;
    }
    if (*q != ' ' || limit - q < 5 || q[2] != '=' || q[3] != '"') return false;
    const unsigned bit = q[1] == 'r' ? 1u : q[1] == 's' ? 2u : q[1] == 't' ? 4u : 0u;
    if (bit == 0 || (seen & bit) != 0) return false;
    seen |= bit;
    const char* value = q + 4;
    q = FindFirst<'"', '&', '<', '\'', '>'>(value, limit);
    if (q >= limit || *q != '"') return false;
    const std::string_view text(value, static_cast<size_t>(q - value));
    // Without quotes or '>' inside, only the start of a type could mark a formula spanning rows.
    if (bit == 4 && (text.starts_with("array") || text.starts_with("dataTable"))) return false;
    (bit == 1 ? cell.Reference : bit == 2 ? cell.Style : cell.Type) = text;
    ++q;
  }
  // <v>value</v></c>, <is><t>text</t></is></c> or </c>.
  const auto textUpTo = [&](std::string_view closeTags, std::string_view& text) {
    const char* close = FindFirst<'<'>(q, limit);
    if (limit - close < static_cast<ptrdiff_t>(closeTags.size()) ||
        std::memcmp(close, closeTags.data(), closeTags.size()) != 0)
      return false;
    text = std::string_view(q, static_cast<size_t>(close - q));
    q = close + closeTags.size();
    return true;
  };
  if (StartsWith(q, limit, "<v>")) {
    q += 3;
    if (!textUpTo("</v></c>", cell.Value)) return false;
    cell.HasValue = true;
  } else if (StartsWith(q, limit, "<is><t>")) {
    q += 7;
    std::string_view text;
    if (!textUpTo("</t></is></c>", text) || !PlainText(text)) return false;
  } else if (StartsWith(q, limit, "</c>")) {
    q += 4;
  } else {
    return false;
  }
  p = q;
  return true;
}

TCellShapeScan::TStep TCellShapeScan::ReadCell(const char*& p, const char* end, TCellUnit& cell) const {
  const char* q = p + 2;
  unsigned seen = 0;
  const TTagStep step = ParseTag(q, end, cell.Empty, [&](std::string_view name, std::string_view value) {
    if (MarksRangeOrTagEnd(value)) return false;
    const unsigned bit = name == "r" ? 1u : name == "s" ? 2u : name == "t" ? 4u : 0u;
    if (bit == 0) return !PrefixedOneOf(name, {"r", "s", "t"});
    if (seen & bit) return false;
    seen |= bit;
    (bit == 1 ? cell.Reference : bit == 2 ? cell.Style : cell.Type) = value;
    return true;
  });
  if (step == TTagStep::Incomplete) return TStep::Incomplete;
  if (step == TTagStep::GiveUp) return TStep::GiveUp;

  // The content: one value or one plain inline string, nothing else (formulas, rich text, a second value).
  if (!cell.Empty) {
    const auto skipSpace = [&] {
      while (q < end && IsXmlSpace(*q)) ++q;
      return ended_ || end - q >= kLookahead;  // false: the piece ends too soon
    };
    // The text up to the next markup, which must be closeTag.
    const auto textUpTo = [&](std::string_view closeTag, std::string_view& text) {
      const char* close = NextMarkup(q, end);
      if (!close) return ended_ ? TStep::GiveUp : TStep::Incomplete;
      if (!ended_ && end - close < kLookahead) return TStep::Incomplete;
      if (!StartsWith(close, end, closeTag)) return TStep::GiveUp;
      text = std::string_view(q, static_cast<size_t>(close - q));
      q = close + closeTag.size();
      return TStep::Done;
    };
    if (!skipSpace()) return TStep::Incomplete;
    if (StartsWith(q, end, "<v>")) {
      q += 3;
      const TStep got = textUpTo("</v>", cell.Value);
      if (got != TStep::Done) return got;
      cell.HasValue = true;
    } else if (StartsWith(q, end, "<is>")) {
      q += 4;
      if (!skipSpace()) return TStep::Incomplete;
      if (StartsWith(q, end, "<t>"))
        q += 3;
      else if (StartsWith(q, end, "<t xml:space=\"preserve\">"))
        q += 24;
      else
        return TStep::GiveUp;
      std::string_view text;
      const TStep got = textUpTo("</t>", text);
      if (got != TStep::Done) return got;
      if (!PlainText(text)) return TStep::GiveUp;
      if (!skipSpace()) return TStep::Incomplete;
      if (!StartsWith(q, end, "</is>")) return TStep::GiveUp;
      q += 5;
    }
    if (!skipSpace()) return TStep::Incomplete;
    if (!StartsWith(q, end, "</c>")) return TStep::GiveUp;
    q += 4;
  }
  p = q;
  return TStep::Done;
}

bool TCellShapeScan::NoteCell(int column, int xf, std::string_view type, bool hasValue,
                              std::string_view value) {
  // The cell kinds of the sheet reader: an unknown or absent type is a number.
  enum { kText, kBoolean, kNothing, kNumber } kind = kNumber;
  const char first = type.empty() ? '\0' : type[0];
  const bool single = type.size() == 1;
  bool whole = false;
  if (first == 'i' && type == "inlineStr") {
    kind = kText;  // with or without its string: an empty text then
  } else if (!hasValue || value.empty()) {
    kind = kNothing;
  } else if (single && first == 'b') {
    if (!IsOneOf(value, {"1", "true", "on", "0", "false", "off"})) return false;
    kind = kBoolean;
  } else if (single && first == 'e') {
    if (!IsOneOf(value, {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A", "#GETTING_DATA",
                         "#CALC!", "#SPILL!", "#FIELD!"}))
      return false;
    kind = kNothing;
  } else if (single && first == 's') {
    uint64_t index = 0;
    const auto result = std::from_chars(value.data(), value.data() + value.size(), index);
    if (result.ec != std::errc() || result.ptr != value.data() + value.size() || index >= sharedStrings_)
      return false;
    kind = kText;
  } else if (first == 's' && type == "str") {
    kind = kText;
  } else if (single && first == 'd') {
    return false;  // dates as text: left to the full read
  } else if (!NumberIsWhole(value, whole)) {
    return false;
  }
  if (!wanted_ || kind == kNothing) return true;
  TColumnCellShapes& shapes = shapes_.Column(column);
  switch (kind) {
    case kText:
      shapes.Text = true;
      break;
    case kBoolean:
      shapes.Boolean = true;
      break;
    default:
      shapes.AddNumber(xf, whole);
      break;
  }
  return true;
}

bool TXlsxRecordLoader::SheetCellShapes(size_t sheet, int firstRow, int endRow, TSheetCellShapes& shapes) {
  // The same reading as along with the row-order scan: the kinds are told only for rows that ascend.
  TSheetCellShapesRequest request;
  request.FirstRow = firstRow;
  request.EndRow = endRow;
  SheetRowsAscending(sheet, &request);
  if (!request.Known) return false;
  shapes = std::move(request.Shapes);
  return true;
}

}  // namespace tabulix
