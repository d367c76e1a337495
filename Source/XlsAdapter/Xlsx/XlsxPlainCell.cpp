#include "XlsxPlainCell.h"

#include <cstring>

#include "XmlConvert.h"

namespace tabulix {

namespace {

// Characters that end a plain text or attribute value: markup, references and carriage returns (which the
// general reading turns into line feeds) send the cell to the general path; so does "_x", which may begin
// an escape.
struct TStopTable {
  bool stop[256] = {};
  constexpr TStopTable() {
    for (char c : {'<', '&', '_', '\r'}) stop[static_cast<unsigned char>(c)] = true;
  }
};
constexpr TStopTable kStops;

class TCursor {
 public:
  explicit TCursor(std::string_view chars) : p_(chars.data()), end_(chars.data() + chars.size()) {}
  // A literal: compared in one step of its known length.
  template <size_t N>
  bool Take(const char (&expected)[N]) {
    constexpr size_t length = N - 1;
    if (static_cast<size_t>(end_ - p_) < length || std::memcmp(p_, expected, length) != 0) return false;
    p_ += length;
    return true;
  }
  bool AtEnd() const { return p_ == end_; }
  char Peek() const { return *p_; }
  void SkipSpace() {
    while (p_ < end_ && IsXmlSpace(*p_)) ++p_;
  }
  void Skip() { ++p_; }
  // Plain characters up to `closing`, which is consumed; false at anything that needs the general reading.
  bool TakeUntil(char closing, std::string_view& out) {
    const char* const start = p_;
    for (; p_ < end_ && *p_ != closing; ++p_) {
      if (!kStops.stop[static_cast<unsigned char>(*p_)]) continue;
      if (*p_ != '_' || p_ + 1 == end_ || p_[1] == 'x') return false;
    }
    if (p_ == end_) return false;
    out = std::string_view(start, static_cast<size_t>(p_ - start));
    ++p_;
    return true;
  }
  const char* Position() const { return p_; }

 private:
  const char* p_;
  const char* end_;
};

}  // namespace

size_t ScanPlainCell(std::string_view chars, TPlainCell& cell) {
  TCursor at(chars);
  if (!at.Take("<c")) return 0;
  cell = TPlainCell();
  bool seenR = false, seenS = false, seenT = false;
  for (;;) {
    if (at.AtEnd()) return 0;
    const char c = at.Peek();
    if (c == '>') {
      at.Skip();
      break;
    }
    if (c == '/') {
      if (!at.Take("/>")) return 0;
      cell.IsEmpty = true;
      return static_cast<size_t>(at.Position() - chars.data());
    }
    // An attribute: white space first, then a one-letter name we know, then ="..." or ='...'.
    if (!IsXmlSpace(c)) return 0;
    at.SkipSpace();
    if (at.AtEnd()) return 0;
    std::string_view* value;
    bool* seen;
    switch (at.Peek()) {
      case 'r':
        value = &cell.Reference, seen = &seenR;
        break;
      case 's':
        value = &cell.Style, seen = &seenS;
        break;
      case 't':
        value = &cell.Type, seen = &seenT;
        break;
      default:
        if (at.Peek() == '>' || at.Peek() == '/') continue;  // white space before the tag's end
        return 0;
    }
    if (*seen) return 0;
    *seen = true;
    at.Skip();
    if (!at.Take("=")) return 0;
    if (at.AtEnd()) return 0;
    const char quote = at.Peek();
    if (quote != '"' && quote != '\'') return 0;
    at.Skip();
    if (!at.TakeUntil(quote, *value)) return 0;
  }
  if (cell.Type == "inlineStr") {
    if (!at.Take("<is><t")) return 0;
    if (!at.Take(">") && !at.Take(" xml:space=\"preserve\">")) return 0;
    if (!at.TakeUntil('<', cell.Text) || !at.Take("/t></is></c>")) return 0;
    cell.IsInlineString = true;
  } else {
    if (!at.Take("<v>") || !at.TakeUntil('<', cell.Text) || !at.Take("/v></c>")) return 0;
  }
  return static_cast<size_t>(at.Position() - chars.data());
}

}  // namespace tabulix
