// The row content is examined 16 characters at a time: each position is classified from the character before
// it, itself and the one after it, into bit masks per block; only the candidates for the row's own name are
// looked at one by one. A row of a typical sheet costs a few dozen vector operations instead of one XML
// token per cell.
#include "XlsxRowSkip.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "XmlConvert.h"

namespace tabulix {

namespace {

constexpr size_t kBlock = 16;

// What may follow an element name in a tag.
bool EndsName(char c) {
  return IsXmlSpace(c) || c == '>' || c == '/';
}

struct TBlockMasks {
  uint32_t Refuse = 0;  // "<!", "<?", or an element named "f"
  uint32_t Cell = 0;    // an element named "c"
  uint32_t Name = 0;    // the last two characters of the row's name: a candidate for its end or start tag
};

// Positions i .. i + count - 1 of chars one by one. Before the first character stands the start tag's ">";
// after the last, nothing that ends a name.
TBlockMasks ScalarMasks(std::string_view chars, size_t i, size_t count, char last, char beforeLast) {
  TBlockMasks masks;
  for (size_t k = 0; k < count; ++k) {
    const size_t at = i + k;
    const char previous = at > 0 ? chars[at - 1] : '>';
    const char current = chars[at];
    const char next = at + 1 < chars.size() ? chars[at + 1] : '\0';
    const bool named = (previous == '<' || previous == ':') && EndsName(next);
    if ((current == '<' && (next == '!' || next == '?')) || (current == 'f' && named))
      masks.Refuse |= 1u << k;
    if (current == 'c' && named) masks.Cell |= 1u << k;
    if (current == last && previous == beforeLast) masks.Name |= 1u << k;
  }
  return masks;
}

#if defined(__SSE2__)
// The same for a whole block at i, which needs a character before it and one after it.
TBlockMasks VectorMasks(const char* chars, size_t i, char last, char beforeLast) {
  const auto load = [](const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  const auto is = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  const __m128i previous = load(chars + i - 1);
  const __m128i current = load(chars + i);
  const __m128i next = load(chars + i + 1);
  const __m128i endsName = _mm_or_si128(
      _mm_or_si128(_mm_or_si128(is(next, ' '), is(next, '>')), _mm_or_si128(is(next, '/'), is(next, '\t'))),
      _mm_or_si128(is(next, '\r'), is(next, '\n')));
  const __m128i named = _mm_and_si128(_mm_or_si128(is(previous, '<'), is(previous, ':')), endsName);
  const __m128i markup = _mm_and_si128(is(current, '<'), _mm_or_si128(is(next, '!'), is(next, '?')));
  TBlockMasks masks;
  masks.Refuse =
      static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(markup, _mm_and_si128(is(current, 'f'), named))));
  masks.Cell = static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(is(current, 'c'), named)));
  masks.Name =
      static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(is(current, last), is(previous, beforeLast))));
  return masks;
}
#endif

}  // namespace

size_t SkippableRowLength(std::string_view chars, std::string_view rowName, bool& hasCell) {
  hasCell = false;
  const size_t nameLength = rowName.size();
  if (nameLength < 2) return 0;
  const char last = rowName[nameLength - 1];
  const char beforeLast = rowName[nameLength - 2];
  const size_t n = chars.size();
  for (size_t i = 0; i < n; i += kBlock) {
    const size_t count = std::min(kBlock, n - i);
    TBlockMasks masks;
#if defined(__SSE2__)
    if (i >= 1 && i + kBlock + 1 <= n)
      masks = VectorMasks(chars.data(), i, last, beforeLast);
    else
#endif
      masks = ScalarMasks(chars, i, count, last, beforeLast);
    // The row's end tag or a nested row in this block, in character order.
    uint32_t before = (1u << count) - 1;  // the positions before the end tag
    size_t length = 0;
    for (uint32_t names = masks.Name; names != 0 && length == 0; names &= names - 1) {
      const size_t k = static_cast<size_t>(__builtin_ctz(names));
      const size_t at = i + k;  // the name's last character
      if (at + 1 < nameLength) continue;
      const size_t nameStart = at + 1 - nameLength;
      if (nameStart == 0 || chars.compare(nameStart, nameLength, rowName) != 0) continue;
      if (chars[nameStart - 1] == '<') return 0;  // an element of the row's name inside the row
      if (nameStart < 2 || chars[nameStart - 1] != '/' || chars[nameStart - 2] != '<') continue;
      size_t q = at + 1;
      while (q < n && IsXmlSpace(chars[q])) ++q;
      if (q == n) return 0;           // the end tag's ">" is not in chars
      if (chars[q] != '>') continue;  // a longer name
      length = q + 1;
      before = (1u << k) - 1;
    }
    if (masks.Refuse & before) return 0;
    if (masks.Cell & before) hasCell = true;
    if (length) return length;
  }
  return 0;
}

}  // namespace tabulix
