// The code-page decoders of the older binary workbooks. Input: chunks of two bytes of code page, one byte of
// length and that many bytes of text, all decoded by one set of decoders (as one workbook's records are), each
// also as a BIFF8 string. A decoding never gives more UTF-16 units than bytes, and text that is plain ASCII
// in its code page is kept as it is.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "CodePages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tabulix::TCodePageDecoders decoders;
  std::u16string text, scratch;
  std::vector<unsigned char> record;
  for (size_t at = 0; at + 3 <= size;) {
    const int codePage = data[at] | data[at + 1] << 8;
    const size_t count = std::min<size_t>(data[at + 2], size - at - 3);
    const unsigned char* bytes = data + at + 3;
    at += 3 + count;
    decoders.Decode(codePage, bytes, count, text);
    if (text.size() > count) std::abort();
    if (tabulix::TCodePageDecoders::KeepsAscii(codePage) &&
        std::all_of(bytes, bytes + count, [](unsigned char c) { return c < 0x80; }) &&
        !std::equal(text.begin(), text.end(), bytes, bytes + count))
      std::abort();
    record.clear();
    tabulix::AppendBiff8String(decoders, codePage, bytes, count, 1 + (count & 1), record, scratch);
  }
  return 0;
}
