// Recognising the plain cell shapes in raw characters: what is taken, with its parts, and what is left to the
// general reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "XlsxPlainCell.h"

namespace tabulix {
namespace {

TEST(XlsxPlainCell, TakesThePlainShapesWithTheirParts) {
  struct TCase {
    std::string Chars;
    std::string Reference, Style, Type, Text;
    bool IsEmpty, IsInlineString;
  } cases[] = {
      {"<c r=\"B2\" s=\"3\" t=\"s\"><v>12</v></c>", "B2", "3", "s", "12", false, false},
      {"<c t='n' s='0' r='J9'><v>-0.25</v></c>", "J9", "0", "n", "-0.25", false, false},
      {"<c><v>1</v></c>", "", "", "", "1", false, false},
      {"<c\n r=\"A1\"\t><v></v></c>", "A1", "", "", "", false, false},
      {"<c r=\"A1\" s=\"7\"/>", "A1", "7", "", "", true, false},
      {"<c r=\"A1\" />", "A1", "", "", "", true, false},
      {"<c r=\"D1\" t=\"inlineStr\"><is><t>a > b \"q\" 'q' x_y _</t></is></c>", "D1", "", "inlineStr",
       "a > b \"q\" 'q' x_y _", false, true},
      {"<c t=\"inlineStr\"><is><t xml:space=\"preserve\"> a </t></is></c>", "", "", "inlineStr", " a ", false,
       true},
      {"<c t=\"inlineStr\"><is><t></t></is></c>", "", "", "inlineStr", "", false, true},
      {"<c r=\"A1\" t=\"str\"><v>caf\xC3\xA9</v></c>", "A1", "", "str", "caf\xC3\xA9", false, false},
      {"<c r=\"$B$2\" t=\"x_y\"><v>1</v></c>", "$B$2", "", "x_y", "1", false, false},  // not only letters
      {"<c s=\"2\" r='C3' t=\"n\" ><v>1</v></c>", "C3", "2", "n", "1", false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Chars);
    TPlainCell cell;
    const std::string chars = c.Chars + "<c r=\"Z9\"><v>1</v></c>";  // the next cell must not count
    ASSERT_EQ(ScanPlainCell(chars, cell), c.Chars.size());
    EXPECT_EQ(cell.Reference, c.Reference);
    EXPECT_EQ(cell.Style, c.Style);
    EXPECT_EQ(cell.Type, c.Type);
    EXPECT_EQ(cell.Text, c.Text);
    EXPECT_EQ(cell.IsEmpty, c.IsEmpty);
    EXPECT_EQ(cell.IsInlineString, c.IsInlineString);
  }
}

TEST(XlsxPlainCell, LongTextsAreCheckedToTheirEnd) {
  const std::string head(37, 'a');  // markup far into a text must still be seen
  const std::string taken = "<c t=\"inlineStr\"><is><t>" + head + "_y_</t></is></c>";
  const std::string followed = taken + "<c/>";
  TPlainCell cell;
  ASSERT_EQ(ScanPlainCell(followed, cell), taken.size());
  EXPECT_EQ(cell.Text, head + "_y_");
  for (const char* tail : {"_x0041_", "&amp;", "\r", "<b/>"}) {
    const std::string chars = "<c t=\"str\"><v>" + head + tail + "</v></c><c/>";
    EXPECT_EQ(ScanPlainCell(chars, cell), 0u) << tail;
  }
}

TEST(XlsxPlainCell, NotesPlainDecimalsOfValuesAndStyles) {
  struct TCase {
    std::string Value;
    bool Valid;
    uint64_t Digits;
    int FractionDigits;
    bool Negative;
  } cases[] = {
      {"0", true, 0, 0, false},
      {"-0.25", true, 25, 2, true},
      {"0.3333333333333333", true, 3333333333333333, 16, false},
      {"9999999999999999999", true, 9999999999999999999u, 0, false},
      {"99999999999999999999", false, 0, 0, false},  // 20 digits
      {"1.", false, 0, 0, false},
      {".5", false, 0, 0, false},
      {"-", false, 0, 0, false},
      {"1e5", false, 0, 0, false},
      {"1.5.2", false, 0, 0, false},
      {"+1", false, 0, 0, false},
      {" 1", false, 0, 0, false},
      {"", false, 0, 0, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Value);
    for (const bool asStyle : {false, true}) {
      const std::string chars = asStyle ? "<c s=\"" + c.Value + "\"/>" : "<c><v>" + c.Value + "</v></c>";
      TPlainCell cell;
      ASSERT_EQ(ScanPlainCell(chars, cell), chars.size());
      EXPECT_EQ(asStyle ? cell.Style : cell.Text, c.Value);
      const TPlainDecimal& decimal = asStyle ? cell.StyleDecimal : cell.TextDecimal;
      EXPECT_EQ(decimal.Valid, c.Valid);
      if (!c.Valid) continue;
      EXPECT_EQ(decimal.Digits, c.Digits);
      EXPECT_EQ(decimal.FractionDigits, c.FractionDigits);
      EXPECT_EQ(decimal.Negative, c.Negative);
    }
  }
}

// Decimals of every length up to past the 19 digits taken, split every way between whole and fraction
// digits, each at the very end of a buffer of its own size so that a read past the digits is caught, and
// each followed by other characters.
TEST(XlsxPlainCell, ReadsDecimalsOfEveryLengthAndSplit) {
  const std::string digits = "9081726354453627189012";
  for (size_t count = 1; count <= 21; ++count) {
    for (size_t whole = 0; whole <= count; ++whole) {
      for (const bool negative : {false, true}) {
        std::string text(negative ? 1 : 0, '-');
        text.append(digits, 0, whole);
        if (whole != count) text.append(1, '.').append(digits, whole, count - whole);
        SCOPED_TRACE(text);
        const bool valid = whole != 0 && count <= 19;
        for (const std::string& after : {std::string(), std::string("</v></c>"), std::string("e5\"")}) {
          const std::string chars = text + after;
          const auto buffer = std::make_unique<char[]>(chars.size());
          std::copy(chars.begin(), chars.end(), buffer.get());
          TPlainDecimal decimal;
          const char* const end = ReadPlainDecimal(buffer.get(), buffer.get() + chars.size(), decimal);
          EXPECT_EQ(static_cast<size_t>(end - buffer.get()), text.size());
          EXPECT_EQ(decimal.Valid, valid);
          if (!valid) continue;
          EXPECT_EQ(decimal.Digits, std::stoull(digits.substr(0, count)));
          EXPECT_EQ(decimal.FractionDigits, count - whole);
          EXPECT_EQ(decimal.Negative, negative);
        }
      }
    }
  }
}

TEST(XlsxPlainCell, LeavesEverythingElseToTheGeneralReading) {
  const std::string declined[] = {
      "<c r=\"A1\"><v>1&amp;2</v></c>",                            // reference in a text
      "<c r=\"A1\"><v>&#49;</v></c>",                              // character reference
      "<c r=\"A1\" t=\"inlineStr\"><is><t>a_x0041_</t></is></c>",  // escape
      "<c r=\"A1\" t=\"str\"><v>a\r\nb</v></c>",                   // carriage return
      "<c r=\"A1\" t=\"inlineStr\"><is><t>a<![CDATA[b]]></t></is></c>",
      "<c r=\"A1\"><!-- note --><v>1</v></c>",  // comment
      "<c r=\"A1\"><f>1+2</f><v>3</v></c>",     // formula
      "<c r=\"A1\"> <v>1</v></c>",              // white space between children
      "<c r=\"A1\"><v>1</v> </c>",
      "<c r=\"A1\"></c>",                                          // no value
      "<c r=\"A1\" t=\"inlineStr\"><is><r><t>a</t></r></is></c>",  // rich text
      "<c r=\"A1\" t=\"inlineStr\"><is><t>a</t><rPh><t>b</t></rPh></is></c>",
      "<c r=\"A1\" t=\"inlineStr\"><v>1</v></c>",  // value where an inline string belongs
      "<c r=\"A1\" t=\"s\"><is><t>a</t></is></c>",
      "<c r=\"A1\" t=\"inlineStr\"><is><t xml:lang=\"en\">a</t></is></c>",
      "<c r=\"A1\" cm=\"1\"><v>1</v></c>",             // another attribute
      "<c r=\"A1\" xmlns=\"urn:other\"><v>1</v></c>",  // namespace declaration
      "<c x:r=\"A1\"><v>1</v></c>",                    // prefixed attribute
      "<c r=\"A1\" r=\"B1\"><v>1</v></c>",             // repeated attribute
      "<c r =\"A1\"><v>1</v></c>",
      "<c r=A1><v>1</v></c>",
      "<c r=\"A1\"><x:v>1</x:v></c>",  // prefixed child
      "<x:c r=\"A1\"><v>1</v></x:c>",
      "<cell r=\"A1\"><v>1</v></cell>",
      "<c r=\"A<1\"><v>1</v></c>",
      "<c r=\"A_x0031_\"><v>1</v></c>",
      "<c r=\"A1\"><v>1</v></d>",  // mismatched end tag
  };
  for (const std::string& chars : declined) {
    TPlainCell cell;
    EXPECT_EQ(ScanPlainCell(chars, cell), 0u) << chars;
  }
  // A cell cut short by the end of the characters, at every length: in a buffer of just that size, so that
  // a read past its end is caught too.
  for (const std::string whole : {
           "<c r=\"B2\" s=\"3\" t=\"inlineStr\"><is><t xml:space=\"preserve\">x</t></is></c>",
           "<c r=\"AB12345\" s=\"12\"><v>-1234567890.123456789</v></c>",
           "<c r=\"C3\" t=\"str\"><v>a somewhat longer text than sixteen characters</v></c>",
       }) {
    for (size_t length = 0; length < whole.size(); ++length) {
      const auto buffer = std::make_unique<char[]>(length);
      std::copy_n(whole.begin(), length, buffer.get());
      TPlainCell cell;
      EXPECT_EQ(ScanPlainCell(std::string_view(buffer.get(), length), cell), 0u) << whole << " " << length;
    }
  }
}

}  // namespace
}  // namespace tabulix
