/*
 * Exercises the pull reader TXmlReader on documents built in memory and compares names,
 * attributes, decoded text, namespaces and exact error messages with literal expectations or with
 * a second, simpler read. Input passes through small stream wrappers that limit how much one read
 * returns, so that characters and tags arrive in fragments; the reader then moves forward from tag
 * to tag. Reading calls differ in where they leave the reader, and most tests check that position
 * as well as the result. The later tests cover the shortcuts: nested text in one step, passing
 * over buffered characters, and reading ahead with a piece scanner, each held to what tag-by-tag
 * reading gives.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Stream.h"
#include "XmlReader.h"

using namespace tabulix;

namespace {

// Hands out at most chunk bytes per read, as inflating streams may.
class TChunkedStream final : public TStream {
 public:
  TChunkedStream(std::string bytes, size_t chunk) : inner_(std::move(bytes)), chunk_(chunk) {}
  // Chunk must be at least 1, since a chunk of 0 would make every read return nothing, which looks
  // like the end of the input.
  size_t Read(void* buffer, size_t count) override { return inner_.Read(buffer, std::min(count, chunk_)); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override { return inner_.Seek(offset, origin); }
  int64_t Size() override { return inner_.Size(); }

 private:
  TMemoryStream inner_;
  size_t chunk_;
};

// Keeps the stream and its reader together. The reader is constructed from a reference to the
// stream, so stream must stay declared before xml: members are built in declaration order and
// destroyed in reverse. Construction itself can throw, because the reader already inspects the
// first bytes there; tests that expect such a failure build the TDoc inside the checked lambda.
struct TDoc {
  explicit TDoc(std::string bytes, size_t chunk = 1 << 20) : stream(std::move(bytes), chunk), xml(stream) {}
  TChunkedStream stream;
  TXmlReader xml;
};

// Passes only when f throws a std::runtime_error, or a type derived from it, whose whole message
// equals text. An exception of another kind is not caught here and fails the test through the
// framework.
template <typename F>
void ExpectError(F&& f, const std::string& text) {
  try {
    f();
    ADD_FAILURE() << "expected \"" << text << "\"";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(text, e.what());
  }
}

// Converts UTF-8 to UTF-16 code units. The input must be well-formed: continuation bytes are
// neither checked nor counted against the end of the string, so malformed samples have to be
// written as raw bytes instead.
std::u16string Utf16(const std::string& utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp;
    size_t len;
    // The lead byte gives the length of the sequence and its own payload bits. For 中, E4 B8 AD,
    // the length is 3 and cp starts as 4; the loop below appends 0x38 and 0x2D, six bits each, and
    // arrives at 0x4E2D.
    if (c < 0x80)
      cp = c, len = 1;
    else if (c < 0xE0)
      cp = c & 0x1F, len = 2;
    else if (c < 0xF0)
      cp = c & 0x0F, len = 3;
    else
      cp = c & 0x07, len = 4;
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    i += len;
    // Code points beyond the 16-bit range become a surrogate pair. For 😀, U+1F600, the remainder
    // is 0xF600: its upper ten bits are 0x3D, giving D83D, and its lower ten bits are 0x200,
    // giving DE00.
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Encode16(const std::string& utf8, bool bigEndian, bool mark) {
  std::string out;
  std::u16string units = Utf16(utf8);
  // The mark goes in as an ordinary unit before the split into bytes, so it takes the chosen byte
  // order too: FF FE for little-endian and FE FF for big-endian.
  if (mark) units.insert(units.begin(), u'\xFEFF');
  for (char16_t u : units) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

// A compact trace of everything a caller observes while walking with NextTag.
std::string Walk(TXmlReader& xml) {
  std::string trace;
  while (xml.NextTag()) {
    trace += xml.IsEndTag() ? "</" : "<";
    trace += xml.QualifiedName();
    for (const TXmlAtt& a : xml.GetAllAttributes()) {
      trace += " " + (a.Prefix.empty() ? "" : a.Prefix + ":") + a.LocalName + "=" + a.Value;
    }
    if (xml.IsEmptyElement()) trace += "/";
    trace += ">";
    // Text is read only for a start tag named t that has content. ReadElementText leaves the
    // reader on the following tag, and the NextTag of the loop will step past it, so that tag has
    // to be traced here or it would be missing. It is traced by name alone, without attributes,
    // and if it is another t its text is not read.
    if (!xml.IsEndTag() && !xml.IsEmptyElement() && xml.LocalName() == "t") {
      trace += "[" + xml.ReadElementText() + "]";
      // ReadElementText already moved past the end tag; show where it stands.
      trace += xml.IsEndTag() ? "</" : "<";
      trace += xml.QualifiedName();
      trace += ">";
    }
  }
  return trace;
}

// Mixes two-, three- and four-byte characters, a reference, a comment, a line break inside text
// and both kinds of quotes. The declaration still says UTF-8 when the sample is re-encoded as
// UTF-16, so reading it correctly means going by the bytes and not by the declared name.
const std::string kSample =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<sst xmlns=\"urn:main\" count=\"2\"><!-- note --><si><t>中文 &amp; 😀</t></si>"
    "<si><t xml:space=\"preserve\"> a\r\nb </t></si><x a=\"é\" b='q\"'/></sst>";

}  // namespace

TEST(XmlReader, EncodingsReadAlike) {
  TDoc plain(kSample);
  const std::string expected = Walk(plain.xml);
  // Pinning the plain trace to a literal keeps the comparisons below from passing when all
  // encodings are misread in the same way. The xmlns declaration does not appear among the
  // attributes, and the CR LF inside the text comes out as a single LF.
  EXPECT_EQ("<sst count=2><si><t>[中文 & 😀]</si><si><t xml:space=preserve>[ a\nb ]</si><x a=é b=q\"/></sst>",
            expected);
  struct TCase {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"UTF-8 with mark", "\xEF\xBB\xBF" + kSample},
      {"UTF-16LE with mark", Encode16(kSample, false, true)},
      {"UTF-16BE with mark", Encode16(kSample, true, true)},
      {"UTF-16LE without mark", Encode16(kSample, false, false)},
      {"UTF-16BE without mark", Encode16(kSample, true, false)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Chunks of one and three bytes split UTF-16 units, surrogate pairs and the byte order mark
    // between reads, so detecting the encoding cannot depend on the first read returning enough
    // bytes.
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{1} << 20}) {
      TDoc doc(c.bytes, chunk);
      EXPECT_EQ(expected, Walk(doc.xml));
    }
  }
}

// Empty input counts as a finished document, while one or two bytes are refused by the constructor
// itself. Three bytes are enough to start. An element still open at the end of the input is no
// error for NextTag, which just returns false.
TEST(XmlReader, EmptyAndTinyInputs) {
  TDoc empty("");
  EXPECT_TRUE(empty.xml.AtEnd());
  EXPECT_FALSE(empty.xml.NextTag());
  ExpectError([] { TDoc two("<a"); }, "Invalid XML file.");
  ExpectError([] { TDoc one("<"); }, "Invalid XML file.");
  TDoc three("<a>");
  EXPECT_TRUE(three.xml.NextTag());
  EXPECT_EQ("a", three.xml.QualifiedName());
  EXPECT_FALSE(three.xml.NextTag());
}

TEST(XmlReader, CharactersSplitAcrossInputBlocks) {
  // Multi-byte characters placed on every offset around the 33,536-byte block boundary, in text and in
  // attribute values, in UTF-8 and UTF-16 (where a surrogate pair may straddle the boundary).
  for (const std::string ch : {"中", "é", "😀"}) {
    for (size_t shift = 0; shift < 4; ++shift) {
      const std::string head =
          "<r><p>" + std::string(TXmlReader::kInputBlock - 6 - 3 + shift, ' ') + "</p><t>";
      const std::string doc = head + ch + ch + "</t><a v=\"" + ch + "\"/></r>";
      SCOPED_TRACE(shift);
      for (bool utf16 : {false, true}) {
        const std::string bytes = utf16 ? Encode16(doc, false, true) : doc;
        TDoc d(bytes, 1000);
        // The four tags passed are r, p, the end of p, and t. ASSERT is used because the checks
        // that follow make sense only on the right tag.
        ASSERT_TRUE(d.xml.NextTag());
        ASSERT_TRUE(d.xml.NextTag());
        ASSERT_TRUE(d.xml.NextTag());
        ASSERT_TRUE(d.xml.NextTag());
        ASSERT_EQ("t", d.xml.LocalName());
        EXPECT_EQ(ch + ch, d.xml.ReadElementText());
        EXPECT_EQ("a", d.xml.LocalName());
        EXPECT_EQ(ch, d.xml.GetAttribute("v"));
      }
    }
  }
}

TEST(XmlReader, MalformedUtf8BecomesReplacementCharacter) {
  // The literal is split after FF because b is a hexadecimal digit and would otherwise be taken
  // into the escape. The cut-off sequence E4 B8 yields one replacement character, and the < after
  // it must still be recognised as markup.
  TDoc d(
      "<t>a\xFF"
      "b\xE4\xB8</t>");
  ASSERT_TRUE(d.xml.NextTag());
  EXPECT_EQ("a\uFFFDb\uFFFD", d.xml.ReadElementText());
}

// Well-formed and malformed characters mixed through a text several input blocks long, so that each kind
// falls across a block's end somewhere: each malformed character becomes U+FFFD wherever it lies.
TEST(XmlReader, MalformedUtf8IsReplacedAcrossBlocks) {
  struct TUnit {
    std::string Bytes, Decoded;
  };
  // The expectations fix how many replacement characters a fault gives. Lead bytes E0, E4, ED and
  // F4 take the continuation bytes that follow along with them and yield one, even when the
  // sequence is short, overlong or out of range. C0, FF and stray continuation bytes yield one
  // each. An ordinary character after a short sequence, like the x, is kept.
  const TUnit units[] = {
      {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrstuvwxyz"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xFF", "\uFFFD"},
      {"\xE4\xB8x", "\uFFFDx"},        // cut short
      {"\xC0\xAF", "\uFFFD\uFFFD"},    // overlong, two bytes that begin nothing
      {"\xE0\x80\xAF", "\uFFFD"},      // overlong
      {"\xED\xA0\x80", "\uFFFD"},      // surrogate
      {"\xF4\x90\x80\x80", "\uFFFD"},  // beyond U+10FFFF
      {"\x80\x80", "\uFFFD\uFFFD"},    // continuations alone
  };
  std::string text, expected;
  uint32_t seed = 12345;
  while (text.size() < 4 * TXmlReader::kInputBlock) {
    // A fixed seed gives the same text on each run, and unsigned arithmetic wraps without harm.
    // The index comes from the upper half of the state because the low bits of such a generator
    // repeat after a short period.
    seed = seed * 1103515245u + 12345u;
    const TUnit& unit = units[(seed >> 16) % std::size(units)];
    text += unit.Bytes;
    expected += unit.Decoded;
  }
  for (size_t chunk : {size_t{1} << 20, size_t{4093}}) {
    TDoc d("<t>" + text + "</t>", chunk);
    ASSERT_TRUE(d.xml.NextTag());
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of over a hundred
    // thousand bytes; the chunk size is shown instead.
    EXPECT_TRUE(d.xml.ReadElementText() == expected) << chunk;
  }
}

TEST(XmlReader, TagsAndAttributes) {
  TDoc d("<row r=\"1\"><c r=\"A1\" t=\"s\"/><c r='B1'>\n<v>2</v>\t</c ></row>");
  ASSERT_TRUE(d.xml.NextTag());
  EXPECT_EQ("row", d.xml.LocalName());
  ASSERT_TRUE(d.xml.NextTag());
  // SingleCharName gives the code point of a local name that is one character long and 0 for a
  // longer one, so callers can switch on short names. The count is in characters, not bytes: é
  // takes two bytes in UTF-8 and still qualifies, while ab does not.
  EXPECT_EQ('c', d.xml.SingleCharName());
  EXPECT_TRUE(d.xml.IsEmptyElement());
  EXPECT_FALSE(d.xml.IsEndTag());
  EXPECT_EQ(2, d.xml.AttributeCount());
  EXPECT_EQ("A1", d.xml.GetAttribute("r"));
  EXPECT_EQ("s", d.xml.GetAttribute("t"));
  EXPECT_EQ("t", d.xml.Attribute(1).LocalName);
  // A missing attribute reads as an empty string, so this call cannot tell it from one that is
  // present but empty.
  EXPECT_EQ("", d.xml.GetAttribute("missing"));
  ASSERT_TRUE(d.xml.NextTag());  // no end tag reported for the empty element
  EXPECT_FALSE(d.xml.IsEndTag());
  EXPECT_EQ("B1", d.xml.GetAttribute("r"));
  ASSERT_TRUE(d.xml.NextTag());
  EXPECT_EQ('v', d.xml.SingleCharName());
  // Like ReadElementText, this leaves the reader on the tag after the element, here the end tag of
  // c, which is written with a space before its closing bracket.
  EXPECT_EQ(2, d.xml.ReadElementInt());
  EXPECT_TRUE(d.xml.IsEndTag());
  EXPECT_EQ("c", d.xml.QualifiedName());
  ASSERT_TRUE(d.xml.NextTag());
  EXPECT_TRUE(d.xml.IsEndTag());
  EXPECT_EQ("row", d.xml.QualifiedName());
  EXPECT_FALSE(d.xml.NextTag());
  EXPECT_TRUE(d.xml.AtEnd());

  TDoc names("<x:longName/><é/><ab/>");
  ASSERT_TRUE(names.xml.NextTag());
  EXPECT_EQ("x", names.xml.Prefix());
  EXPECT_EQ("longName", names.xml.LocalName());
  EXPECT_EQ(0u, static_cast<uint32_t>(names.xml.SingleCharName()));
  ASSERT_TRUE(names.xml.NextTag());
  EXPECT_EQ(U'é', names.xml.SingleCharName());
  ASSERT_TRUE(names.xml.NextTag());
  EXPECT_EQ(0u, static_cast<uint32_t>(names.xml.SingleCharName()));
}

// The reader keeps the first attributes of a tag inline and the others in an overflow area, and
// lookups have to behave alike across both. The count of 14 is a1 to a11, twelfth, r:id and the
// repeated a1; the xmlns:r declaration is not counted. As that declaration comes last, the prefix
// of r:id can be resolved only once the whole tag has been read.
TEST(XmlReader, ManyAttributesAndLateDeclarations) {
  std::string tag = "<e";
  for (int i = 1; i <= 11; ++i) tag += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  tag += " twelfth=\"12\" r:id=\"rId9\" a1=\"again\" xmlns:r=\"urn:rel\"/>";
  TDoc d(tag);
  ASSERT_TRUE(d.xml.NextTag());
  EXPECT_EQ(14, d.xml.AttributeCount());  // the overflow a1 does not replace the inline one
  EXPECT_EQ("12", d.xml.GetAttribute("twelfth"));
  EXPECT_EQ("12", d.xml.GetAttribute("twelfth", ""));
  EXPECT_EQ("rId9", d.xml.GetAttribute("id", "urn:rel"));
  EXPECT_EQ("1", d.xml.GetAttribute("a1"));  // inline attributes come first
  EXPECT_EQ("11", d.xml.GetAttribute("a11"));

  // Inline attribute whose prefix is declared later in the same tag.
  TDoc late("<sheet r:id=\"rId1\" name=\"S\" xmlns:r=\"urn:rel\"/>");
  ASSERT_TRUE(late.xml.NextTag());
  EXPECT_EQ("rId1", late.xml.GetAttribute("id", "urn:rel"));
  EXPECT_EQ("rId1", late.xml.GetAttribute("id"));
  // A declared prefix bound to another namespace is simply no match, and neither is an attribute
  // without a prefix. An undeclared prefix, by contrast, makes the lookup by namespace throw,
  // while the lookup by local name alone still works.
  EXPECT_EQ("", late.xml.GetAttribute("id", "urn:other"));
  EXPECT_EQ("", late.xml.GetAttribute("name", "urn:rel"));

  TDoc undeclared("<a p:x=\"1\"/>");
  ASSERT_TRUE(undeclared.xml.NextTag());
  EXPECT_EQ("1", undeclared.xml.GetAttribute("x"));
  ExpectError([&] { undeclared.xml.GetAttribute("x", "urn:any"); }, "Namespace not found.");

  // Twelve attributes are enough to reach the overflow area. There an undeclared prefix already
  // fails in NextTag, whereas the single inline attribute above fails only when it is asked for by
  // namespace.
  std::string overflowUndeclared = "<e";
  for (int i = 1; i <= 12; ++i) overflowUndeclared += " q:a" + std::to_string(i) + "=\"v\"";
  ExpectError(
      [&] {
        TDoc o(overflowUndeclared + "/>");
        o.xml.NextTag();
      },
      "Namespace not found.");
}

TEST(XmlReader, NamespaceScopes) {
  TDoc d(
      "<root xmlns=\"urn:d\" xmlns:a=\"urn:a1\"><a:x xmlns:a=\"urn:a2\"><a:y/></a:x><a:z/><b:w/>"
      "<inner xmlns=\"urn:inner\"/><after/></root>");
  ASSERT_TRUE(d.xml.NextTag());
  EXPECT_EQ("urn:d", d.xml.ElementNamespace());
  ASSERT_TRUE(d.xml.NextTag());
  EXPECT_EQ("urn:a2", d.xml.ElementNamespace());  // the element's own declaration
  ASSERT_TRUE(d.xml.NextTag());
  EXPECT_EQ("urn:a2", d.xml.ElementNamespace());
  EXPECT_EQ("urn:a2", d.xml.NamespaceOfPrefix("a"));
  // The default namespace urn:d is in scope here, yet the empty prefix gives an empty result; the
  // default is seen through ElementNamespace. The prefix xml is known without a declaration.
  EXPECT_EQ("", d.xml.NamespaceOfPrefix(""));
  EXPECT_EQ("xml", d.xml.NamespaceOfPrefix("xml"));
  ASSERT_TRUE(d.xml.NextTag());
  EXPECT_TRUE(d.xml.IsEndTag());
  EXPECT_EQ("urn:a2", d.xml.ElementNamespace());  // still visible on the end tag
  ASSERT_TRUE(d.xml.NextTag());
  EXPECT_EQ("urn:a1", d.xml.ElementNamespace());  // the inner declaration is gone
  ASSERT_TRUE(d.xml.NextTag());
  // NextTag accepts a tag with an undeclared prefix, and the error appears only when its namespace
  // is requested. The reader stays usable afterwards, as the following steps show.
  ExpectError([&] { d.xml.ElementNamespace(); }, "Namespace not found.");
  ASSERT_TRUE(d.xml.NextTag());
  EXPECT_EQ("urn:inner", d.xml.ElementNamespace());  // visible on its own empty tag
  ASSERT_TRUE(d.xml.NextTag());
  EXPECT_EQ("urn:d", d.xml.ElementNamespace());
}

TEST(XmlReader, ElementText) {
  // The _xHHHH_ escape is decoded only with four hexadecimal digits and a closing underscore;
  // anything else stays as written. Decoded output is not scanned again, so _x005F_ becomes an
  // underscore and the x0041_ after it remains text. Surrogate halves written as neighbouring
  // escapes or references join into one character, and a lone half becomes U+FFFD. CR LF and a
  // lone CR turn into LF, but a CR written as an escape survives.
  struct TCase {
    const char* xml;
    std::string text;
  } cases[] = {
      {"<t>a&amp;b&#x4E2D;_x000D_c</t>", "a&b\u4E2D\rc"},
      {"<t>_x00</t>", "_x00"},
      {"<t>_x00G1_</t>", "_x00G1_"},
      {"<t>_x0041</t>", "_x0041"},
      {"<t>_x005F_x0041_</t>", "_x0041_"},
      {"<t>_xD83D__xDE00_</t>", "😀"},
      {"<t>_xD83D_x</t>", "\uFFFDx"},
      {"<t>&#128512;&#x1F600;&#xd83d;&#xDE00;</t>", "😀😀😀"},
      {"<t>&lt;&gt;&quot;&apos;</t>", "<>\"'"},
      {"<t><![CDATA[<b>&amp;</b>]]></t>", "<b>&amp;</b>"},
      {"<t>x<!-- c -->y<?pi data?>z</t>", "xyz"},
      {"<t>l1\r\nl2\rl3\n</t>", "l1\nl2\nl3\n"},
      {"<t>  keep  </t>", "  keep  "},
      {"<t/>", ""},
      {"<t></t>", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.xml);
    TDoc d(std::string(c.xml) + "<next/>");
    ASSERT_TRUE(d.xml.NextTag());
    EXPECT_EQ(c.text, d.xml.ReadElementText());
    EXPECT_EQ("next", d.xml.QualifiedName());  // on the tag after the element
  }
  // Attribute values decode references and _xHHHH_ escapes as text does, but keep CR, LF and tab
  // exactly as they stand.
  TDoc attr("<a v=\"&amp;_x0041_&#65;\r\n\t\"/>");
  ASSERT_TRUE(attr.xml.NextTag());
  EXPECT_EQ("&AA\r\n\t", attr.xml.GetAttribute("v"));
}

TEST(XmlReader, Failures) {
  // The message depends on how the fault is met. Wrong syntax gives the invalid-file message, a
  // bad number in a reference quotes its digits, and a search for a terminator that runs out of
  // input reports the end of the file. Thus &amp without its semicolon reports the end, while text
  // that is merely never closed counts as invalid.
  struct TCase {
    const char* xml;
    const char* message;
  } cases[] = {
      {"<!DOCTYPE x><a/>", "Invalid XML file."},
      {"<is><t>x</t></is>", "Invalid XML file."},  // read as text: a child element
      {"<t>unterminated", "Invalid XML file."},
      {"<t>&nbsp;</t>", "Invalid XML file."},
      {"<t>&abcdefghijkl;</t>", "Invalid XML file."},
      {"<t>&#12a;</t>", "\"12a\" is not a valid integer value."},
      {"<t>&#x;</t>", "\"x\" is not a valid integer value."},
      {"<a b></a>", "Invalid XML file."},
      {"<a b=c></a>", "Invalid XML file."},
      {"<a/ >", "Invalid XML file."},
      {"<!-- a -- b --><a/>", "Invalid XML file."},
      {"<!-x--><a/>", "Invalid XML file."},
      {"<![CDAT[x]]><a/>", "Invalid XML file."},
      {"<a b=\"unterminated", "Reached the end of the xml file."},
      {"<abc", "Reached the end of the xml file."},
      {"<!-- never closed", "Reached the end of the xml file."},
      {"<t>&amp</t>", "Reached the end of the xml file."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.xml);
    ExpectError(
        [&] {
          // The reader is built inside the lambda because a fault may surface in the constructor,
          // in NextTag or in ReadElementText, depending on the case.
          TDoc d(c.xml);
          while (d.xml.NextTag()) {
            if (d.xml.LocalName() == "t" || d.xml.LocalName() == "is") d.xml.ReadElementText();
          }
        },
        c.message);
  }
}

TEST(XmlReader, TextLongerThanTheCallersLimitFails) {
  const std::string body(200000, 'x');
  // The limit applies to the decoded text in bytes and is inclusive. In the case with references,
  // 100 letters, one byte for & and three for 中 make 104 bytes, over the limit of 101. The body of
  // 200,000 bytes spans several input blocks, so the view must cover text gathered from more than
  // one of them.
  struct TCase {
    const char* what;
    std::string xml;
    size_t limit;
    bool fits;
  } cases[] = {
      {"at the limit", "<t>" + body + "</t>", body.size(), true},
      {"one byte over", "<t>" + body + "</t>", body.size() - 1, false},
      {"references expanded", "<t>" + std::string(100, 'a') + "&amp;&#x4E2D;</t>", 101, false},
      {"in a CDATA section", "<t>ab<![CDATA[" + body + "]]></t>", 1000, false},
      {"CDATA at the limit", "<t><![CDATA[" + body + "]]></t>", body.size(), true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TDoc d(c.xml);
    ASSERT_TRUE(d.xml.NextTag());
    if (c.fits) {
      EXPECT_EQ(d.xml.ReadElementTextView(c.limit).size(), body.size());
      continue;
    }
    try {
      d.xml.ReadElementTextView(c.limit);
      ADD_FAILURE() << "read";
    } catch (const EXmlTextTooLong& e) {
      EXPECT_EQ(std::string(e.what()),
                "An element's text is longer than " + std::to_string(c.limit) + " bytes.");
    }
  }
}

TEST(XmlReader, WhatOneTagMayCarryIsBounded) {
  std::string many = "<e";
  // The loop condition is <=, so this builds 10,001 attributes, one more than allowed. Repeating a
  // single name shows that duplicates count too, and the next loop shows that namespace
  // declarations are held to the same bound although AttributeCount leaves them out.
  for (size_t i = 0; i <= TXmlReader::kMaxAttributes; ++i) many += " a=\"1\"";
  std::string declarations = "<e";
  for (size_t i = 0; i <= TXmlReader::kMaxAttributes; ++i)
    declarations += " xmlns:p" + std::to_string(i) + "=\"u\"";
  const std::string bigValue(TXmlReader::kMaxAttributeBytes, 'v');
  struct TCase {
    const char* what;
    std::string xml;
    std::string message;
  } cases[] = {
      {"attributes, even of one name", many + "/>", "The element \"e\" has more than 10000 attributes."},
      {"namespace declarations", declarations + "/>", "The element \"e\" has more than 10000 attributes."},
      {"one long value", "<e a=\"" + bigValue + "x\"/>",
       "The element \"e\" holds more than 4194304 bytes of attributes."},
      {"values together",
       "<e a=\"" + bigValue.substr(0, 3 << 20) + "\" b=\"" + bigValue.substr(0, 2 << 20) + "\"/>",
       "The element \"e\" holds more than 4194304 bytes of attributes."},
      {"one long name", "<e " + bigValue + bigValue + "=\"1\"/>",
       "A name in the XML is longer than 4194304 bytes: \"" + std::string(32, 'v') + "...\"."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      TDoc d(c.xml);
      d.xml.NextTag();
      ADD_FAILURE() << "read";
    } catch (const EXmlTagTooLarge& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  std::string most = "<e";
  for (size_t i = 0; i < TXmlReader::kMaxAttributes; ++i) most += " a" + std::to_string(i) + "=\"1\"";
  TDoc d(most + " />");
  ASSERT_TRUE(d.xml.NextTag());
  EXPECT_EQ(d.xml.AttributeCount(), 10000);
  // A value of 4,194,303 bytes and its one-byte name make exactly 4,194,304, so the tag is
  // accepted at the limit whether or not the name is counted.
  TDoc big("<e a=\"" + bigValue.substr(0, (4 << 20) - 1) + "\"/>");
  ASSERT_TRUE(big.xml.NextTag());
  EXPECT_EQ(big.xml.GetAttribute("a").size(), (4u << 20) - 1);
}

TEST(XmlReader, SkipAndRawXml) {
  const std::string doc =
      "<root xmlns:r=\"urn:r\"><a x=\"1\"><a>in<b/></a><a y=\"2\"/><a/><c>&amp;</c></a ><after/>"
      "<e r:k=\"v&amp;\" xmlns:q=\"urn:q\"/><f/></root>";
  TDoc skip(doc);
  ASSERT_TRUE(skip.xml.NextTag());
  ASSERT_TRUE(skip.xml.NextTag());
  // The element contains others with the same name, one of them empty, so the matching end tag can
  // be found only by tracking depth. SkipElement finishes on the tag after the element, here
  // after.
  EXPECT_TRUE(skip.xml.SkipElement());
  EXPECT_EQ("after", skip.xml.QualifiedName());
  EXPECT_TRUE(skip.xml.SkipElement());  // empty element: nothing inside
  EXPECT_EQ("e", skip.xml.QualifiedName());

  TDoc inner(doc);
  inner.xml.NextTag();
  inner.xml.NextTag();
  // Inner XML is the raw source, with &amp; left undecoded. The next tag has to be fetched with
  // NextTag afterwards, unlike after ReadElementText or SkipElement, which already stand on it.
  EXPECT_EQ("<a>in<b/></a><a y=\"2\"/><a/><c>&amp;</c>", inner.xml.ReadInnerXml());
  ASSERT_TRUE(inner.xml.NextTag());
  EXPECT_EQ("after", inner.xml.QualifiedName());
  inner.xml.NextTag();
  // The start tag is rebuilt rather than copied: declarations come first, then attributes with
  // their values escaped again, and an empty element closes with a space before the slash. The
  // declaration of r on the root is not added, so the fragment is not self-contained.
  EXPECT_EQ("<e xmlns:q=\"urn:q\" r:k=\"v&amp;\" />", inner.xml.ReadOuterXml());
  ASSERT_TRUE(inner.xml.NextTag());
  EXPECT_EQ("f", inner.xml.QualifiedName());

  TDoc outer("<p xmlns=\"urn:p\" a=\"1\"><q>t</q></p><z/>");
  outer.xml.NextTag();
  EXPECT_EQ("<p xmlns=\"urn:p\" a=\"1\"><q>t</q></p>", outer.xml.ReadOuterXml());
  ASSERT_TRUE(outer.xml.NextTag());
  EXPECT_EQ("z", outer.xml.QualifiedName());
  EXPECT_EQ("", outer.xml.ElementNamespace());  // the skipped element's scope was closed

  // The only end tag closes the inner a, so the outer one is still open when the input runs out.
  // SkipElement treats that as an error, although NextTag would merely return false.
  ExpectError(
      [] {
        TDoc cut("<a><a></a>");
        cut.xml.NextTag();
        cut.xml.SkipElement();
      },
      "Reached the end of the xml file.");
}

TEST(XmlReader, ExpectTag) {
  TDoc d("<encryption><keyData/></encryption>");
  d.xml.NextTag();
  // ExpectTag compares the current tag's name and then moves to the next tag, so a chain of calls
  // walks down a fixed structure. A different name throws.
  d.xml.ExpectTag("encryption");
  EXPECT_EQ("keyData", d.xml.QualifiedName());
  ExpectError([&] { d.xml.ExpectTag("dataIntegrity"); }, "Invalid XML file.");
}

TEST(XmlReader, DamagedInputFailsCleanly) {
  // Random damage to a sheet-like document: the reader finishes or throws, never crashes or hangs.
  std::string doc = "<?xml version=\"1.0\"?><worksheet xmlns=\"urn:s\" xmlns:r=\"urn:r\"><sheetData>";
  for (int r = 1; r <= 60; ++r) {
    doc += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\" t=\"s\"><v>" +
           std::to_string(r) + "</v></c><c><is><t>x&amp;_x0041_</t></is></c><!-- c --><![CDATA[z]]></row>";
  }
  doc += "</sheetData></worksheet>";
  // The fixed seed makes the 3,000 damaged documents the same on each run, so a failing round can
  // be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = doc;
    const int hits = 1 + static_cast<int>(rng() % 6);
    // The literal has 19 characters and its terminating zero makes 20, so every index is valid and
    // a zero byte can come from two of them. Overwriting in place keeps the length, and one
    // position may be hit more than once.
    for (int h = 0; h < hits; ++h) bytes[rng() % bytes.size()] = "<>/=\"'&;_x!-?[] a\xC3\x00"[rng() % 20];
    try {
      TDoc d(bytes, 1 + rng() % 64);
      while (d.xml.NextTag()) {
        // End tags are passed over, so namespaces are requested for start tags only. Damage to a
        // prefix can make that request throw, which ends the round like any other std::exception.
        if (d.xml.IsEndTag()) continue;
        (void)d.xml.ElementNamespace();
        if (d.xml.LocalName() == "v" || d.xml.LocalName() == "t") {
          d.xml.ReadElementText();
        } else if (d.xml.LocalName() == "is") {
          d.xml.SkipElement();
        }
      }
    } catch (const std::exception&) {
    }
  }
}

TEST(XmlReader, NestedTextInOneStepOrNotAtAll) {
  // Either the text that reading the children one by one gives, or a refusal that leaves the reader on the
  // start tag, so that the children are then read one by one.
  struct TCase {
    const char* xml;
    std::initializer_list<std::string_view> names;
    bool taken;
    std::string text;
  } cases[] = {
      {"<c r=\"A1\" s=\"2\"><v>12.5</v></c>", {"v"}, true, "12.5"},
      {"<c><v></v></c>", {"v"}, true, ""},
      {"<x:c xmlns:x=\"urn:x\"><x:v>7</x:v></x:c>", {"v"}, true, "7"},
      {"<c t=\"inlineStr\"><is><t>a b > c</t></is></c>", {"is", "t"}, true, "a b > c"},
      {"<c><v>a&amp;b</v></c>", {"v"}, false, "a&b"},
      {"<c><v>_x0041_</v></c>", {"v"}, false, "A"},
      {"<c><v>l1\r\nl2</v></c>", {"v"}, false, "l1\nl2"},
      {"<c><v>1<!-- note --></v></c>", {"v"}, false, "1"},
      {"<c><v xml:space=\"preserve\"> 1</v></c>", {"v"}, false, " 1"},
      {"<c><v>1</v ></c>", {"v"}, false, "1"},
      {"<c><v>1</v><f>A1</f></c>", {"v"}, false, "1"},
      {"<c> <v>1</v></c>", {"v"}, false, "1"},
      {"<x:c xmlns:x=\"urn:x\"><v>1</v></x:c>", {"v"}, false, "1"},
      {"<c><w>1</w></c>", {"v"}, false, "1"},
      {"<c><is><t>1</t><r/></is></c>", {"is", "t"}, false, "1"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.xml);
    TDoc d(std::string(c.xml) + "<next/>");
    ASSERT_TRUE(d.xml.NextTag());
    // The marker value shows that a refusal leaves the output argument alone.
    std::string_view text = "untouched";
    ASSERT_EQ(c.taken, d.xml.TryReadNestedText(c.names, text));
    if (c.taken) {
      EXPECT_EQ(c.text, text);
      // Success consumes the element together with its end tag and leaves the reader between tags,
      // so one NextTag reaches what follows.
      EXPECT_FALSE(d.xml.OnTag());
      ASSERT_TRUE(d.xml.NextTag());
      EXPECT_EQ("next", d.xml.QualifiedName());
      continue;
    }
    EXPECT_EQ("untouched", text);
    // After a refusal the reader is still on the outer start tag, so one NextTag for each name
    // leads to the innermost element.
    for (size_t level = 0; level < c.names.size(); ++level) ASSERT_TRUE(d.xml.NextTag());
    EXPECT_EQ(c.text, d.xml.ReadElementText());
  }
  TDoc empty("<c/><v>1</v>");
  ASSERT_TRUE(empty.xml.NextTag());
  std::string_view text;
  EXPECT_FALSE(empty.xml.TryReadNestedText({"v"}, text));
}

TEST(XmlReader, NestedTextClosesTheElementsScope) {
  TDoc d("<r xmlns:y=\"urn:y\"><c xmlns:z=\"urn:z\"><v>1</v></c><y:e/><z:d/></r>");
  std::string_view text;
  ASSERT_TRUE(d.xml.NextTag());
  ASSERT_TRUE(d.xml.NextTag());
  // The shortcut never reports the end tag of c, so it has to close that element's scope itself.
  // Otherwise z would still resolve further down, while y from the root must remain.
  ASSERT_TRUE(d.xml.TryReadNestedText({"v"}, text));
  EXPECT_EQ("1", text);
  ASSERT_TRUE(d.xml.NextTag());
  EXPECT_EQ("urn:y", d.xml.ElementNamespace());
  ASSERT_TRUE(d.xml.NextTag());
  ExpectError([&] { d.xml.ElementNamespace(); }, "Namespace not found.");  // z ended with c
}

// Whole elements a caller found in the buffer are passed over without changing the namespace scopes; passing
// over the enclosing element's end tag too closes that element's scope.
TEST(XmlReader, SkippingBufferedElementsKeepsTheScopes) {
  const std::string cells = "<c r=\"A1\"><v>1</v></c> <c/>";
  for (const bool afterNestedText : {false, true}) {
    SCOPED_TRACE(afterNestedText);
    TDoc d("<r xmlns:y=\"urn:y\"><row xmlns:z=\"urn:z\"><c><v>0</v></c>" + cells +
           "<z:x/></row><y:e/><row xmlns:z=\"urn:z\">" + cells + "</row><z:d/></r>");
    std::string_view text;
    ASSERT_TRUE(d.xml.NextTag());
    ASSERT_TRUE(d.xml.NextTag());
    ASSERT_TRUE(d.xml.NextTag());
    // Both ways of finishing the first cell must leave the buffered characters starting right
    // behind its end tag, although the reader is between tags in one case and on the end tag in
    // the other.
    if (afterNestedText) {
      ASSERT_TRUE(d.xml.TryReadNestedText({"v"}, text));
    } else {
      ASSERT_TRUE(d.xml.NextTag());  // v
      d.xml.ReadElementText();       // the reader stands on c's end tag
    }
    ASSERT_EQ(d.xml.BufferedChars().substr(0, cells.size()), cells);
    // The length must cover whole elements, as the skipped characters are not reported as tags.
    // The check before it makes sure that exactly these cells come next.
    d.xml.SkipBufferedElements(cells.size());
    EXPECT_FALSE(d.xml.OnTag());
    ASSERT_TRUE(d.xml.NextTag());
    EXPECT_EQ(d.xml.QualifiedName(), "z:x");
    EXPECT_EQ(d.xml.ElementNamespace(), "urn:z");  // still inside the row
    ASSERT_TRUE(d.xml.NextTag());
    ASSERT_TRUE(d.xml.NextTag());
    EXPECT_EQ(d.xml.ElementNamespace(), "urn:y");
    ASSERT_TRUE(d.xml.NextTag());
    EXPECT_EQ(d.xml.QualifiedName(), "row");
    const std::string rest = cells + "</row>";
    ASSERT_EQ(d.xml.BufferedChars().substr(0, rest.size()), rest);
    // This length also takes in the row's own end tag, so the call must close the row's scope,
    // which SkipBufferedElements leaves open.
    d.xml.SkipBufferedToEndTag(rest.size());
    ASSERT_TRUE(d.xml.NextTag());
    EXPECT_EQ(d.xml.QualifiedName(), "z:d");
    ExpectError([&] { d.xml.ElementNamespace(); }, "Namespace not found.");  // z ended with the row
  }
}

TEST(XmlReader, NestedTextAcrossInputBlocks) {
  // Cells of every length fall across the ends of the character buffer at every offset; each is read in one
  // step where it lies whole in the buffer, else the general way, and none is lost or cut.
  std::string xml = "<sheetData>";
  std::vector<std::string> values;
  for (int i = 0; xml.size() < 4 * TXmlReader::kInputBlock; ++i) {
    // The running number makes each value unique, so a lost, repeated or cut cell shows up at
    // once, and the changing run of x shifts later cells against the block ends.
    values.push_back(std::string(static_cast<size_t>(i % 13), 'x') + std::to_string(i));
    xml += "<c r=\"A" + std::to_string(i + 1) + "\"><v>" + values.back() + "</v></c>";
  }
  xml += "</sheetData>";
  TDoc d(xml, 1000);
  ASSERT_TRUE(d.xml.NextTag());
  ASSERT_TRUE(d.xml.NextTag());
  size_t taken = 0;
  for (const std::string& value : values) {
    ASSERT_EQ("c", d.xml.QualifiedName());
    std::string_view text;
    // Both branches must end on the start tag of the next cell to keep the loop in step. The
    // shortcut needs one NextTag; the general way goes to v, reads its text, which stops on the
    // end tag of c, and then moves on.
    if (d.xml.TryReadNestedText({"v"}, text)) {
      ++taken;
      ASSERT_EQ(value, text);
      ASSERT_TRUE(d.xml.NextTag());
    } else {
      ASSERT_TRUE(d.xml.NextTag());
      ASSERT_EQ(value, d.xml.ReadElementText());
      ASSERT_TRUE(d.xml.IsEndTag());
      ASSERT_TRUE(d.xml.NextTag());
    }
  }
  EXPECT_TRUE(d.xml.IsEndTag());
  EXPECT_EQ("sheetData", d.xml.QualifiedName());
  // Without this a shortcut that always refused would pass, since the general way gives the same
  // values.
  EXPECT_GT(taken, values.size() / 2);
}

namespace {

// A stream that may be read on another thread, handing out at most chunk bytes per read, which fails with
// "Invalid zip file." once a read reaches failAt, as a damaged inflating stream does.
class TThreadReadableStream final : public TStream {
 public:
  TThreadReadableStream(std::string bytes, size_t chunk, size_t failAt = SIZE_MAX)
      : inner_(std::move(bytes)), chunk_(chunk), failAt_(failAt) {}
  size_t Read(void* buffer, size_t count) override {
    count = std::min(count, chunk_);
    // The check uses the number of bytes asked for, so a read that would pass failAt throws
    // without delivering the part before it. With the default of SIZE_MAX the stream does not
    // fail.
    if (static_cast<size_t>(inner_.Position()) + count > failAt_)
      throw std::runtime_error("Invalid zip file.");
    return inner_.Read(buffer, count);
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override { return inner_.Seek(offset, origin); }
  int64_t Size() override { return inner_.Size(); }
  bool ReadableOnAnotherThread() const override { return true; }

 private:
  TMemoryStream inner_;
  size_t chunk_;
  size_t failAt_;
};

// Cuts each piece `back` characters before its end (or at its last '<' when back is 0), and notes the
// characters it is given of each piece, so that the reader can be checked to stand in the piece its notes
// describe.
class TCuttingScanner final : public IXmlPieceScanner {
 public:
  struct TNotes final : TXmlPieceNotes {
    const char* Start = nullptr;
    std::string Chars;
  };
  explicit TCuttingScanner(size_t back) : back_(back) {}
  // For the eight characters <a>x</a>, back 0 gives 4, cutting before the last tag, and back 3
  // gives 5, cutting inside it. A piece no longer than back is taken whole, which is what a very
  // large back brings about.
  size_t PieceLength(std::string_view chars) const override {
    if (back_ == 0) return chars.rfind('<');
    return chars.size() > back_ ? chars.size() - back_ : chars.size();
  }
  void Scan(std::string_view chars, std::unique_ptr<TXmlPieceNotes>& notes) const override {
    // The notes object is created on the first call and filled again when it is handed back, so
    // both casts rely on its having come from this scanner. Start keeps the address of the
    // characters and Chars a copy, which lets a later check see whether the memory still holds
    // them.
    if (!notes) notes = std::make_unique<TNotes>();
    static_cast<TNotes&>(*notes).Start = chars.data();
    static_cast<TNotes&>(*notes).Chars.assign(chars);
  }

 private:
  size_t back_;
};

// The trace of Walk up to the end or the first failure, whose message ends it.
std::string WalkUntilFailure(TXmlReader& xml) {
  std::string trace;
  try {
    trace = Walk(xml);
  } catch (const std::exception& e) {
    trace += std::string("!") + e.what();
  }
  return trace;
}

std::string LongSampleDocument() {
  // Several pieces of characters read ahead, with multi-byte characters, references, comments and CDATA
  // at every offset from the ends of the pieces and input blocks.
  std::string doc = "<?xml version=\"1.0\"?><sheet xmlns=\"urn:main\" xmlns:x=\"urn:x\">";
  // The varying runs of spaces and letters and the growing numbers change the row length, so the
  // constructs drift across piece ends. The comment and the CDATA section contain a < that opens
  // no tag, so a cut before the last < may fall inside them.
  for (int i = 0; doc.size() < 1200000; ++i) {
    doc += "<row r=\"" + std::to_string(i) + "\" x:a='&lt;" + std::string(i % 5, ' ') + "'><t>中" +
           std::string(i % 7, 'y') + "&amp;😀é</t><!-- <row> --><t><![CDATA[<c>]]>" + std::to_string(i * 7) +
           "</t><e/></row>\n";
  }
  return doc + "</sheet>";
}

// Walk's trace after the first tagsBefore tags, reading ahead from there when scanner is given; checks that
// each piece's notes describe the characters the reader is in. Counts the pieces read ahead.
std::string WalkReadingAhead(TXmlReader& xml, int tagsBefore, std::unique_ptr<IXmlPieceScanner> scanner,
                             uint64_t& pieces) {
  // These tags are not traced, so both runs being compared must use the same tagsBefore.
  for (int i = 0; i < tagsBefore; ++i) EXPECT_TRUE(xml.NextTag());
  if (scanner) {
    EXPECT_TRUE(xml.StartReadAhead(std::move(scanner)));
  }
  std::string trace;
  while (xml.NextTag()) {
    trace += xml.IsEndTag() ? "</" : "<";
    trace += xml.QualifiedName();
    for (const TXmlAtt& a : xml.GetAllAttributes())
      trace += " " + (a.Prefix.empty() ? "" : a.Prefix + ":") + a.LocalName + "=" + a.Value;
    if (!xml.IsEndTag() && !xml.IsEmptyElement() && xml.LocalName() == "t")
      trace += "[" + xml.ReadElementText() + "]";
    const auto* notes = static_cast<const TCuttingScanner::TNotes*>(xml.PieceNotes());
    // Each new piece is checked once, when the reader is first seen in it. The unread characters
    // must not start before the piece, and the memory at Start must still equal the copy, so the
    // buffer may not be overwritten while the reader is using it. The number of the last piece
    // checked stays in pieces for the caller.
    if (notes && xml.PieceNumber() != pieces) {
      pieces = xml.PieceNumber();
      const std::string_view rest = xml.BufferedChars();
      EXPECT_TRUE(rest.data() >= notes->Start &&
                  std::string_view(notes->Start, notes->Chars.size()) == notes->Chars);
    }
  }
  return trace;
}

}  // namespace

TEST(XmlReader, ReadingAheadReadsTheSame) {
  const std::string doc = LongSampleDocument();
  for (const std::string mark : {"", "\xEF\xBB\xBF"}) {
    // Starting at 0 reads ahead from the first character, while starting after 5 tags must also
    // carry over what the reader has already buffered. The mark matters only at the beginning,
    // hence the skipped combination.
    for (int tagsBefore : {0, 5}) {
      if (!mark.empty() && tagsBefore != 0) continue;
      uint64_t pieces = 0;
      TThreadReadableStream plainStream(mark + doc, 1000);
      TXmlReader plain(plainStream);
      const std::string expected = WalkReadingAhead(plain, tagsBefore, nullptr, pieces);
      // Small values can cut inside a multi-byte character, a reference or a tag, 37 cuts further
      // back, and 70,000 is more than two input blocks. None of this may alter the trace.
      for (size_t back : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{37}, size_t{70000}}) {
        SCOPED_TRACE(std::to_string(back) + " " + std::to_string(tagsBefore));
        TThreadReadableStream stream(mark + doc, 4093);
        TXmlReader xml(stream);
        EXPECT_EQ(WalkReadingAhead(xml, tagsBefore, std::make_unique<TCuttingScanner>(back), pieces),
                  expected);
        EXPECT_GE(pieces, 3u);
        EXPECT_FALSE(xml.StartReadAhead(std::make_unique<TCuttingScanner>(back)));  // once only
      }
    }
  }
}

TEST(XmlReader, ReadingAheadFailsWhereReadingDoes) {
  // A failure of the input reaches the reader after the same characters, whatever it met ahead; a reader
  // given up early stops its thread.
  const std::string doc = LongSampleDocument();
  for (size_t failAt : {size_t{10}, size_t{33536 * 3 + 17}, size_t{700001}, doc.size() - 3}) {
    SCOPED_TRACE(failAt);
    TThreadReadableStream plainStream(doc, 777, failAt);
    TXmlReader plain(plainStream);
    const std::string expected = WalkUntilFailure(plain);
    // Establishes that the plain reader really stopped on the stream's own error, so the
    // comparison below is not between two complete reads.
    EXPECT_TRUE(expected.ends_with("!Invalid zip file."));
    TThreadReadableStream stream(doc, 777, failAt);
    TXmlReader xml(stream);
    ASSERT_TRUE(xml.StartReadAhead(std::make_unique<TCuttingScanner>(5)));
    EXPECT_EQ(WalkUntilFailure(xml), expected);
  }
  TThreadReadableStream stream(doc, 100);
  auto xml = std::make_unique<TXmlReader>(stream);
  ASSERT_TRUE(xml->StartReadAhead(std::make_unique<TCuttingScanner>(5)));
  ASSERT_TRUE(xml->NextTag());
  // Destroys the reader with nearly all of the document unread. The call has to return, and the
  // stream must outlive it because the reading thread may still be using it until then.
  xml.reset();
  // Only UTF-8 input from a stream that allows it is read ahead.
  TChunkedStream unsafe(doc, 100);
  // TChunkedStream does not override ReadableOnAnotherThread, so the reader declines. The UTF-16
  // stream below does permit it, which leaves the encoding as the reason for that refusal.
  EXPECT_FALSE(TXmlReader(unsafe).StartReadAhead(std::make_unique<TCuttingScanner>(5)));
  TThreadReadableStream utf16(Encode16(doc.substr(0, 5000), false, true), 100);
  EXPECT_FALSE(TXmlReader(utf16).StartReadAhead(std::make_unique<TCuttingScanner>(5)));
}
