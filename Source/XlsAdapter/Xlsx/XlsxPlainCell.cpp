#include "XlsxPlainCell.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Letters and digits.
struct TNameTable {
  bool name[256] = {};
  constexpr TNameTable() {
    for (int c = 0; c < 256; ++c)
      name[c] = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  }
};
constexpr TNameTable kNameChars;

// ReadPlainDecimal, inlined where the cell scan reads values and styles. Digit by digit: the exits of these
// loops follow the lengths of a column's values, which the processor predicts well; converting eight
// digits at once measured slower.
inline const char* ReadDecimal(const char* p, const char* end, TPlainDecimal& decimal) {
  const bool negative = p < end && *p == '-';
  p += negative;
  const char* const digitsStart = p;
  uint64_t digits = 0;  // wraps past 19 digits, which are then not Valid
  while (p < end && static_cast<unsigned char>(*p - '0') < 10)
    digits = digits * 10 + static_cast<unsigned>(*p++ - '0');
  const char* const wholeEnd = p;
  if (p + 1 < end && *p == '.' && static_cast<unsigned char>(p[1] - '0') < 10) {
    ++p;
    while (p < end && static_cast<unsigned char>(*p - '0') < 10)
      digits = digits * 10 + static_cast<unsigned>(*p++ - '0');
  }
  const size_t digitCount = static_cast<size_t>(p - digitsStart) - (p != wholeEnd ? 1 : 0);
  decimal.Digits = digits;
  decimal.FractionDigits =
      static_cast<uint8_t>(p == wholeEnd ? 0 : std::min<ptrdiff_t>(p - wholeEnd - 1, 255));
  decimal.Negative = negative;
  decimal.Valid = wholeEnd > digitsStart && digitCount <= 19;
  return p;
}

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
  // Four characters: first, any character (its value in middle), then third and fourth.
  bool Take4Of(char first, char third, char fourth, char& middle) {
    if (end_ - p_ < 4 || p_[0] != first || p_[2] != third || p_[3] != fourth) return false;
    middle = p_[1];
    p_ += 4;
    return true;
  }
  bool AtEnd() const { return p_ == end_; }
  // The next four characters as one word, when four remain.
  bool Peek4(uint32_t& word) const {
    if (end_ - p_ < 4) return false;
    std::memcpy(&word, p_, 4);
    return true;
  }
  void Skip4() { p_ += 4; }
  char Peek() const { return *p_; }
  void SkipSpace() {
    while (p_ < end_ && IsXmlSpace(*p_)) ++p_;
  }
  void Skip() { ++p_; }
  // Plain characters up to `closing`, which is consumed; false at anything that needs the general reading.
  bool TakeUntil(char closing, std::string_view& out) {
    const char* const start = p_;
#if defined(__SSE2__)
    // Sixteen characters at a time while that many remain: a value's end is then found without a branch
    // that depends on its length, whose misprediction cost more than the comparisons of a plain loop.
    const __m128i close = _mm_set1_epi8(closing);
    const __m128i lt = _mm_set1_epi8('<'), amp = _mm_set1_epi8('&'), low = _mm_set1_epi8('_'),
                  cr = _mm_set1_epi8('\r');
    while (end_ - p_ >= 16) {
      const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chars, lt), _mm_cmpeq_epi8(chars, amp)),
                                         _mm_or_si128(_mm_cmpeq_epi8(chars, low), _mm_cmpeq_epi8(chars, cr)));
      // Which character came first is told by the masks, not by loading it again after the search.
      const unsigned closes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chars, close)));
      const unsigned mask = closes | static_cast<unsigned>(_mm_movemask_epi8(stops));
      if (mask == 0) {
        p_ += 16;
        continue;
      }
      const int first = std::countr_zero(mask);
      p_ += first;
      if ((closes >> first) & 1) {
        out = std::string_view(start, static_cast<size_t>(p_ - start));
        ++p_;
        return true;
      }
      if (*p_ != '_' || p_ + 1 == end_ || p_[1] == 'x') return false;
      ++p_;  // an underscore that begins no escape
    }
#endif
    for (; p_ < end_ && *p_ != closing; ++p_) {
      if (!kStops.stop[static_cast<unsigned char>(*p_)]) continue;
      if (*p_ != '_' || p_ + 1 == end_ || p_[1] == 'x') return false;
    }
    if (p_ == end_) return false;
    out = std::string_view(start, static_cast<size_t>(p_ - start));
    ++p_;
    return true;
  }
  // As TakeUntil, noting in decimal whether the characters form a plain decimal number. Such characters
  // need no check for markup, so the common values are read in one pass.
  bool TakeDecimalUntil(char closing, std::string_view& out, TPlainDecimal& decimal) {
    const char* const p = ReadDecimal(p_, end_, decimal);
    if (decimal.Valid && p < end_ && *p == closing) {
      out = std::string_view(p_, static_cast<size_t>(p - p_));
      p_ = p + 1;
      return true;
    }
    decimal.Valid = false;
    return TakeUntil(closing, out);
  }
  // As TakeUntil for a value of letters and digits, as a cell reference nearly always is: those need no
  // check for markup, and a short value is passed quicker one character at a time.
  bool TakeNameUntil(char closing, std::string_view& out) {
    const char* p = p_;
    while (p < end_ && kNameChars.name[static_cast<unsigned char>(*p)]) ++p;
    if (p < end_ && *p == closing) {
      out = std::string_view(p_, static_cast<size_t>(p - p_));
      p_ = p + 1;
      return true;
    }
    return TakeUntil(closing, out);
  }
  const char* Position() const {
    return p_;
  }

 private:
  const char* p_;
  const char* end_;
};

// Four characters as Peek4 reads them.
constexpr uint32_t Word4(const char (&chars)[5]) {
  return std::bit_cast<uint32_t>(std::array<char, 4>{chars[0], chars[1], chars[2], chars[3]});
}
constexpr uint32_t kSpaceR = Word4(" r=\""), kSpaceS = Word4(" s=\""), kSpaceT = Word4(" t=\"");

}  // namespace

const char* ReadPlainDecimal(const char* p, const char* end, TPlainDecimal& decimal) {
  return ReadDecimal(p, end, decimal);
}

size_t ScanPlainCell(std::string_view chars, TPlainCell& cell) {
  TCursor at(chars);
  if (!at.Take("<c")) return 0;
  // Field by field, each from a constant: a whole new TPlainCell built on the stack and copied, or views
  // assigned in a chain, are narrow stores read back at once by wide loads, which stall; that showed as the
  // largest cost of reading a cell.
  constexpr std::string_view kNone;
  cell.Reference = kNone;
  cell.Style = kNone;
  cell.Type = kNone;
  cell.Text = kNone;
  cell.IsEmpty = cell.IsInlineString = false;
  cell.StyleDecimal.Valid = cell.TextDecimal.Valid = false;
  unsigned seen = 0;  // bits of r, s and t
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
    // The usual forms of the three attributes, each told from the others by one comparison of four
    // characters.
    if (uint32_t word; at.Peek4(word)) {
      if (word == kSpaceR && !(seen & 1)) {
        at.Skip4();
        seen |= 1;
        if (!at.TakeNameUntil('"', cell.Reference)) return 0;
        continue;
      }
      if (word == kSpaceS && !(seen & 2)) {
        at.Skip4();
        seen |= 2;
        if (!at.TakeDecimalUntil('"', cell.Style, cell.StyleDecimal)) return 0;
        continue;
      }
      if (word == kSpaceT && !(seen & 4)) {
        at.Skip4();
        seen |= 4;
        if (!at.TakeNameUntil('"', cell.Type)) return 0;
        continue;
      }
    }
    // An attribute: white space first, then a one-letter name we know, then ="..." or ='...'.
    char name, quote;
    if (at.Take4Of(' ', '=', '"', name)) {
      quote = '"';
    } else {
      if (!IsXmlSpace(c)) return 0;
      at.SkipSpace();
      if (at.AtEnd()) return 0;
      name = at.Peek();
      if (name == '>' || name == '/') continue;  // white space before the tag's end
      at.Skip();
      if (!at.Take("=")) return 0;
      if (at.AtEnd()) return 0;
      quote = at.Peek();
      if (quote != '"' && quote != '\'') return 0;
      at.Skip();
    }
    const unsigned bit = name == 'r' ? 1u : name == 's' ? 2u : name == 't' ? 4u : 0u;
    if (bit == 0 || (seen & bit)) return 0;
    seen |= bit;
    if (bit == 2 ? !at.TakeDecimalUntil(quote, cell.Style, cell.StyleDecimal)
                 : !at.TakeUntil(quote, bit == 1 ? cell.Reference : cell.Type))
      return 0;
  }
  if (cell.Type == "inlineStr") {
    if (!at.Take("<is><t")) return 0;
    if (!at.Take(">") && !at.Take(" xml:space=\"preserve\">")) return 0;
    if (!at.TakeUntil('<', cell.Text) || !at.Take("/t></is></c>")) return 0;
    cell.IsInlineString = true;
  } else {
    if (!at.Take("<v>") || !at.TakeDecimalUntil('<', cell.Text, cell.TextDecimal) || !at.Take("/v></c>"))
      return 0;
  }
  return static_cast<size_t>(at.Position() - chars.data());
}

}  // namespace tabulix
