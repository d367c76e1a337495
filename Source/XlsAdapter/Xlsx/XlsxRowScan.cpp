// The row-order scan of a sheet part: the inflated XML is searched for row start tags and their "r"
// attributes, without an XML reader and without looking at any cell. Array formulas and data tables spanning
// rows also answer "not ascending": their cells on later rows are handed on with their first cell. One pass
// over each chunk finds the candidates of all three words 16 characters at a time, by a pair of characters
// each word holds ("ow", "ay", "aT"); each candidate is then checked in place. Asked for, the cells' value
// kinds are scanned from the same pieces of the inflated part (TCellShapeScan); the sheet data it takes
// unit by unit is not searched again, its row numbers come from it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Exceptions.h"
#include "PackageReader.h"
#include "XlsxCellShapeScan.h"
#include "XlsxRecordLoader.h"
#include "XmlConvert.h"

namespace tabulix {

namespace {

constexpr size_t kChunk = size_t{1} << 20;
// A tag that a match starts must end within this many bytes; longer ones make the answer "not ascending".
constexpr size_t kTagReach = 8192;
constexpr size_t kHistory = 128;  // bytes kept before the scan position for a match's namespace prefix

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

// Whether the name at p (within [begin, p)) is an element's start: "<" or "<prefix:" right before it.
bool StartsElement(const char* begin, const char* p) {
  if (p == begin) return false;
  if (p[-1] == '<') return true;
  if (p[-1] != ':') return false;
  const char* q = p - 1;
  while (q > begin && IsNameChar(q[-1])) --q;
  return q < p - 1 && q > begin && q[-1] == '<';
}

// The value of attribute `name` in a start tag [p, end) after the element name; false when absent.
bool FindAttribute(const char* p, const char* end, std::string_view name, std::string_view& value) {
  while (p < end) {
    while (p < end && IsXmlSpace(*p)) ++p;
    if (p >= end || *p == '>' || *p == '/') return false;
    const char* nameStart = p;
    while (p < end && *p != '=' && !IsXmlSpace(*p) && *p != '>') ++p;
    const std::string_view attribute(nameStart, static_cast<size_t>(p - nameStart));
    while (p < end && IsXmlSpace(*p)) ++p;
    if (p >= end || *p != '=') return false;
    ++p;
    while (p < end && IsXmlSpace(*p)) ++p;
    if (p >= end || (*p != '"' && *p != '\'')) return false;
    const char quote = *p++;
    const char* valueStart = p;
    while (p < end && *p != quote) ++p;
    if (p >= end) return false;
    if (attribute == name) {
      value = std::string_view(valueStart, static_cast<size_t>(p - valueStart));
      return true;
    }
    ++p;
  }
  return false;
}

bool ParseRowNumber(std::string_view text, int64_t& row) {
  text = TrimXmlSpace(text);
  if (text.empty() || text.size() > 10) return false;
  row = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    row = row * 10 + (c - '0');
  }
  return true;
}

// The row number of a reference such as "$B$12".
int64_t RowOfReference(std::string_view reference) {
  size_t i = 0;
  while (i < reference.size() && (reference[i] < '0' || reference[i] > '9')) ++i;
  int64_t row = 0;
  return ParseRowNumber(reference.substr(i), row) ? row : -1;
}

class TRowScan {
 public:
  // shapes: also scans the cells' value kinds from the same pieces.
  TRowScan(TStream& stream, TCellShapeScan* shapes)
      : stream_(stream), shapes_(shapes), buffer_(kChunk + kTagReach + kHistory) {}

  bool Ascending() {
    size_t filled = 0;
    size_t position = 0;
    size_t shapesAt = 0;    // where the shape scan goes on
    uint64_t bufferAt = 0;  // the part's offset of the buffer's first byte
    // The sheet data's units the shape scan has taken, [takenFrom, takenTo) as offsets in the part: their
    // row numbers are known from it, so the search skips them when every match before them has been handled
    // and no row met.
    enum class TTaken : uint8_t { None, Ahead, Skipped, Searched } taken = TTaken::None;
    uint64_t takenFrom = 0, takenTo = 0;
    bool ended = false;
    for (;;) {
      while (!ended && filled < buffer_.size()) {
        const size_t got = stream_.Read(buffer_.data() + filled, buffer_.size() - filled);
        if (got == 0) ended = true;
        filled += got;
      }
      const char* begin = buffer_.data();
      const char* end = begin + filled;
      // Matches starting before the limit have their whole tag in the buffer.
      const char* limit = ended ? end : end - kTagReach;
      const char* from = begin + position;
      if (shapes_ && shapes_->Running()) {
        const char* at = shapes_->Feed(begin + shapesAt, end, ended);
        if (const char* start = shapes_->DataStart()) {
          takenFrom = bufferAt + static_cast<size_t>(start - begin);
          // A start tag so long that the search went past its end first: nothing is skipped.
          taken = start < from ? TTaken::Searched : TTaken::Ahead;
        }
        if (taken != TTaken::None) takenTo = bufferAt + static_cast<size_t>(at - begin);
        shapesAt = static_cast<size_t>(at - begin);
        // A unit as long as the buffer: the shape scan cannot hold it.
        if (shapes_->Running() && shapesAt == 0 && filled == buffer_.size()) shapes_->GiveUp();
      }
      if (taken == TTaken::Ahead && takenFrom <= bufferAt + static_cast<size_t>(limit - begin)) {
        const char* start = begin + (takenFrom - bufferAt);
        if (!ScanChunk(begin, from, start, end)) return false;
        from = start;
        taken = lastRow_ == 0 ? TTaken::Skipped : TTaken::Searched;
      }
      if (taken == TTaken::Skipped && takenTo > bufferAt + static_cast<size_t>(from - begin)) {
        from = begin + std::min<uint64_t>(takenTo - bufferAt, filled);
        lastRow_ = shapes_->LastRow();
      }
      if (from < limit && !ScanChunk(begin, from, limit, end)) return false;
      if (ended) return true;
      size_t keepFrom = static_cast<size_t>(limit - begin) - kHistory;
      if (shapes_ && shapes_->Running()) keepFrom = std::min(keepFrom, shapesAt);
      std::memmove(buffer_.data(), buffer_.data() + keepFrom, filled - keepFrom);
      filled -= keepFrom;
      bufferAt += keepFrom;
      position = static_cast<size_t>(std::max(from, limit) - begin) - keepFrom;
      shapesAt -= std::min(shapesAt, keepFrom);
    }
  }

 private:
  // The words a match starts with, and where in each the pair of characters the search looks for ends.
  static constexpr std::string_view kRow = "row", kArray = "array", kDataTable = "dataTable";
  static constexpr size_t kRowPair = 2, kArrayPair = 4, kDataTablePair = 4;

  // Handles the matches that start in [from, limit) and lie in [begin, end), in the order they stand.
  bool ScanChunk(const char* begin, const char* from, const char* limit, const char* end) {
    // The pair of a match starting before limit ends before limit + 4; it needs the character before it.
    const char* first = std::max(from, begin + 1);
    const char* last = std::min(limit + kArrayPair, end);
    for (const char* block = first; block < last; block += 16) {
      const size_t count = std::min<size_t>(16, static_cast<size_t>(last - block));
      uint32_t candidates = 0;
#if defined(__SSE2__)
      if (count == 16) {
        const auto load = [](const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
        const auto is = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
        const __m128i previous = load(block - 1);
        const __m128i current = load(block);
        const __m128i afterA =
            _mm_and_si128(is(previous, 'a'), _mm_or_si128(is(current, 'y'), is(current, 'T')));
        const __m128i afterO = _mm_and_si128(is(previous, 'o'), is(current, 'w'));
        candidates = static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(afterA, afterO)));
      } else
#endif
        for (size_t k = 0; k < count; ++k) {
          const char* at = block + k;  // at[-1] is readable: block > begin
          const char previous = at[-1], current = at[0];
          if ((previous == 'o' && current == 'w') || (previous == 'a' && (current == 'y' || current == 'T')))
            candidates |= 1u << k;
        }
      for (; candidates != 0; candidates &= candidates - 1) {
        const char* pair = block + __builtin_ctz(candidates);
        if (!HandleCandidate(begin, from, limit, end, pair)) return false;
      }
    }
    return true;
  }

  bool HandleCandidate(const char* begin, const char* from, const char* limit, const char* end,
                       const char* pair) {
    std::string_view word;
    size_t offset = 0;
    switch (*pair) {
      case 'w':
        word = kRow, offset = kRowPair;
        break;
      case 'y':
        word = kArray, offset = kArrayPair;
        break;
      default:
        word = kDataTable, offset = kDataTablePair;
        break;
    }
    if (static_cast<size_t>(pair - begin) < offset) return true;
    const char* match = pair - offset;
    if (match < from || match >= limit || static_cast<size_t>(end - match) < word.size() ||
        std::memcmp(match, word.data(), word.size()) != 0)
      return true;
    return word == kRow ? HandleRow(begin, match, end) : HandleRangeFormula(begin, match, end, word);
  }

  // "row" at match: a row start tag's number must not go down.
  bool HandleRow(const char* begin, const char* match, const char* end) {
    const char* p = match + 3;
    if (p >= end || !(IsXmlSpace(*p) || *p == '>' || *p == '/') || !StartsElement(begin, match)) return true;
    const void* close = std::memchr(p, '>', static_cast<size_t>(end - p));
    if (!close) return false;  // a tag longer than the scan can see
    std::string_view text;
    int64_t row = lastRow_ + 1;
    if (FindAttribute(p, static_cast<const char*>(close), "r", text) && !ParseRowNumber(text, row))
      return false;
    if (row < lastRow_) return false;
    lastRow_ = row;
    return true;
  }

  // `kind` at match: false for a formula of that kind whose range ("ref") covers more than one row.
  bool HandleRangeFormula(const char* begin, const char* match, const char* end, std::string_view kind) {
    const char* p = match + kind.size();
    // t="array" inside a tag: find the tag's start and end.
    if (match - begin < 4 || (match[-1] != '"' && match[-1] != '\'') || match[-2] != '=' || match[-3] != 't')
      return true;
    const char* tagStart = match;
    while (tagStart > begin && *tagStart != '<' && *tagStart != '>') --tagStart;
    if (*tagStart != '<') return true;
    const void* close = std::memchr(p, '>', static_cast<size_t>(end - p));
    if (!close) return false;
    std::string_view ref;
    const char* attributes = tagStart + 1;
    while (attributes < match && !IsXmlSpace(*attributes)) ++attributes;  // past the element name
    if (!FindAttribute(attributes, static_cast<const char*>(close), "ref", ref)) return true;
    const size_t colon = ref.find(':');
    return colon == std::string_view::npos ||
           RowOfReference(ref.substr(0, colon)) == RowOfReference(ref.substr(colon + 1));
  }

  TStream& stream_;
  TCellShapeScan* shapes_;
  std::vector<char> buffer_;
  int64_t lastRow_ = 0;
};

}  // namespace

bool TXlsxRecordLoader::SheetRowsAscending(size_t sheet, TSheetCellShapesRequest* shapes) {
  if (sheet >= globals_.BoundSheets.size()) throw XlsError(xlserr::kFileInvalid);
  const std::string_view id = TrimXmlSpace(globals_.BoundSheets[sheet].RelationshipId);
  if (id.empty()) return true;
  TPackageReader& package = reader_.Package();
  const std::string& workbookPart = reader_.WorkbookPartName();
  const TRelationship& relationship = package.GetRelationshipById(workbookPart, id);
  std::unique_ptr<TPackagePartReader> part =
      package.GetPart(TPackageReader::ResolveTarget(workbookPart, relationship.Target));
  if (!part) return true;  // reading the sheet reports the missing part
  // A part that cannot be read to its end (damaged deflate data, a wrong CRC-32) cannot be told: reading its
  // cells, which comes next, reports the damage where it lies.
  try {
    if (!shapes) return TRowScan(*part->Stream, nullptr).Ascending();
    shapes->Known = false;
    TCellShapeScan shapeScan(shapes->Shapes, {shapes->FirstRow, shapes->EndRow}, globals_.SST.LoadedCount());
    const bool ascending = TRowScan(*part->Stream, &shapeScan).Ascending();
    shapes->Known = ascending && shapeScan.Finished();
    return ascending;
  } catch (const std::runtime_error&) {
    if (shapes) shapes->Known = false;
    return false;
  }
}

}  // namespace tabulix
