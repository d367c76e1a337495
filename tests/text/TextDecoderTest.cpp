#include <gtest/gtest.h>

#include <string>

#include "Exceptions.h"
#include "Stream.h"
#include "TextDecoder.h"
#include "TextErrors.h"

using namespace tabulix;

namespace {

struct TDecoded {
  std::string Text;
  bool Invalid = false;
};

TDecoded Decode(const std::string& bytes, const std::string& encoding = "") {
  TMemoryStream stream(bytes.data(), bytes.size());
  TTextDecoder decoder(stream, encoding);
  TDecoded decoded;
  std::string piece;
  for (;;) {
    const TTextDecoder::TStep step = decoder.Next(piece);
    decoded.Text += piece;
    if (step == TTextDecoder::TStep::Text) continue;
    decoded.Invalid = step == TTextDecoder::TStep::Invalid;
    return decoded;
  }
}

std::string Utf16(const std::u16string& text, bool little) {
  std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
  for (char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    bytes += little ? low : high;
    bytes += little ? high : low;
  }
  return bytes;
}

}  // namespace

TEST(TextDecoder, ByteOrderMarksAndEncodings) {
  const std::u16string sample = u"a;\u00E4\u20AC\U0001F600\n";
  const std::string utf8 = "a;\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\n";
  const struct {
    const char* Name;
    std::string Bytes;
    std::string Encoding;
    std::string Text;
  } cases[] = {
      {"UTF-8", utf8, "", utf8},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + utf8, "", utf8},
      {"UTF-16LE", Utf16(sample, true), "", utf8},
      {"UTF-16BE", Utf16(sample, false), "", utf8},
      {"a mark wins over the encoding given", Utf16(sample, true), "WINDOWS-1252", utf8},
      {"Latin-1", "n\xE4me\n", "ISO-8859-1", "n\xC3\xA4me\n"},
      {"Windows-1252", "\x80 \x9C\n", "WINDOWS-1252", "\xE2\x82\xAC \xC5\x93\n"},
      {"utf8 spelled otherwise", "\xC3\xA4", "utf8", "\xC3\xA4"},
      {"empty", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TDecoded decoded = Decode(c.Bytes, c.Encoding);
    EXPECT_FALSE(decoded.Invalid);
    EXPECT_EQ(decoded.Text, c.Text);
  }
}

TEST(TextDecoder, InvalidBytesEndTheTextAfterWhatCameBefore) {
  const struct {
    const char* Name;
    std::string Bytes;
    std::string Encoding;
    std::string Before;
  } cases[] = {
      {"stray continuation byte", "ab\x80z", "", "ab"},
      {"overlong form", "a\xC0\x80", "", "a"},
      {"surrogate in UTF-8", "a\xED\xA0\x80", "", "a"},
      {"past U+10FFFF", "a\xF4\x90\x80\x80", "", "a"},
      {"character cut by the end", "ab\xE2\x82", "", "ab"},
      {"lone low surrogate", Utf16(u"x", true) + std::string("\x00\xDC", 2), "", "x"},
      {"high surrogate without its pair", Utf16(u"x", false) + std::string("\xD8\x00\x00\x41", 4), "", "x"},
      {"odd byte at the end", Utf16(u"x", true) + "y", "", "x"},
      {"byte the encoding has not", "ok\xFF", "ASCII", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TDecoded decoded = Decode(c.Bytes, c.Encoding);
    EXPECT_TRUE(decoded.Invalid);
    EXPECT_EQ(decoded.Text, c.Before);
  }
}

// Characters cut by the end of a piece read from the file are completed from the next one.
TEST(TextDecoder, CharactersAcrossReadPieces) {
  for (size_t shift = 0; shift < 4; ++shift) {
    SCOPED_TRACE(shift);
    std::string utf8(TTextDecoder::kChunkBytes - 2 + shift, 'a');
    for (int i = 0; i < 8; ++i) utf8 += "\xF0\x9F\x98\x80";
    EXPECT_EQ(Decode(utf8).Text, utf8);
    EXPECT_EQ(Decode(utf8, "UTF-8").Text, utf8);
    std::string latin(TTextDecoder::kChunkBytes - 1 + shift, 'b');
    latin += "\xE4\xE4";
    EXPECT_EQ(Decode(latin, "ISO-8859-1").Text.size(), latin.size() + 2);
    std::u16string wide(TTextDecoder::kChunkBytes / 2 - 2 + shift, u'c');
    wide += u"\U0001F600\U0001F600";
    const TDecoded decoded = Decode(Utf16(wide, true));
    EXPECT_FALSE(decoded.Invalid);
    EXPECT_EQ(decoded.Text.size(), wide.size() - 4 + 8);
  }
}

TEST(TextDecoder, UnknownEncodingFails) {
  const std::string bytes = "a,b\n";
  TMemoryStream stream(bytes.data(), bytes.size());
  try {
    TTextDecoder decoder(stream, "NO-SUCH-ENCODING");
    ADD_FAILURE();
  } catch (const ETabulixException& e) {
    EXPECT_EQ(e.ErrorCode(), texterr::kUnknownEncoding);
    EXPECT_STREQ(e.what(), "The text encoding \"NO-SUCH-ENCODING\" is not known.");
  }
}
