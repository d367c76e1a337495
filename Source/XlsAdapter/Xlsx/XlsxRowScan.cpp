// The row-order scan of a sheet part: the inflated XML is searched for row start tags and their "r"
// attributes with memmem, without an XML reader and without looking at any cell. Array formulas and data
// tables spanning rows also answer "not ascending": their cells on later rows are handed on with their first
// cell.
#include <cstring>
#include <vector>

#include "Exceptions.h"
#include "PackageReader.h"
#include "XlsxRecordLoader.h"
#include "XmlConvert.h"

namespace tabulix {

namespace {

constexpr size_t kChunk = size_t{1} << 20;
// A tag that a match starts must end within this many bytes; longer ones make the answer "not ascending".
constexpr size_t kTagReach = 8192;
constexpr size_t kHistory = 128;  // bytes kept before the scan position for a match's namespace prefix

bool IsXmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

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
  explicit TRowScan(TStream& stream) : stream_(stream), buffer_(kChunk + kTagReach + kHistory) {}

  bool Ascending() {
    size_t filled = 0;
    size_t position = 0;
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
      if (!ScanRows(begin, begin + position, limit, end)) return false;
      if (!ScanRangeFormulas(begin, begin + position, limit, end, "array")) return false;
      if (!ScanRangeFormulas(begin, begin + position, limit, end, "dataTable")) return false;
      if (ended) return true;
      const size_t keepFrom = static_cast<size_t>(limit - begin) - kHistory;
      std::memmove(buffer_.data(), buffer_.data() + keepFrom, filled - keepFrom);
      filled -= keepFrom;
      position = kHistory;
    }
  }

 private:
  bool ScanRows(const char* begin, const char* from, const char* limit, const char* end) {
    for (const char* p = from; p < limit;) {
      const void* found = memmem(p, static_cast<size_t>(end - p), "row", 3);
      if (!found) break;
      const char* match = static_cast<const char*>(found);
      if (match >= limit) break;
      p = match + 3;
      if (p >= end || !(IsXmlSpace(*p) || *p == '>' || *p == '/') || !StartsElement(begin, match)) continue;
      const void* close = std::memchr(p, '>', static_cast<size_t>(end - p));
      if (!close) return false;  // a tag longer than the scan can see
      std::string_view text;
      int64_t row = lastRow_ + 1;
      if (FindAttribute(p, static_cast<const char*>(close), "r", text) && !ParseRowNumber(text, row))
        return false;
      if (row < lastRow_) return false;
      lastRow_ = row;
    }
    return true;
  }

  // A formula of kind `kind` whose range ("ref") covers more than one row.
  bool ScanRangeFormulas(const char* begin, const char* from, const char* limit, const char* end,
                         std::string_view kind) {
    for (const char* p = from; p < limit;) {
      const void* found = memmem(p, static_cast<size_t>(end - p), kind.data(), kind.size());
      if (!found) break;
      const char* match = static_cast<const char*>(found);
      if (match >= limit) break;
      p = match + kind.size();
      // t="array" inside a tag: find the tag's start and end.
      if (match - begin < 4 || (match[-1] != '"' && match[-1] != '\'') || match[-2] != '=' ||
          match[-3] != 't')
        continue;
      const char* tagStart = match;
      while (tagStart > begin && *tagStart != '<' && *tagStart != '>') --tagStart;
      if (*tagStart != '<') continue;
      const void* close = std::memchr(p, '>', static_cast<size_t>(end - p));
      if (!close) return false;
      std::string_view ref;
      const char* attributes = tagStart + 1;
      while (attributes < match && !IsXmlSpace(*attributes)) ++attributes;  // past the element name
      if (!FindAttribute(attributes, static_cast<const char*>(close), "ref", ref)) continue;
      const size_t colon = ref.find(':');
      if (colon != std::string_view::npos &&
          RowOfReference(ref.substr(0, colon)) != RowOfReference(ref.substr(colon + 1)))
        return false;
    }
    return true;
  }

  TStream& stream_;
  std::vector<char> buffer_;
  int64_t lastRow_ = 0;
};

}  // namespace

bool TXlsxRecordLoader::SheetRowsAscending(size_t sheet) {
  if (sheet >= globals_.BoundSheets.size()) throw XlsError(xlserr::kFileInvalid);
  const std::string_view id = TrimXmlSpace(globals_.BoundSheets[sheet].RelationshipId);
  if (id.empty()) return true;
  TPackageReader& package = reader_.Package();
  const std::string& workbookPart = reader_.WorkbookPartName();
  const TRelationship& relationship = package.GetRelationshipById(workbookPart, id);
  std::unique_ptr<TPackagePartReader> part =
      package.GetPart(TPackageReader::ResolveTarget(workbookPart, relationship.Target));
  if (!part) return true;  // reading the sheet reports the missing part
  return TRowScan(*part->Stream).Ascending();
}

}  // namespace tabulix
