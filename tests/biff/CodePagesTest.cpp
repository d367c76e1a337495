// The code-page decoders of the older binary workbooks, over every number a CODEPAGE record can hold.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "CodePages.h"

using tabulix::TCodePageDecoders;

namespace {

std::u16string Decode(TCodePageDecoders& decoders, int codePage, const std::vector<unsigned char>& bytes) {
  std::u16string out;
  decoders.Decode(codePage, bytes.data(), bytes.size(), out);
  return out;
}

std::vector<unsigned char> EveryByte() {
  std::vector<unsigned char> bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<unsigned char>(b));
  return bytes;
}

}  // namespace

// One set of decoders meets every code page number, as a hostile workbook could make it; under the
// sanitizers this also shows that each converter is closed once (a code page without a converter of its own
// used to share Windows-1252's and close it a second time).
TEST(CodePages, EveryCodePageNumberDecodesOrFallsBackToWindows1252) {
  TCodePageDecoders decoders;
  const std::vector<unsigned char> all = EveryByte();
  const std::u16string windows1252 = Decode(decoders, 1252, all);
  ASSERT_EQ(windows1252.substr(0x80, 2), u"\u20AC\uFFFD");  // 0x80 the euro sign, 0x81 undefined
  std::set<int> decodings;
  for (int codePage = 0; codePage <= 0xFFFF; ++codePage) {
    const int decoding = TCodePageDecoders::DecodingCodePage(codePage);
    decodings.insert(decoding);
    const std::u16string text = Decode(decoders, codePage, all);
    if (decoding == 1252) {
      ASSERT_EQ(text, windows1252) << codePage;
      continue;
    }
    ASSERT_FALSE(text.empty()) << codePage;
    ASSERT_LE(text.size(), all.size()) << codePage;
    if (TCodePageDecoders::KeepsAscii(codePage)) {
      for (char16_t c = 0; c < 0x80; ++c) ASSERT_EQ(text[c], c) << codePage;
    }
  }
  // Each decoding, one byte at a time: every byte of 0x80 and above gives exactly one character (U+FFFD
  // for one that does not decode alone), none is dropped.
  for (int decoding : decodings) {
    if (decoding == tabulix::kUtf16CodePage) continue;
    for (int b = 0x80; b < 0x100; ++b)
      ASSERT_EQ(Decode(decoders, decoding, {static_cast<unsigned char>(b)}).size(), 1u) << decoding << " " << b;
  }
}

TEST(CodePages, WhichDecodingEachCodePageGets) {
  struct Case {
    int codePage;
    int decoding;
  } cases[] = {
      {10000, 10000}, {10006, 10006}, {10007, 10007}, {10029, 10029}, {10079, 10079}, {10081, 10081},
      {10001, 932},   {10002, 950},   {10003, 949},   {10008, 936},   {720, 720},     {1361, 1361},
      {1200, 1200},   {0, 1252},      {37, 1252},     {10005, 1252},  {65535, 1252},  {29001, 1252},
  };
  for (const Case& c : cases) EXPECT_EQ(TCodePageDecoders::DecodingCodePage(c.codePage), c.decoding) << c.codePage;
}

TEST(CodePages, CharactersHeldBackByACombiningConverterAreKept) {
  TCodePageDecoders decoders;
  EXPECT_EQ(Decode(decoders, 1258, {0xE0}), u"\u00E0");       // à, which a combining mark could follow
  EXPECT_EQ(Decode(decoders, 1258, {0xE0, 0xEC}), u"\u00E0\u0301");  // à and a combining acute
  EXPECT_EQ(Decode(decoders, 864, {0x25, 0x41}), u"\u066AA");  // 864 has a percent sign of its own
}
