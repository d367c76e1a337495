/*
 * Runs the package reader over workbooks packed in memory, files saved by real programs and an
 * optional corpus directory. Most cases follow one path: a stream and options go into a reader, a
 * part is opened, tags are walked one at a time, and names, attributes or errors are compared. The
 * reader keeps a current tag and a stack of open parts, so the order of calls within a test
 * matters: many steps also move to the next tag. Streams are declared before the readers that use
 * them and so outlive them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "Exceptions.h"
#include "OpenXmlReader.h"
#include "PackageTestSupport.h"

using namespace tabulix;
using namespace pkgtest;

namespace {

std::string Fixture(const std::string& name) {
  return std::string(FIXTURE_DIR) + "/" + name;
}

// The whole message must match, and any class derived from std::runtime_error is accepted. An
// exception of another kind passes through and fails the calling test.
template <typename F>
void ExpectError(F&& f, const std::string& text) {
  try {
    f();
    ADD_FAILURE() << "expected \"" << text << "\"";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(text, e.what());
  }
}

// The counterpart for errors told apart by number: class and code are checked, and the message is
// printed only on a mismatch.
template <typename F>
void ExpectXlsError(F&& f, int code) {
  try {
    f();
    ADD_FAILURE() << "expected error " << code;
  } catch (const ETabulixXlsAdapterException& e) {
    EXPECT_EQ(code, e.ErrorCode()) << e.what();
  }
}

// The name is not opened, since the content comes from the stream. It serves messages, as the test
// with C:/data/book.xlsx shows.
TOpenXmlOpenOptions Options(const std::string& fileName = "book.xlsx") {
  TOpenXmlOpenOptions options;
  options.FileName = fileName;
  return options;
}

// Reference MurmurHash3_x86_32 over bytes, written straight from the algorithm's description.
uint32_t Murmur3Reference(const std::string& bytes, uint32_t seed) {
  const auto rotl = [](uint32_t x, int r) { return (x << r) | (x >> (32 - r)); };
  const uint32_t c1 = 0xcc9e2d51, c2 = 0x1b873593;
  uint32_t h = seed;
  const size_t blocks = bytes.size() / 4;
  for (size_t i = 0; i < blocks; ++i) {
    uint32_t k = 0;
    // Going from byte 3 down to byte 0 builds a little-endian word whatever the byte order of the
    // machine. The cast matters for bytes from 0x80 up, which would be sign-extended where char is
    // signed.
    for (int b = 3; b >= 0; --b) k = (k << 8) | static_cast<unsigned char>(bytes[i * 4 + b]);
    k *= c1;
    k = rotl(k, 15);
    k *= c2;
    h ^= k;
    h = rotl(h, 13);
    h = h * 5 + 0xe6546b64;
  }
  uint32_t k = 0;
  const size_t tail = blocks * 4;
  // The one to three bytes left over are gathered by falling through the cases, and the mixing
  // step stands in the last one so that it runs once. With no bytes left the hash is not touched.
  switch (bytes.size() & 3) {
    case 3:
      k ^= static_cast<unsigned char>(bytes[tail + 2]) << 16;
      [[fallthrough]];
    case 2:
      k ^= static_cast<unsigned char>(bytes[tail + 1]) << 8;
      [[fallthrough]];
    case 1:
      k ^= static_cast<unsigned char>(bytes[tail]);
      k *= c1;
      k = rotl(k, 15);
      k *= c2;
      h ^= k;
  }
  // Adding the length separates inputs that differ just in trailing zero bytes; the shifts and
  // multiplications after it spread each bit over the whole result.
  h ^= static_cast<uint32_t>(bytes.size());
  h ^= h >> 16;
  h *= 0x85ebca6b;
  h ^= h >> 13;
  h *= 0xc2b2ae35;
  h ^= h >> 16;
  return h;
}

}  // namespace

// Sheets are written as name/relationship id/state. A cell holding a shared string shows its
// index, so A1=0 in the first file means the string Name. The openpyxl file has no shared strings,
// and its text cells carry the text itself after an apostrophe.
TEST(OpenXmlReader, PackagesOfRealWriters) {
  struct TCase {
    const char* file;
    std::vector<std::string> sheets;
    std::vector<std::string> strings;
    std::vector<std::string> firstSheetCells;
  } cases[] = {
      {"xlsxwriter.xlsx",
       {"Data/rId1/", "Hidden/rId2/hidden"},
       {"Name", "Value", "a & b <c>", "中文", "  padded  ", "line1\r\nline2", "hidden"},
       {"A1=0", "B1=1", "A2=2", "B2=1.5", "A3=3", "B3=-42", "A4=4", "B4=1", "A5=5", "B5=3"}},
      {"openpyxl.xlsx", {"Sheet One/rId1/visible"}, {}, {"A1='text", "B1=10", "C1=2.5", "A2='more", "B2=-1"}},
      {"libreoffice.xlsx",
       {"libreoffice/rId2/visible"},
       {"Name", "Amount", "Note", "Alpha", "x & y", "Beta", "中文"},
       {"A1=0", "B1=1", "C1=2", "A2=3", "B2=1.5", "C2=4", "A3=5", "B3=-2", "C3=6"}},
      {"sheetjs.xlsx",
       {"First/rId1/", "Second/rId2/"},
       {"Name", "Value", "one", "two", "flag", "second sheet"},
       {"A1=0", "B1=1", "A2=2", "B2=1", "A3=3", "B3=2.25", "A4=4", "B4=1"}},
      {"strict.xlsx",
       {"Data/rId1/", "Hidden/rId2/hidden"},
       {"Name", "Value", "a & b <c>", "中文", "  padded  ", "line1\r\nline2", "hidden"},
       {"A1=0", "B1=1", "A2=2", "B2=1.5", "A3=3", "B3=-42", "A4=4", "B4=1", "A5=5", "B5=3"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.file);
    TFileStream file(Fixture(c.file));
    TOpenXmlReader reader(file, Options(c.file));
    // Only strict.xlsx uses the strict namespaces. Its expected lists equal those of
    // xlsxwriter.xlsx, so the two dialects have to read alike.
    EXPECT_EQ(std::string(c.file) == "strict.xlsx", reader.IsStrict());
    EXPECT_EQ("/xl/workbook.xml", reader.WorkbookPartName());
    std::vector<std::string> sheets;
    const auto list = ReadSheetList(reader);
    for (const TSheetEntry& s : list) sheets.push_back(s.Name + "/" + s.Id + "/" + s.State);
    EXPECT_EQ(c.sheets, sheets);
    EXPECT_EQ(c.strings, ReadSharedStrings(reader));
    EXPECT_EQ(c.firstSheetCells, ReadCells(reader, list.at(0).Id));
  }
}

// An element in the main namespace is named without it, while others get their namespace and a
// colon in front, as in urn:ext:thing.
TEST(OpenXmlReader, ElementNamesAndTokens) {
  TMemoryStream stream(
      Package({{"xl/workbook.xml", std::string("<workbook xmlns=\"") + kMain +
                                       "\" xmlns:x=\"urn:ext\"><sheets/><x:thing/><other xmlns=\"urn:o\"/>"
                                       "<bad:tag/></workbook>"}}));
  TOpenXmlReader reader(stream, Options());
  reader.OpenWorkbookPart();
  ASSERT_TRUE(reader.NextTag());
  EXPECT_EQ("workbook", reader.ElementName());
  ASSERT_TRUE(reader.NextTag());
  EXPECT_EQ("sheets", reader.ElementName());
  EXPECT_EQ(OpenXmlNameHash("sheets"), reader.ElementNameHash());
  ASSERT_TRUE(reader.NextTag());
  EXPECT_EQ("urn:ext:thing", reader.ElementName());
  // The name is worked out when asked for, so changing the main namespace renames the element the
  // reader already stands on. It is put back right after.
  reader.SetMainNamespace("urn:ext");
  EXPECT_EQ("thing", reader.ElementName());
  reader.SetMainNamespace(kMain);
  ASSERT_TRUE(reader.NextTag());
  EXPECT_EQ("urn:o:other", reader.ElementName());
  ASSERT_TRUE(reader.NextTag());
  // Moving to a tag with an undeclared prefix succeeds; the error comes when its name is
  // requested.
  ExpectError([&] { reader.ElementName(); }, "Namespace not found.");

  // The hash is MurmurHash3 x86_32, seed 0, of the UTF-16LE bytes.
  EXPECT_EQ(0u, Murmur3Reference("", 0));
  // These two published values check the reference itself before it is used to judge the reader's
  // hash. Their lengths of 5 and 43 bytes leave tails of one and three bytes; the UTF-16 names
  // below cover tails of zero and two.
  EXPECT_EQ(0x248bfa47u, Murmur3Reference("hello", 0));
  EXPECT_EQ(0x2e4ff723u, Murmur3Reference("The quick brown fox jumps over the lazy dog", 0));
  for (const std::string name : {"", "c", "v", "row", "sheetData", "AlternateContent", "中文", "a😀"}) {
    std::string utf16;
    // Widening char by char is right for ASCII names alone, so the two others are given as UTF-16
    // literals. The emoji is a surrogate pair, which makes that name three units or six bytes
    // long.
    for (char16_t u : std::u16string(name == "中文" ? u"中文"
                                     : name == "a😀" ? u"a😀"
                                                    : std::u16string(name.begin(), name.end()))) {
      utf16.push_back(static_cast<char>(u & 0xFF));
      utf16.push_back(static_cast<char>(u >> 8));
    }
    EXPECT_EQ(Murmur3Reference(utf16, 0), OpenXmlNameHash(name)) << name;
  }
  static_assert(OpenXmlNameHash("c") != OpenXmlNameHash("v"), "usable in constant expressions");
}

TEST(OpenXmlReader, OpeningFailures) {
  // No officeDocument relationship.
  TMemoryStream noWorkbook(Package({{"_rels/.rels", Rels({{"rId1", RelType("other"), "xl/workbook.xml"}})}}));
  ExpectXlsError([&] { TOpenXmlReader r(noWorkbook, Options()); }, 4);
  // The first attempt has already read from this stream, so it is rewound before the second reader
  // uses it.
  noWorkbook.Seek(0, TSeekOrigin::Begin);
  TOpenXmlOpenOptions lenient = Options();
  lenient.RequireWorkbook = false;
  TOpenXmlReader withoutWorkbook(noWorkbook, lenient);
  EXPECT_EQ("", withoutWorkbook.WorkbookPartName());

  // The officeDocument target is missing from the archive: error 88 naming the file and the part.
  TMemoryStream missing(Package({{"xl/workbook.xml", ""}}));
  // The constructor succeeds because the relationship exists; the missing part is noticed when it
  // is opened.
  TOpenXmlReader reader(missing, Options("C:/data/book.xlsx"));
  try {
    reader.OpenWorkbookPart();
    ADD_FAILURE();
  } catch (const ETabulixXlsAdapterException& e) {
    EXPECT_EQ(88, e.ErrorCode());
    EXPECT_STREQ("The file \"C:/data/book.xlsx\" doesn't contain the part \"/xl/workbook.xml\".", e.what());
  }

  // A sheet whose part is missing.
  TMemoryStream noSheet(Package({{"xl/worksheets/sheet1.xml", ""}}));
  TOpenXmlReader sheetless(noSheet, Options());
  // Two different failures: rId1 has a relationship whose target is missing, which gives error 88,
  // while rId7 has no relationship at all and is reported with the part that was searched.
  ExpectXlsError([&] { sheetless.OpenWorkbookPartById("rId1"); }, 88);
  ExpectError([&] { sheetless.OpenWorkbookPartById("rId7"); },
              "The part \"/xl/workbook.xml\" has no relationship with the id \"rId7\".");

  // Entry names in other letter case than the relationship targets are found.
  TMemoryStream upper(
      Package({{"xl/workbook.xml", ""},
               {"XL/Workbook.xml", Workbook("<sheet name=\"Up\" sheetId=\"1\" r:id=\"rId1\"/>")}}));
  TOpenXmlReader upperReader(upper, Options());
  EXPECT_EQ("Up", ReadSheetList(upperReader).at(0).Name);
}

TEST(OpenXmlReader, TryModeAndEncryptedPackages) {
  TMemoryStream text(std::string("Name,Value\n1,2\n"));
  // Starting away from 0 shows that try mode puts the stream back where it found it, so that a
  // caller can go on to test for another format.
  text.Seek(3, TSeekOrigin::Begin);
  TOpenXmlOpenOptions tryOptions = Options();
  tryOptions.TryMode = true;
  TOpenXmlReader notPackage(text, tryOptions);
  EXPECT_TRUE(notPackage.NotAPackage());
  EXPECT_EQ(3, text.Position());
  TMemoryStream tiny(std::string("PK"));
  EXPECT_TRUE(TOpenXmlReader(tiny, tryOptions).NotAPackage());
  ExpectError([&] { TOpenXmlReader r(text, Options()); }, "Invalid zip file.");

  // A compound document (as an encrypted package is) without a decryptor: error 54 unless in try mode.
  std::string compound("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  // The eight signature bytes and 504 zeros make 512 bytes, the size of a compound file header.
  compound += std::string(504, '\0');
  TMemoryStream cfb(compound);
  ExpectXlsError([&] { TOpenXmlReader r(cfb, Options()); }, 54);
  EXPECT_TRUE(TOpenXmlReader(cfb, tryOptions).NotAPackage());
  // Try mode normally treats a compound file as some other format. Once the callback says it is an
  // encrypted package, the reader knows it has the right kind of file and reports error 54 even in
  // try mode.
  TOpenXmlOpenOptions detecting = tryOptions;
  detecting.Decryption.IsEncryptedPackage = [](TStream&) { return true; };
  ExpectXlsError([&] { TOpenXmlReader r(cfb, detecting); }, 54);

  // A decryptor's stream is read in place of the source.
  TOpenXmlOpenOptions decrypting = Options();
  // Ownership of the decrypted stream passes to the reader through the unique_ptr. The source here
  // holds no package at all, so finding sheet S1 proves which stream was read.
  decrypting.Decryption.Decrypt = [](TStream&) -> std::unique_ptr<TStream> {
    return std::make_unique<TMemoryStream>(Package());
  };
  TOpenXmlReader decrypted(cfb, decrypting);
  EXPECT_EQ("S1", ReadSheetList(decrypted).at(0).Name);
}

TEST(OpenXmlReader, EndTagsAndSkipping) {
  TMemoryStream stream(Package(
      {{"xl/workbook.xml",
        std::string("<x:workbook xmlns:x=\"") + kMain +
            "\"><x:a><x:b>text</x:b><x:c/></x:a><x:d/><x:e><x:e>n</x:e><x:f/></x:e><x:g>t</x:g><x:h k=\"1\"/>"
            "<x:i/></x:workbook>"}}));
  TOpenXmlReader reader(stream, Options());
  reader.OpenWorkbookPart();
  ASSERT_TRUE(reader.NextTag());
  EXPECT_EQ("workbook", reader.ElementName());
  EXPECT_FALSE(reader.IsEndTagOf("x:workbook"));  // a start tag
  ASSERT_TRUE(reader.NextTag());
  reader.SkipElement();  // x:a with its content
  EXPECT_EQ("x:d", reader.QualifiedName());
  reader.FinishElement();  // empty: just the next tag
  EXPECT_EQ("x:e", reader.QualifiedName());
  // The reader stands on the outer x:e, but the first matching end tag belongs to the inner one.
  // It therefore stops at x:f, still inside the outer element.
  reader.SkipToEnd();  // to the first end tag of that name (nesting is not counted), then past it
  EXPECT_EQ("x:f", reader.QualifiedName());
  reader.SkipElement();
  // A true answer also moves past the end tag, which is why the next name is x:g. Calling it twice
  // for the same element would therefore go wrong.
  EXPECT_TRUE(reader.IsEndTagOf("x:e"));
  EXPECT_EQ("x:g", reader.QualifiedName());
  reader.FinishElement();  // past the text and its own end tag
  EXPECT_EQ("x:h", reader.QualifiedName());
  // The text is written anew from the parsed tag rather than copied, hence the space before the
  // slash, and the reader moves on to x:i.
  EXPECT_EQ("<x:h k=\"1\" />", reader.ReadOuterXml());
  EXPECT_EQ("x:i", reader.QualifiedName());
  reader.NextTag();
  // On an end tag with another name the call throws instead of answering false. The comparison
  // uses the name as written, prefix included, and a failed call leaves the reader in place.
  ExpectXlsError([&] { reader.IsEndTagOf("workbook"); }, 4);  // written with its prefix
  EXPECT_TRUE(reader.IsEndTagOf("x:workbook"));
  EXPECT_FALSE(reader.NextTag());
  // At the end of the part every walking step reports the end instead of standing still.
  EXPECT_TRUE(reader.IsEndTag());
  // A loop waiting for an end tag that never comes would spin forever if these calls returned
  // quietly at the end of the part.
  ExpectXlsError([&] { reader.IsEndTagOf("x:workbook"); }, 4);
  ExpectXlsError([&] { reader.SkipElement(); }, 4);
  ExpectXlsError([&] { reader.FinishElement(); }, 4);
}

TEST(OpenXmlReader, TypedAttributes) {
  TMemoryStream stream(Package(
      {{"xl/workbook.xml",
        std::string("<workbook xmlns=\"") + kMain + "\" xmlns:r=\"" + kRel +
            "\"><a i=\"-12\" e=\"\" b1=\"1\" b2=\"true\" b3=\"on\" b4=\"0\" b5=\"false\" b6=\"off\" "
            "bad=\"yes\" "
            "d1=\"1.5\" d2=\"-2.5E-3\" d3=\"1,5\" d4=\"inf\" r:id=\"rId5\" x=\"12abc\"/></workbook>"}}));
  TOpenXmlReader reader(stream, Options());
  reader.OpenWorkbookPart();
  reader.NextTag();
  reader.NextTag();
  EXPECT_EQ(-12, reader.GetAttributeInt("i", 0));
  // An empty attribute counts as absent: e gives back the default for integers, booleans and
  // doubles, and HasAttribute denies it.
  EXPECT_EQ(7, reader.GetAttributeInt("e", 7));
  EXPECT_EQ(8, reader.GetAttributeInt("absent", 8));
  // The whole value has to be a number, so 12abc is refused instead of being read as 12.
  ExpectError([&] { reader.GetAttributeInt("x", 0); }, "\"12abc\" is not a valid integer value.");
  // The defaults are the opposite of the expected answers, so falling back to the default cannot
  // pass for a parsed value.
  for (const char* name : {"b1", "b2", "b3"}) EXPECT_TRUE(reader.GetAttributeBool(name, false)) << name;
  for (const char* name : {"b4", "b5", "b6"}) EXPECT_FALSE(reader.GetAttributeBool(name, true)) << name;
  EXPECT_TRUE(reader.GetAttributeBool("e", true));
  try {
    reader.GetAttributeBool("bad", false);
    ADD_FAILURE();
  } catch (const ETabulixCoreException& e) {
    EXPECT_EQ(1, e.ErrorCode());
    EXPECT_STREQ("Invalid cell value: \"yes\"", e.what());
  }
  EXPECT_DOUBLE_EQ(1.5, reader.GetAttributeDouble("d1", 0));
  EXPECT_DOUBLE_EQ(-0.0025, reader.GetAttributeDouble("d2", 0));
  EXPECT_DOUBLE_EQ(9.5, reader.GetAttributeDouble("e", 9.5));
  // Parsing must not follow the locale, where a comma might separate decimals, and it refuses the
  // word inf, which the C library's own conversion accepts.
  ExpectError([&] { reader.GetAttributeDouble("d3", 0); }, "\"1,5\" is not a valid floating point value.");
  ExpectError([&] { reader.GetAttributeDouble("d4", 0); }, "\"inf\" is not a valid floating point value.");
  EXPECT_EQ("rId5", reader.GetRelAttribute("id"));
  EXPECT_TRUE(reader.HasAttribute("i"));
  EXPECT_FALSE(reader.HasAttribute("e"));
}

namespace {
const std::string kMc = "http://schemas.openxmlformats.org/markup-compatibility/2006";

// A workbook part whose children hold alternate content, walked at the given level; returns the element names
// the caller sees below the root.
std::vector<std::string> WalkAlternateContent(const std::string& body, int level) {
  TMemoryStream stream(
      Package({{"xl/workbook.xml",
                std::string("<workbook xmlns=\"") + kMain + "\" xmlns:mc=\"" + kMc +
                    "\" xmlns:x14=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/main\" "
                    "xmlns:xyz=\"urn:unknown\">" +
                    body + "<last/></workbook>"}}));
  TOpenXmlReader reader(stream, Options());
  reader.OpenWorkbookPart();
  reader.NextTag();
  // The level has to be set before the next step, since NextTag is what decides between choice and
  // fallback when it meets a block.
  reader.PushCompatibilityLevel(level);
  std::vector<std::string> seen;
  reader.NextTag();
  // Both branches move on to the next sibling, so just the direct children of the root are
  // collected. The blocks themselves never appear, because NextTag steps through them. The element
  // called last, added after the body, shows that the reader left the block properly.
  while (!reader.IsEndTagOfRoot("workbook")) {
    seen.emplace_back(reader.ElementName());
    if (reader.IsEmptyElement()) {
      reader.NextTag();
    } else {
      reader.SkipElement();
    }
  }
  // Nothing here takes the pushed level off, so finding 1 again shows that passing the end of the
  // root removed it.
  EXPECT_EQ(1, reader.CompatibilityLevel());
  return seen;
}
}  // namespace

TEST(OpenXmlReader, MarkupCompatibility) {
  const std::string block =
      "<a/><mc:AlternateContent><mc:Choice Requires=\"x14\"><fromChoice/><more/></mc:Choice>"
      "<mc:Fallback><fromFallback/></mc:Fallback></mc:AlternateContent><b/>";
  using V = std::vector<std::string>;
  // From level 2 up the x14 choice is taken, at level 1 the fallback. The chosen children appear
  // in line with their neighbours a and b, as if the block were not there.
  EXPECT_EQ((V{"a", "fromChoice", "more", "b", "last"}), WalkAlternateContent(block, 3));
  EXPECT_EQ((V{"a", "fromChoice", "more", "b", "last"}), WalkAlternateContent(block, 2));
  EXPECT_EQ((V{"a", "fromFallback", "b", "last"}), WalkAlternateContent(block, 1));

  // A choice is taken when each prefix it requires is understood, even if it is empty; the
  // fallback is then skipped and nothing is seen. With no usable branch the whole block
  // disappears.
  struct TCase {
    const char* what;
    std::string body;
    V seen;
  } cases[] = {
      {"choice needing an unknown namespace",
       "<mc:AlternateContent><mc:Choice Requires=\"xyz\"><c/></mc:Choice><mc:Fallback><f/></mc:Fallback>"
       "</mc:AlternateContent>",
       {"f", "last"}},
      {"every prefix must be understood",
       "<mc:AlternateContent><mc:Choice Requires=\"x14 xyz\"><c/></mc:Choice></mc:AlternateContent>",
       {"last"}},
      {"empty block", "<mc:AlternateContent/>", {"last"}},
      {"block without a usable child",
       "<mc:AlternateContent><other><x/></other></mc:AlternateContent>",
       {"last"}},
      {"empty choice",
       "<mc:AlternateContent><mc:Choice Requires=\"x14\"/><mc:Fallback><f/></mc:Fallback>"
       "</mc:AlternateContent>",
       {"last"}},
      {"nested blocks",
       "<mc:AlternateContent><mc:Choice Requires=\"x14\"><mc:AlternateContent><mc:Choice "
       "Requires=\"xyz\"><n/>"
       "</mc:Choice><mc:Fallback><inner/></mc:Fallback></mc:AlternateContent></mc:Choice>"
       "<mc:Fallback><mc:AlternateContent><mc:Fallback><outer/></mc:Fallback></mc:AlternateContent>"
       "</mc:Fallback></mc:AlternateContent>",
       {"inner", "last"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.seen, WalkAlternateContent(c.body, 3));
  }

  // The prefix nope is not declared at all, which is an error, whereas xyz above is declared but
  // not understood and just rules out its choice.
  ExpectError(
      [] {
        WalkAlternateContent("<mc:AlternateContent><mc:Choice Requires=\"nope\"/></mc:AlternateContent>", 3);
      },
      "Namespace not found.");

  // Nesting of 101 blocks is still read, and one more gives error 4. The bound keeps a hostile
  // part from nesting without limit.
  std::string deep;
  for (int i = 0; i < 101; ++i) deep += "<mc:AlternateContent><mc:Fallback>";
  std::string deepEnd;
  for (int i = 0; i < 101; ++i) deepEnd += "</mc:Fallback></mc:AlternateContent>";
  EXPECT_EQ((V{"x", "last"}), WalkAlternateContent(deep + "<x/>" + deepEnd, 1));
  ExpectXlsError(
      [&] {
        WalkAlternateContent(
            deep + "<mc:AlternateContent><mc:Fallback><x/></mc:Fallback></mc:AlternateContent>" + deepEnd, 1);
      },
      4);

  // The part ending inside a block.
  TMemoryStream cut(
      Package({{"xl/workbook.xml", std::string("<workbook xmlns=\"") + kMain + "\" xmlns:mc=\"" + kMc +
                                       "\"><mc:AlternateContent><mc:Fallback><a/>"}}));
  TOpenXmlReader reader(cut, Options());
  reader.OpenWorkbookPart();
  // The part breaks off with blocks still open, so NextTag has to throw; returning false would
  // make the cut look like a normal end.
  ExpectXlsError(
      [&] {
        while (reader.NextTag()) {
        }
      },
      4);
}

TEST(OpenXmlReader, AlternateContentInAWorksheet) {
  TMemoryStream stream(
      Package({{"xl/worksheets/sheet1.xml",
                Sheet("<mc:AlternateContent><mc:Choice Requires=\"x14\"><row r=\"1\"><c r=\"A1\">"
                      "<v>7</v></c></row></mc:Choice><mc:Fallback><row r=\"1\"><c r=\"A1\"><v>8"
                      "</v></c></row></mc:Fallback></mc:AlternateContent>")}}));
  TOpenXmlReader reader(stream, Options());
  // Both branches describe cell A1. A single A1=7 shows that the choice was read and that the
  // fallback did not follow as a second row.
  EXPECT_EQ(std::vector<std::string>{"A1=7"}, ReadCells(reader, "rId1"));
}

TEST(OpenXmlReader, PartStack) {
  // The workbook part refers to a theme (read in the middle of the workbook part) and a drawing that is
  // missing from the archive.
  TMemoryStream stream(Package(
      {{"xl/_rels/workbook.xml.rels", Rels({{"rId1", RelType("worksheet"), "worksheets/sheet1.xml"},
                                            {"rId2", RelType("theme"), "theme/theme1.xml"},
                                            {"rId3", RelType("drawing"), "../xl/drawings/none.xml"}})},
       {"xl/theme/theme1.xml",
        "<a:theme "
        "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:themeElements/></a:theme>"},
       {"xl/workbook.xml", Workbook("<sheet name=\"S1\" sheetId=\"1\" r:id=\"rId1\"/>")}}));
  TOpenXmlReader reader(stream, Options("t.xlsx"));
  reader.OpenWorkbookPart();
  ASSERT_TRUE(reader.NextTag());
  ASSERT_TRUE(reader.NextTag());
  EXPECT_EQ("sheets", reader.ElementName());

  const auto themes = reader.CurrentPartRelationshipsByType(nsThemeRel);
  ASSERT_EQ(1u, themes.size());
  // The second argument sets the main namespace for the pushed part, so its root is named plain
  // theme although it is not a spreadsheet element.
  ASSERT_TRUE(reader.PushRelatedPart(themes[0]->Id, nsDrawingMain));
  EXPECT_EQ("/xl/theme/theme1.xml", reader.CurrentPartName());
  ASSERT_TRUE(reader.NextTag());
  EXPECT_EQ("theme", reader.ElementName());
  ASSERT_TRUE(reader.NextTag());
  EXPECT_EQ("themeElements", reader.ElementName());
  reader.PopPart();
  EXPECT_EQ("/xl/workbook.xml", reader.CurrentPartName());
  EXPECT_EQ("sheets", reader.ElementName());  // the workbook part goes on where it was
  ASSERT_TRUE(reader.NextTag());
  EXPECT_EQ("sheet", reader.ElementName());

  // A push that throws has still put the part on the stack, so the PopPart after it is needed to
  // get back to the workbook part.
  ExpectXlsError([&] { reader.PushRelatedPart("rId3", nsDrawingMain); }, 88);
  reader.PopPart();
  EXPECT_EQ("sheet", reader.ElementName());
}

TEST(OpenXmlReader, MissingPartsToleratedOnRequest) {
  TMemoryStream stream(
      Package({{"xl/_rels/workbook.xml.rels", Rels({{"rId1", RelType("worksheet"), "worksheets/sheet1.xml"},
                                                    {"rId3", RelType("drawing"), "drawings/none.xml"}})}}));
  TOpenXmlOpenOptions options = Options("t.xlsx");
  // With no error actions set, a missing part is reported through the callback, and the push
  // returns false instead of throwing.
  options.ErrorActions = 0;
  std::vector<std::string> notices;
  options.OnMissingPart = [&](const std::string& message, const std::string& file, const std::string& part) {
    notices.push_back(message + "|" + file + "|" + part);
  };
  TOpenXmlReader reader(stream, options);
  reader.OpenWorkbookPart();
  ASSERT_TRUE(reader.NextTag());
  EXPECT_FALSE(reader.PushRelatedPart("rId3", nsDrawingMain));
  // The missing part behaves like an empty one: no tags, and at its end from the start. A loop
  // written for a present part thus ends at once, and PopPart is due as usual.
  EXPECT_FALSE(reader.NextTag());
  EXPECT_TRUE(reader.IsEndTag());
  reader.PopPart();
  EXPECT_EQ("workbook", reader.ElementName());
  ASSERT_EQ(1u, notices.size());
  EXPECT_EQ(
      "The file \"t.xlsx\" doesn't contain the part \"/xl/drawings/none.xml\".|t.xlsx|/xl/drawings/none.xml",
      notices[0]);
}

TEST(OpenXmlReader, WorkbookKindsAndOptionalParts) {
  // ContentTypes() is called once for the text and once for the position, which fits because both
  // calls return the same text. The new type stands for a template with macros and should set both
  // flags.
  const std::string macro = ContentTypes().replace(
      ContentTypes().find("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"),
      std::string("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml").size(),
      "application/vnd.ms-excel.template.macroEnabled.main+xml");
  TMemoryStream stream(
      Package({{"[Content_Types].xml", macro},
               {"xl/_rels/workbook.xml.rels", Rels({{"rId1", RelType("worksheet"), "worksheets/sheet1.xml"},
                                                    {"rId2", RelType("styles"), "styles.xml"}})}}));
  TOpenXmlReader reader(stream, Options());
  const auto kind = reader.OpenWorkbookPart();
  EXPECT_TRUE(kind.IsMacroEnabled);
  EXPECT_TRUE(kind.IsTemplate);
  // This asks about the relationship alone, so it is true although styles.xml is not in the
  // archive. Opening then returns false, as it does for a relationship that does not exist:
  // related parts are optional, unlike the workbook part.
  EXPECT_TRUE(reader.HasWorkbookRelatedPart(nsStylesRel));
  EXPECT_FALSE(reader.OpenWorkbookRelatedPart(nsStylesRel, nsSpreadsheetMain));  // target not in the archive
  EXPECT_FALSE(reader.NextTag());
  EXPECT_FALSE(reader.OpenWorkbookRelatedPart(nsSharedStringsRel, nsSpreadsheetMain));
  EXPECT_FALSE(reader.OpenPackageRelatedPart(kCorePropertiesType, "urn:x"));
}

TEST(OpenXmlReader, NamespaceTables) {
  const TOpenXmlNamespaces& t = TOpenXmlNamespaces::Transitional();
  const TOpenXmlNamespaces& s = TOpenXmlNamespaces::Strict();
  EXPECT_EQ("http://schemas.openxmlformats.org/spreadsheetml/2006/main", t[nsSpreadsheetMain]);
  EXPECT_EQ("http://purl.oclc.org/ooxml/spreadsheetml/main", s[nsSpreadsheetMain]);
  // Some pairs differ in more than their beginning, here custom-properties against
  // customProperties, so swapping a common prefix would not convert them.
  EXPECT_EQ("http://schemas.openxmlformats.org/officeDocument/2006/relationships/custom-properties",
            t[nsCustomPropertiesRel]);
  EXPECT_EQ("http://purl.oclc.org/ooxml/officeDocument/relationships/customProperties",
            s[nsCustomPropertiesRel]);
  EXPECT_EQ("http://schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail",
            t[nsThumbnailRel]);
  EXPECT_EQ("http://purl.oclc.org/ooxml/officeDocument/relationships/metadata/thumbnail", s[nsThumbnailRel]);
  EXPECT_EQ("", t[6]);
  // Two indexes hold the same namespace, and Find returns the lower one. Code comparing indexes
  // has to expect 0 where 29 was meant.
  EXPECT_EQ(t[0], t[29]);
  EXPECT_EQ(0, t.Find(t[29]));
  EXPECT_EQ(s[nsWorksheetRel], t.ToOther(t[nsWorksheetRel]));
  EXPECT_EQ(t[nsDrawingMain], s.ToOther(s[nsDrawingMain]));
  // A namespace found in neither table comes back unchanged, so extensions survive the conversion.
  EXPECT_EQ("urn:none", t.ToOther("urn:none"));
}

TEST(OpenXmlReader, CorpusPackagesOpenOrFailCleanly) {
  // Every .xlsx/.xlsm of the shared corpus: open, walk the sheets and shared strings. Files the corpus marks
  // as not readable must fail with an exception; all others must read. Nothing may crash or hang.
  const std::filesystem::path corpus(CORPUS_DIR);
  if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  std::set<std::string> expectedToFail;
  std::ifstream manifest(corpus / "MANIFEST.tsv");
  // The path is the text before the first tab, relative to the corpus directory. Without a
  // manifest the set stays empty, and then any package that fails to read fails the test.
  for (std::string line; std::getline(manifest, line);) {
    if (line.find("EXPECTED TO FAIL") != std::string::npos)
      expectedToFail.insert(line.substr(0, line.find('\t')));
  }
  int opened = 0, failed = 0;
  for (const auto& item : std::filesystem::recursive_directory_iterator(corpus)) {
    const std::string ext = item.path().extension().string();
    if (!item.is_regular_file() || (ext != ".xlsx" && ext != ".xlsm")) continue;
    if (item.file_size() > 20 * 1024 * 1024) continue;
    const std::string relative = std::filesystem::relative(item.path(), corpus).string();
    try {
      TFileStream file(item.path().string());
      TOpenXmlOpenOptions options = Options(item.path().string());
      options.TryMode = true;
      TOpenXmlReader reader(file, options);
      // Files that are no zip package count neither as opened nor as failed.
      if (reader.NotAPackage()) continue;
      for (const TSheetEntry& sheet : ReadSheetList(reader)) {
        if (sheet.Id.empty()) continue;  // the loader makes an empty sheet of it
        ReadCells(reader, sheet.Id);
      }
      ReadSharedStrings(reader);
      ++opened;
    } catch (const std::exception& e) {
      ++failed;
      EXPECT_EQ(1u, expectedToFail.count(relative)) << relative << ": " << e.what();
    }
  }
  std::printf("corpus: %d packages read, %d failed with an error\n", opened, failed);
  // Guards against a corpus directory without a readable package, where the loop would otherwise
  // pass having checked nothing.
  EXPECT_GT(opened, 0);
}
