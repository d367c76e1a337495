/*
 * Checks the text written for BIFF8 token streams, from single operators to sheet names and array
 * constants. The helper decodes hand-built bytes into tokens and converts those to text for a
 * chosen cell and notation, using one fixed set of names for both steps. Tokens are postfix:
 * operands come first and an operator combines the values before it, so the writer has to restore
 * order and parentheses. Most tests are tables of byte streams with the expected text, so a new
 * case is usually one more row.
 */
#include <gtest/gtest.h>

#include "Biff8FormulaDecoder.h"
#include "Exceptions.h"
#include "FormulaBytes.h"
#include "FormulaText.h"

namespace tabulix {
namespace {

using testing::TBytes;
using testing::TTestNames;

// Built once and shared by the tests. They refer to entries by position, so add new ones at the
// end.
TTestNames& Names() {
  static TTestNames names = [] {
    TTestNames n;
    n.Defined = {"Rate", "_xlfn.NEWFUNCTION", "Sales_2024"};
    // Each entry gives workbook, first sheet, last sheet and the deleted flag. Equal first and
    // last names are written once, without a colon.
    n.Sheets = {{"", "Sheet1", "Sheet1", false},
                {"", "My Sheet", "My Sheet", false},
                {"", "It's", "It's", false},
                {"", "Sheet1", "Sheet3", false},
                {"", "", "", true},
                {"Book2.xls", "Data", "Data", false},
                {"", "2019", "2019", false},
                {"", "A1", "A1", false}};
    n.ExternNames = {{"EDATE", "_xlfn.IFS"}};
    return n;
  }();
  return names;
}

// Text of an rgce (with extra data) for the cell (row, column), decoded the way cell formulas are.
std::string Text(const TBytes& rgce, TFormulaReferenceStyle style = TFormulaReferenceStyle::A1, int row = 0,
                 int column = 0, const TBytes& extra = {}, bool shared = false) {
  // Array constants keep their values after the tokens. Both parts are joined here, and the token
  // length passed below tells the decoder where the second begins.
  TBytes all;
  all.Bytes(rgce).Bytes(extra);
  TFormulaDecodeContext decode;
  decode.Names = &Names();
  const TDecodedFormula d = TFormulaConvertBiff8ToInternal::ConvertTokens(decode, row, column, all.data, 0,
                                                                          rgce.data.size(), shared);
  TFormulaTextContext context;
  context.Names = &Names();
  context.Style = style;
  context.Row = row;
  context.Column = column;
  return TFormulaConvertInternalToText::Convert(*d.Tokens, context);
}

// The values are the token bytes themselves, so Op() can write them without translation.
constexpr int kAdd = 0x03, kSub = 0x04, kMul = 0x05, kDiv = 0x06, kPower = 0x07, kConcat = 0x08, kLT = 0x09,
              kLE = 0x0A, kEQ = 0x0B, kGE = 0x0C, kGT = 0x0D, kNE = 0x0E, kISect = 0x0F, kUnion = 0x10,
              kRange = 0x11, kUPlus = 0x12, kNeg = 0x13, kPercent = 0x14, kParen = 0x15;

TEST(FormulaText, OperatorsAndPrecedence) {
  struct Case {
    TBytes Rgce;
    const char* Text;
  };
  // Parentheses appear where the operator needs them or where a ptgParen asks, but not twice: rows
  // two and three give the same text. Operators of equal rank group from the left, so 1-(2-3) and
  // 2^(3^2) need them while 1-2-3 does not. Negation binds tighter than ^, so -A1^2 negates first
  // and -(A1^2) negates last. A union passed to a function is always enclosed, or its comma would
  // read as an argument separator.
  const Case cases[] = {
      {TBytes().Int(1).Int(2).Int(3).Op(kMul).Op(kAdd), "=1+2*3"},
      {TBytes().Int(1).Int(2).Op(kAdd).Op(kParen).Int(3).Op(kMul), "=(1+2)*3"},
      {TBytes().Int(1).Int(2).Op(kAdd).Int(3).Op(kMul), "=(1+2)*3"},  // no ptgParen: parentheses still needed
      {TBytes().Int(1).Int(2).Op(kSub).Int(3).Op(kSub), "=1-2-3"},
      {TBytes().Int(1).Int(2).Int(3).Op(kSub).Op(kSub), "=1-(2-3)"},
      {TBytes().Int(2).Int(3).Op(kPower).Int(2).Op(kPower), "=2^3^2"},
      {TBytes().Int(2).Int(3).Int(2).Op(kPower).Op(kPower), "=2^(3^2)"},
      {TBytes().Ref(0, 0).Op(kNeg).Int(2).Op(kPower), "=-A1^2"},
      {TBytes().Ref(0, 0).Int(2).Op(kPower).Op(kNeg), "=-(A1^2)"},
      {TBytes().Ref(0, 0).Op(kUPlus).Op(kPercent), "=+A1%"},
      {TBytes().Ref(0, 0).Int(1).Op(kAdd).Op(kPercent), "=(A1+1)%"},
      {TBytes().Int(4).Int(2).Op(kDiv).Int(1).Op(kConcat).U8(0x17).Str("x").Op(kConcat), "=4/2&1&\"x\""},
      {TBytes().Ref(0, 0).Ref(0, 1).Op(kLT), "=A1<B1"},
      {TBytes().Ref(0, 0).Ref(0, 1).Op(kLE), "=A1<=B1"},
      {TBytes().Ref(0, 0).Ref(0, 1).Op(kEQ), "=A1=B1"},
      {TBytes().Ref(0, 0).Ref(0, 1).Op(kGE), "=A1>=B1"},
      {TBytes().Ref(0, 0).Ref(0, 1).Op(kGT), "=A1>B1"},
      {TBytes().Ref(0, 0).Ref(0, 1).Op(kNE), "=A1<>B1"},
      {TBytes().Int(1).Int(2).Op(kEQ).Int(3).Op(kEQ), "=1=2=3"},
      {TBytes().Int(1).Int(2).Int(3).Op(kAdd).Op(kConcat), "=1&2+3"},
      {TBytes().Int(1).Int(2).Op(kConcat).Int(3).Op(kAdd), "=(1&2)+3"},
      {TBytes().Ref(0, 0).Ref(1, 1).Op(kRange), "=A1:B2"},
      {TBytes().Area(0, 1, 0, 1).Area(1, 2, 1, 2).Op(kISect), "=A1:B2 B2:C3"},
      {TBytes().Ref(0, 0).Ref(1, 1).Op(kUnion).Op(kParen).FuncVar(1, 4), "=SUM((A1,B2))"},
      {TBytes().Ref(0, 0).Ref(1, 1).Op(kUnion).FuncVar(1, 4), "=SUM((A1,B2))"},
      {TBytes().Ref(0, 0).Ref(1, 1).Op(kUnion).Ref(2, 2).Op(kISect), "=(A1,B2) C3"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.Rgce), c.Text);
}

TEST(FormulaText, ReferencesInBothNotations) {
  struct Case {
    TBytes Rgce;
    const char* A1;
    const char* R1C1;  // seen from the cell C3 (row 2, column 2)
  };
  // Relative parts are counted from C3: column AB is 27, and 27 - 2 gives C[25]. An area over all
  // 65536 rows is written as columns, one over all 256 columns as rows. The last row and column of
  // the binary grid become those of the larger grid, XFD and 1048576.
  const Case cases[] = {
      {TBytes().Ref(0, 0), "A1", "R[-2]C[-2]"},
      {TBytes().Ref(0, 0, false, false), "$A$1", "R1C1"},
      {TBytes().Ref(4, 27, false, true), "AB$5", "R5C[25]"},
      {TBytes().Ref(2, 2, true, false), "$C3", "RC3"},
      {TBytes().Area(0, 9, 0, 1), "A1:B10", "R[-2]C[-2]:R[7]C[-1]"},
      {TBytes().Area(0, 0xFFFF, 0, 0), "A:A", "C[-2]"},
      {TBytes().Area(0, 0xFFFF, 1, 3, false), "$B:$D", "C2:C4"},
      {TBytes().Area(0, 0, 0, 0xFF), "1:1", "R[-2]"},
      {TBytes().Area(1, 2, 0, 0xFF, false), "$2:$3", "R2:R3"},
      {TBytes().Ref(0xFFFF, 0xFF, false, false), "$XFD$1048576", "R1048576C16384"},
      {TBytes().Ref(3, 3, true, true, 0x2A), "#REF!", "#REF!"},
      {TBytes().Area(3, 4, 3, 4, true, 0x2B), "#REF!", "#REF!"},
  };
  for (const Case& c : cases) {
    // The same bytes are converted twice, so the notation can't influence what is decoded.
    EXPECT_EQ(Text(c.Rgce, TFormulaReferenceStyle::A1, 2, 2), std::string("=") + c.A1);
    EXPECT_EQ(Text(c.Rgce, TFormulaReferenceStyle::R1C1, 2, 2), std::string("=") + c.R1C1);
  }
}

TEST(FormulaText, RelativeTokensAreWrittenForTheirCell) {
  TBytes rgce;
  // For E5, row 4 and column 4, the offsets -1 and -1 give D4. Rows +0 to +2 with column +1 give
  // F5:F7.
  rgce.Ref(0xFFFF, 0xFF, true, true, 0x2C).Area(0, 2, 1, 1, true, 0x2D).Op(kAdd);  // RefN(-1,-1) + AreaN
  EXPECT_EQ(Text(rgce, TFormulaReferenceStyle::A1, 4, 4), "=D4+F5:F7");
  EXPECT_EQ(Text(rgce, TFormulaReferenceStyle::R1C1, 4, 4), "=R[-1]C[-1]+RC[1]:R[2]C[1]");
  // From the first row the row offset -1 wraps to the last row of the binary grid.
  EXPECT_EQ(Text(TBytes().Ref(0xFFFF, 0, true, false, 0x2C)), "=$A65536");
}

TEST(FormulaText, SheetsAndNames) {
  // Relative A1 on the given external sheet entry. With 0x3C the coordinates are still present but
  // the text is #REF!.
  auto ref3d = [](int sheet, int tokenByte = 0x3A) {
    return TBytes().U8(tokenByte).U16(sheet).U16(0).U16(TBytes::Field(0, true, true));
  };
  struct Case {
    TBytes Rgce;
    const char* Text;
  };
  // Sheet numbers start at 0 and name numbers at 1. For function 255 the argument count includes
  // the name token below the arguments, so FuncVar(3, 255) writes a call with two arguments. A
  // deleted sheet turns only the sheet part into #REF!, while the cell stays.
  const Case cases[] = {
      {ref3d(0), "=Sheet1!A1"},
      {ref3d(1), "='My Sheet'!A1"},
      {ref3d(2), "='It''s'!A1"},
      {ref3d(3), "=Sheet1:Sheet3!A1"},
      {ref3d(4), "=#REF!A1"},
      {ref3d(5), "=[Book2.xls]Data!A1"},
      {ref3d(6), "='2019'!A1"},
      {ref3d(7), "='A1'!A1"},
      {ref3d(0, 0x3C), "=Sheet1!#REF!"},
      {TBytes().U8(0x3B).U16(1).U16(0).U16(0xFFFF).U16(0).U16(1), "='My Sheet'!$A:$B"},
      {TBytes().U8(0x23).U16(1).U16(0).Int(2).Op(kMul), "=Rate*2"},
      {TBytes().U8(0x23).U16(3).U16(0).U8(0x23).U16(1).U16(0).Op(kRange), "=Sales_2024:Rate"},
      // Calls by name: add-in functions through ptgNameX, later functions with their "_xlfn." dropped.
      {TBytes().U8(0x39).U16(0).U16(1).U16(0).Ref(0, 0).Int(1).FuncVar(3, 255), "=EDATE(A1,1)"},
      {TBytes().U8(0x39).U16(0).U16(2).U16(0).Ref(0, 0).Int(1).FuncVar(3, 255), "=IFS(A1,1)"},
      {TBytes().U8(0x23).U16(2).U16(0).Ref(0, 0).FuncVar(2, 255), "=NEWFUNCTION(A1)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.Rgce), c.Text);
}

TEST(FormulaText, ConstantsFunctionsAndSpaces) {
  TBytes arrayExtra;
  // The first two numbers are columns and rows less one, so 1 and 1 mean 2 by 2, stored row by
  // row. Each value starts with its type: 1 number, 2 string, 4 boolean. A boolean is padded to 8
  // bytes like a number, or the next value would be read from the wrong place.
  arrayExtra.U8(1).U16(1).U8(1).F64(1).U8(1).F64(2.5).U8(2).Str("a\"", 2).U8(4).U8(1).U16(0).U16(0).U16(0).U8(
      0);
  TBytes arrayExtra2;
  // Two columns and one row: type 16 with code 0x2A is #N/A, and type 0 is an empty value, which
  // also takes 8 bytes.
  arrayExtra2.U8(1).U16(0).U8(16).U8(0x2A).U16(0).U16(0).U16(0).U8(0).U8(0).F64(0);
  // The token holds only 7 filler bytes; the values are in the extra data.
  const TBytes arrayToken = TBytes().U8(0x60).U16(0).U16(0).U16(0).U8(0);
  EXPECT_EQ(Text(arrayToken, TFormulaReferenceStyle::A1, 0, 0, arrayExtra), "={1,2.5;\"a\"\"\",TRUE}");
  // Each array token takes the next block of extra data, so the blocks must be in token order. The
  // copies are needed because Bytes() appends in place and arrayToken is const.
  EXPECT_EQ(Text(TBytes(arrayToken).Bytes(arrayToken).FuncVar(2, 4), TFormulaReferenceStyle::A1, 0, 0,
                 TBytes(arrayExtra).Bytes(arrayExtra2)),
            "=SUM({1,2.5;\"a\"\"\",TRUE},{#N/A,})");

  struct Case {
    TBytes Rgce;
    const char* Text;
  };
  // Token 0x16 is an omitted argument and leaves an empty place. The IF jumps and the volatile
  // mark add no text, but attribute 0x10 is a SUM of one argument. An unlisted function number is
  // written as Unknown420 instead of failing. Spaces go before the next token: kind 0 is a blank,
  // 1 a line break, 2 stands before an opening and 4 before a closing parenthesis. Kind 6 is left
  // out.
  const Case cases[] = {
      {TBytes().U8(0x17).Str("He said \"no\""), "=\"He said \"\"no\"\"\""},
      {TBytes().U8(0x1D).U8(1).U8(0x1D).U8(0).Op(kEQ), "=TRUE=FALSE"},
      {TBytes().U8(0x1C).U8(0x07).U8(0x1C).U8(0x1D).U8(0x1C).U8(0x17).FuncVar(3, 4),
       "=SUM(#DIV/0!,#NAME?,#REF!)"},
      {TBytes().Num(0.5).Num(1e20).Num(-1.5e-7).Num(3.14159).FuncVar(4, 4),
       "=SUM(0.5,1E+20,-1.5E-07,3.14159)"},
      {TBytes().Ref(0, 0).Attr(0x02, 7).Int(1).Attr(0x08, 4).U8(0x16).FuncVar(3, 1), "=IF(A1,1,)"},
      {TBytes().Ref(0, 0).U8(0x16).Int(2).FuncVar(3, 1), "=IF(A1,,2)"},
      {TBytes().Area(0, 2, 0, 0).Attr(0x10, 0), "=SUM(A1:A3)"},
      {TBytes().Func(74).Attr(0x01, 0).Op(kParen), "=(NOW())"},
      {TBytes().Int(1).Func(24), "=ABS(1)"},
      {TBytes().Int(1).Int(2).FuncVar(2, 420), "=Unknown420(1,2)"},
      {TBytes().Int(9).Area(0, 3, 0, 0).FuncVar(2, 344), "=SUBTOTAL(9,A1:A4)"},
      {TBytes().Ref(0, 0).Space(0, 1).Ref(0, 1).Op(kAdd), "=A1+ B1"},
      {TBytes().Ref(0, 0).Ref(0, 1).Space(0, 2).Op(kAdd), "=A1  +B1"},
      {TBytes().Ref(0, 0).Space(1, 1).Ref(0, 1).Op(kAdd), "=A1+\nB1"},
      {TBytes().Space(2, 1).Int(1).Space(4, 1).Op(kParen), "= (1 )"},
      {TBytes().Space(6, 3).Int(1), "=1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.Rgce), c.Text);
}

TEST(FormulaText, WhatCannotBeWrittenRaisesAReaderError) {
  const TBytes cases[] = {
      TBytes().Int(1).Int(2),                   // two values left
      TBytes().Int(1).Op(kAdd),                 // an operand missing
      TBytes().Int(1).FuncVar(3, 4),            // arguments missing
      TBytes().U8(0x23).U16(9).U16(0),          // unknown name
      TBytes().U8(0x3A).U16(40).U16(0).U16(0),  // unknown external sheet
      TBytes().U8(0x39).U16(0).U16(9).U16(0),   // unknown external name
      TBytes().U8(0x01).U16(0).U16(0),          // ptgExp without a cell store
      TBytes().U8(0x1C).U8(0x05),               // not an error code
  };
  // Decoding and writing both run inside Text, so the error may come from either step.
  for (const TBytes& rgce : cases) EXPECT_THROW(Text(rgce), ETabulixException);
  // An empty token list is an error too, not an empty formula.
  EXPECT_THROW(TFormulaConvertInternalToText::Convert(TParsedTokenList(), {}), ETabulixException);
}

TEST(FormulaText, SheetNameQuoting) {
  // Names that could be read as a cell in either notation are quoted, such as A1, R1C1 and RC.
  // ABCD1 is not, since the last column is XFD. A leading digit, blank, hyphen or apostrophe also
  // needs quotes, a dot or non-Latin letters do not.
  const std::pair<const char*, const char*> cases[] = {
      {"Sheet1", "Sheet1"},     {"My Sheet", "'My Sheet'"}, {"It's", "'It''s'"}, {"2019", "'2019'"},
      {"A1", "'A1'"},           {"R1C1", "'R1C1'"},         {"RC", "'RC'"},      {"Data.2", "Data.2"},
      {"Sheet-1", "'Sheet-1'"}, {"数据", "数据"},           {"ABCD1", "ABCD1"},  {"", "''"},
  };
  for (const auto& [name, quoted] : cases) EXPECT_EQ(QuoteSheetName(name), quoted);
  EXPECT_EQ(ColumnLetters(0), "A");
  EXPECT_EQ(ColumnLetters(25), "Z");
  // There is no zero digit, so AA follows Z directly. XFD is 24 * 676 + 6 * 26 + 4 = 16384, which
  // is index 16383.
  EXPECT_EQ(ColumnLetters(26), "AA");
  EXPECT_EQ(ColumnLetters(16383), "XFD");
}

}  // namespace
}  // namespace tabulix
