/*
 * Checks how a BIFF8 formula byte stream turns into internal tokens, and how the eight bytes of a
 * cached result are read. A test writes token bytes with the TBytes builder, passes them through
 * Decode, then inspects the token list by index. Pointer comparisons show which tokens are shared
 * instances. Bad input is expected to fail in two ways: numbered exceptions for invalid content
 * and std::out_of_range for data that ends too early. Positions in the input are byte offsets,
 * while positions in the decoded tokens are token indexes, so many expected values are the result
 * of that conversion.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "Biff8FormulaDecoder.h"
#include "Exceptions.h"
#include "FormulaBytes.h"
#include "FormulaRecord.h"
#include "FunctionTable.h"

namespace tabulix {
namespace {

using testing::TBytes;
using testing::TTestNames;

// Decodes rgce + extra with the cell (row, column) as base.
TDecodedFormula Decode(const TBytes& rgce, const TBytes& extra = {},
                       const TFormulaDecodeContext& context = {}, bool shared = false, int row = 0,
                       int column = 0) {
  // Both parts go into one buffer, but only the size of rgce is passed as the token length. The
  // decoder therefore has to find the extra data right behind the tokens and must not parse it as
  // tokens.
  TBytes all;
  all.Bytes(rgce).Bytes(extra);
  return TFormulaConvertBiff8ToInternal::ConvertTokens(context, row, column, all.data, 0, rgce.data.size(),
                                                       shared);
}

template <typename T>
const T& TokenAt(const TDecodedFormula& decoded, int index) {
  // The cast is unchecked, so T has to match the token that really stands at the index. Where a
  // test also compares Kind or Count, it confirms the layout that the cast relies on.
  return static_cast<const T&>((*decoded.Tokens)[index]);
}

// The message of the numbered error a call raises.
template <typename F>
std::pair<int, std::string> NumberedError(F&& call) {
  // Only ETabulixException is turned into a result. An exception outside that class, such as a
  // range error, leaves this helper and fails the calling test.
  try {
    call();
  } catch (const ETabulixException& e) {
    return {e.ErrorCode(), e.what()};
  }
  // Reached when the call raised nothing. The code -1 differs from the codes the tests expect, so
  // a missing error shows up as a failed comparison.
  return {-1, "no error"};
}

TEST(Biff8Decoder, OperandsOperatorsAndClassBits) {
  TBytes rgce;
  rgce.Int(7).Num(2.5).U8(0x17).Str("say \"hi\"").U8(0x1D).U8(1).U8(0x1C).U8(0x2A).U8(0x16);
  // Ref takes "is relative" flags for row and column, while TRefCorner holds "is absolute" flags.
  // So false, true here is expected back as true, false below.
  rgce.Ref(3, 4, false, true, 0x44).Ref(3, 4, true, false, 0x64);
  for (int op = 0x03; op <= 0x15; ++op) rgce.Op(op);
  const TDecodedFormula d = Decode(rgce);
  // Eight operands come first, then one token for each byte from 0x03 to 0x15, which makes 19.
  // Operator op is at index 8 + op - 0x03, so 0x15 is at 26.
  ASSERT_EQ(d.Tokens->Count(), 8 + 19);
  EXPECT_EQ(TokenAt<TIntDataToken>(d, 0).Value, 7);
  EXPECT_EQ(TokenAt<TNumDataToken>(d, 1).Value, 2.5);
  EXPECT_EQ(TokenAt<TStrDataToken>(d, 2).Value, "say \"hi\"");
  EXPECT_TRUE(TokenAt<TBoolDataToken>(d, 3).Value);
  EXPECT_EQ(TokenAt<TErrDataToken>(d, 4).Code, 0x2A);
  EXPECT_EQ((*d.Tokens)[5].Kind, TTokenKind::MissingArg);
  const auto& valueRef = TokenAt<TRefToken>(d, 6);
  EXPECT_EQ(valueRef.Kind, TTokenKind::Ref);
  EXPECT_EQ(valueRef.TokenByte, 0x44);  // class bits kept
  EXPECT_EQ(valueRef.Cell, (TRefCorner{3, 4, true, false}));
  EXPECT_EQ(TokenAt<TRefToken>(d, 7).TokenByte, 0x64);
  EXPECT_EQ(TokenAt<TRefToken>(d, 7).Cell, (TRefCorner{3, 4, false, true}));
  // Operators are the shared instances, in byte order.
  for (int op = 0x03; op <= 0x14; ++op) {
    EXPECT_EQ(d.Tokens->TokenPtr(8 + op - 0x03), SharedOperatorToken(static_cast<TOperator>(op)));
  }
  // Byte 0x15 is the parenthesis, which has its own shared instance, so the operator loop stops at
  // 0x14.
  EXPECT_EQ(d.Tokens->TokenPtr(8 + 0x15 - 0x03), SharedParenToken());
}

// The byte after 0x17 counts characters, not bytes: 3 characters take 6 bytes in the 16-bit form
// and 2 take 2 bytes in the compressed form. Both forms must come out as UTF-8.
TEST(Biff8Decoder, UnicodeStringsInPtgStr) {
  TBytes rgce;
  rgce.U8(0x17).U8(3).U8(1).U16(0x00E9).U16(0x4E2D).U16(0x0041);  // é 中 A, 16-bit characters
  rgce.U8(0x17).U8(2).U8(0).U8(0xE9).U8(0x41);                    // é A, compressed Latin-1
  const TDecodedFormula d = Decode(rgce);
  // The literal is split because a hex escape takes every hex digit that follows it. Written
  // together, \xAD and A would be read as one escape.
  EXPECT_EQ(TokenAt<TStrDataToken>(d, 0).Value,
            "\xC3\xA9\xE4\xB8\xAD"
            "A");
  EXPECT_EQ(TokenAt<TStrDataToken>(d, 1).Value,
            "\xC3\xA9"
            "A");
}

// A range that reaches the last row or column of the 65536 x 256 grid stands for a whole column or
// row, so its end moves to the last row or column of the 1048576 x 16384 grid. With
// KeepBinaryFormatLimits set, the stored ends stay as they are.
TEST(Biff8Decoder, WholeColumnsAndRowsWidenToTheLargeGrid) {
  TBytes rgce;
  rgce.Area(0, 0xFFFF, 0, 0).Area(4, 4, 0, 0xFF);
  TDecodedFormula d = Decode(rgce);
  EXPECT_EQ(TokenAt<TAreaToken>(d, 0).Last.Row, 1048575);
  EXPECT_EQ(TokenAt<TAreaToken>(d, 1).Last.Column, 16383);
  KeepBinaryFormatLimits = true;
  d = Decode(rgce);
  // The switch is global, so it is put back before the checks. Left on, it would change what later
  // decodes in the same process return.
  KeepBinaryFormatLimits = false;
  EXPECT_EQ(TokenAt<TAreaToken>(d, 0).Last.Row, 65535);
  EXPECT_EQ(TokenAt<TAreaToken>(d, 1).Last.Column, 255);
}

// In relative tokens a row is a signed 16-bit offset and a column a signed 8-bit one: 0xFFFF is -1
// and 0xFE is -2. A coordinate flagged as absolute keeps its plain value, like row 5 in the second
// reference.
TEST(Biff8Decoder, RelativeTokensKeepSignedOffsets) {
  TBytes rgce;
  rgce.Ref(0xFFFF, 0xFF, true, true, 0x2C);                             // RefN: row -1, column -1
  rgce.Ref(5, 0xFE, false, true, 0x4C);                                 // RefN: absolute row 5, column -2
  rgce.Area(1, 0xFFFF, 2, 3, true, 0x2D);                               // AreaN
  rgce.U8(0x3A).U16(2).U16(0xFFFF).U16(TBytes::Field(1, true, false));  // Ref3d, read as Ref3dN when shared
  const TDecodedFormula d = Decode(rgce, {}, {}, true);
  EXPECT_EQ(TokenAt<TRefToken>(d, 0).Kind, TTokenKind::RefN);
  EXPECT_EQ(TokenAt<TRefToken>(d, 0).Cell, (TRefCorner{-1, -1, false, false}));
  EXPECT_EQ(TokenAt<TRefToken>(d, 1).Cell, (TRefCorner{5, -2, true, false}));
  EXPECT_EQ(TokenAt<TAreaToken>(d, 2).First, (TRefCorner{1, 2, false, false}));
  // Here 0xFFFF is the offset -1, not the last row, so it is not widened. The corners are not
  // sorted either: the first row offset 1 stays above the last row offset -1.
  EXPECT_EQ(TokenAt<TAreaToken>(d, 2).Last, (TRefCorner{-1, 3, false, false}));
  const auto& ref3d = TokenAt<TRefToken>(d, 3);
  EXPECT_EQ(ref3d.Kind, TTokenKind::Ref3dN);
  EXPECT_EQ(ref3d.ExternSheet, 2);
  EXPECT_EQ(ref3d.Cell, (TRefCorner{-1, 1, false, true}));

  // Without the shared flag the 3-D area keeps its plain kind instead of an N kind. Sheet index
  // 0xFFFF is read as -1, and name indexes come out as stored.
  TBytes cellFormula;
  cellFormula.U8(0x3B)
      .U16(0xFFFF)
      .U16(0)
      .U16(9)
      .U16(0)
      .U16(1)
      .U8(0x39)
      .U16(1)
      .U16(2)
      .U16(0)
      .U8(0x23)
      .U16(4)
      .U16(0);
  const TDecodedFormula cell = Decode(cellFormula);
  EXPECT_EQ(TokenAt<TAreaToken>(cell, 0).Kind, TTokenKind::Area3d);
  EXPECT_EQ(TokenAt<TAreaToken>(cell, 0).ExternSheet, -1);
  EXPECT_EQ(TokenAt<TNameXToken>(cell, 1).ExternSheet, 1);
  EXPECT_EQ(TokenAt<TNameXToken>(cell, 1).NameIndex, 2);
  EXPECT_EQ(TokenAt<TNameToken>(cell, 2).NameIndex, 4);
}

TEST(Biff8Decoder, AttributesInAllForms) {
  // IF(A1,1,2) as written with its jumps, CHOOSE with two choices, and the other attributes.
  TBytes rgce;
  rgce.Ref(0, 0);                            // 0
  // An if distance counts from the end of its 4-byte token, while a goto distance counts from one
  // byte further on. That is why the sums use 5 + 4 here and 12 + 5 for the goto below.
  rgce.Attr(0x02, 7);                        // 5: if -> position 5 + 4 + 7 = 16
  rgce.Int(1);                               // 9
  rgce.Attr(0x08, 6);                        // 12: goto -> 12 + 5 + 6 = 23
  rgce.Int(2);                               // 16
  rgce.FuncVar(3, 1);                        // 19
  // The count is 2, but the table has three entries: one for each choice and one more for the
  // position after the last of them.
  rgce.Attr(0x04, 2).U16(6).U16(9).U16(12);  // 23: choose, offsets from position 27
  rgce.Int(1);                               // 33 = 27 + 6
  rgce.Int(2);                               // 36 = 27 + 9
  rgce.Int(3);                               // 39 = 27 + 12
  rgce.Attr(0x10, 0);                        // 42: sum
  rgce.Attr(0x01, 0);                        // 46: volatile
  rgce.Space(1, 2);                          // 50: two line breaks
  rgce.Attr(0x00, 3);                        // 54: attribute 0 is a goto: 54 + 5 + 3 = 62, the end
  rgce.Attr(0x20, 0);                        // 58: no token
  TFunctionCache cache;
  TFormulaDecodeContext context;
  context.Cache = &cache;
  const TDecodedFormula d = Decode(rgce, {}, context);
  // The 0x20 attribute takes 4 bytes and yields no token, so 15 written items give 14 tokens.
  ASSERT_EQ(d.Tokens->Count(), 14);
  EXPECT_EQ(TokenAt<TAttrJumpToken>(d, 1).Kind, TTokenKind::AttrOptIf);
  // Targets are token indexes. Byte 16 is the start of Int(2), the fifth token, hence 4.
  EXPECT_EQ(TokenAt<TAttrJumpToken>(d, 1).Targets, std::vector<int>{4});
  EXPECT_EQ(TokenAt<TAttrJumpToken>(d, 3).Kind, TTokenKind::AttrGoto);
  EXPECT_EQ(TokenAt<TAttrJumpToken>(d, 3).Targets, std::vector<int>{6});
  const auto& choose = TokenAt<TAttrJumpToken>(d, 6);
  EXPECT_EQ(choose.Kind, TTokenKind::AttrOptChoose);
  EXPECT_EQ(choose.Targets, (std::vector<int>{7, 8, 9}));  // 2 choices: 9 bytes after the token byte
  EXPECT_EQ(d.Tokens->TokenPtr(10), SharedAttrSumToken());
  EXPECT_EQ(d.Tokens->TokenPtr(11), SharedAttrVolatileToken());
  const auto& space = TokenAt<TAttrSpaceToken>(d, 12);
  EXPECT_EQ(space.SpaceKind, 1);
  EXPECT_EQ(space.Count, 2);
  EXPECT_EQ(TokenAt<TAttrJumpToken>(d, 13).Kind, TTokenKind::AttrGoto);
  // Byte 62 is the end of the stream, which is a valid target and maps to the token count, 14.
  EXPECT_EQ(TokenAt<TAttrJumpToken>(d, 13).Targets, std::vector<int>{14});
  // Space and function tokens come from the cache: a second decode shares them.
  const TDecodedFormula again = Decode(rgce, {}, context);
  EXPECT_EQ(again.Tokens->TokenPtr(12), d.Tokens->TokenPtr(12));
  EXPECT_EQ(again.Tokens->TokenPtr(5), d.Tokens->TokenPtr(5));
  // The reference is built anew by each decode. Both results are still alive here, so different
  // addresses do mean different objects.
  EXPECT_NE(again.Tokens->TokenPtr(0), d.Tokens->TokenPtr(0));
}

// SubExpressionEnd is the index of the first token after the sub-expression. The MemFunc ends at
// byte 14, where the MemArea starts as token 4. A token with length 0 ends at its own index plus
// one.
TEST(Biff8Decoder, MemoryTokensPointPastTheirSubExpression) {
  TBytes rgce;
  rgce.U8(0x29).U16(11);                       // 0: MemFunc, sub-expression ends at 0 + 3 + 11 = 14
  rgce.Ref(0, 0).Ref(1, 1).Op(0x11);           // 3, 8, 13
  rgce.U8(0x26).U16(0).U16(0).U16(9);          // 14: MemArea, ends at 14 + 7 + 9 = 30
  rgce.Area(0, 9, 0, 1);                       // 21
  rgce.U8(0x27).U8(0x17).U8(0).U16(0).U16(0);  // 30: MemErr #REF!, ends at 37
  rgce.U8(0x28).U16(0).U16(0).U16(0);          // 37: MemNoMem, ends at 44
  rgce.U8(0x2E).U16(0);                        // 44: MemAreaN, ends at 47
  rgce.U8(0x2F).U16(0);                        // 47: MemNoMemN, ends at 50
  rgce.Int(1);                                 // 50
  TBytes extra;
  // One block with a count of 1 is all the extra data there is. Of the six memory tokens only the
  // MemArea can take one, so the others must decode without reading any.
  extra.U16(1).U16(0).U16(9).U16(0).U16(1);  // the MemArea's rectangle
  const TDecodedFormula d = Decode(rgce, extra);
  ASSERT_EQ(d.Tokens->Count(), 11);
  const TTokenKind kinds[] = {TTokenKind::MemFunc,  TTokenKind::MemArea,  TTokenKind::MemErr,
                              TTokenKind::MemNoMem, TTokenKind::MemAreaN, TTokenKind::MemNoMemN};
  const int positions[] = {0, 4, 6, 7, 8, 9};
  const int ends[] = {4, 6, 7, 8, 9, 10};
  for (int i = 0; i < 6; ++i) {
    const auto& mem = TokenAt<TMemToken>(d, positions[i]);
    EXPECT_EQ(mem.Kind, kinds[i]);
    EXPECT_EQ(mem.SubExpressionEnd, ends[i]);
  }
  EXPECT_EQ(TokenAt<TMemToken>(d, 4).Rectangles, (std::vector<TMemRectangle>{{0, 9, 0, 1}}));
  EXPECT_EQ(TokenAt<TMemToken>(d, 6).ErrorCode, 0x17);
}

// A jump or sub-expression end must fall on the start of a token or on the end of the stream. The
// if lands on 0 + 4 + 1 = 5, inside the Int at 4 to 6. The goto lands on 15, while the stream ends
// at 7. The choose table points to 8, which is fine, and to 9, inside the Int at 8. The memory
// token ends at 4, inside the reference at 3.
TEST(Biff8Decoder, TargetsOffATokenStartAreInvalidFiles) {
  struct Case {
    const char* Name;
    TBytes Rgce;
  };
  std::vector<Case> cases;
  cases.push_back({"if into an operand", TBytes().Attr(0x02, 1).Int(1).Int(2)});
  cases.push_back({"goto past the end", TBytes().Attr(0x08, 10).Int(1)});
  cases.push_back({"choose offset inside a token", TBytes().Attr(0x04, 1).U16(4).U16(5).Int(1).Int(2)});
  cases.push_back({"memory token into a reference", TBytes().U8(0x29).U16(1).Ref(0, 0)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto [code, message] = NumberedError([&] { Decode(c.Rgce); });
    EXPECT_EQ(code, 4);
    EXPECT_EQ(message, "Error reading Excel records. File invalid");
  }
}

TEST(Biff8Decoder, ArrayConstantsFromTheExtraData) {
  TBytes rgce;
  rgce.U8(0x60).U16(0).U16(0).U16(0).U8(0);  // ptgArray (array class), 7 unused bytes
  rgce.U8(0x20).U16(0).U16(0).U16(0).U8(0);  // a second one reads the next extra block
  TBytes extra;
  // The column and row counts are stored less one, columns in one byte and rows in two. The values
  // follow in stream order. Each starts with a type byte, and all but strings are padded to 9
  // bytes in total.
  extra.U8(1).U16(1);  // 2 columns, 2 rows
  extra.U8(1)
      .F64(1.5)
      .U8(2)
      .Str("a\"b", 2)
      .U8(4)
      .U8(1)
      .U16(0)
      .U16(0)
      .U16(0)
      .U8(0)
      .U8(16)
      .U8(0x2A)
      .U16(0)
      .U16(0)
      .U16(0)
      .U8(0);
  extra.U8(0).U16(0);  // 1 x 1
  // Type 0 is an empty value. Its 8 bytes are still present and have to be skipped.
  extra.U8(0).F64(0);
  TFunctionCache cache;
  TFormulaDecodeContext context;
  context.Cache = &cache;
  const TDecodedFormula d = Decode(rgce, extra, context);
  const auto& array = TokenAt<TArrayDataToken>(d, 0);
  EXPECT_EQ(array.TokenByte, 0x60);
  EXPECT_EQ(array.Rows, 2);
  EXPECT_EQ(array.Columns, 2);
  using K = TArrayConstantValue::TKind;
  ASSERT_EQ(array.Values.size(), 4u);
  EXPECT_EQ(array.Values[0], (TArrayConstantValue{K::Number, 1.5, ""}));
  EXPECT_EQ(array.Values[1], (TArrayConstantValue{K::String, 0, "a\"b"}));
  EXPECT_EQ(array.Values[2], (TArrayConstantValue{K::Boolean, 1, ""}));
  EXPECT_EQ(array.Values[3], (TArrayConstantValue{K::Error, 0x2A, ""}));
  EXPECT_EQ(TokenAt<TArrayDataToken>(d, 1).Values[0].Kind, K::Empty);
  // Equal constants are one cached token.
  EXPECT_EQ(Decode(rgce, extra, context).Tokens->TokenPtr(0), d.Tokens->TokenPtr(0));

  TBytes badExtra;
  // Value type 3 is not one the decoder accepts. The message below reports this type byte, not the
  // 0x20 of the array token.
  badExtra.U8(0).U16(0).U8(3).F64(0);
  context.IgnoreInvalidFormulas = true;  // does not apply to array constants
  const auto [code, message] =
      NumberedError([&] { Decode(TBytes().U8(0x20).U16(0).U16(0).U16(0).U8(0), badExtra, context); });
  EXPECT_EQ(code, 10);
  EXPECT_EQ(message, "Error reading formula, Token Id: 0x03 is not supported");
}

// Data that ends too early is reported as std::out_of_range, not as a numbered error. For the huge
// array below, 0xFF and 0xFFFF mean 256 columns by 65536 rows, about 16.7 million values, with one
// byte left to read.
TEST(Biff8Decoder, TruncatedDataIsARangeError) {
  const TBytes cases[] = {
      TBytes().U8(0x24).U16(0),                      // ptgRef without its column
      TBytes().U8(0x17).U8(5).U8(0).U8('a'),         // ptgStr shorter than its count
      TBytes().Attr(0x04, 3).U16(0),                 // choose table cut short
      TBytes().U8(0x1F).U16(0),                      // ptgNum cut short
      TBytes().U8(0x20).U16(0).U16(0).U16(0).U8(0),  // ptgArray without extra data
      TBytes().U8(0x26).U16(0).U16(0).U16(0),        // ptgMemArea without its rectangles
  };
  for (const TBytes& rgce : cases) {
    try {
      Decode(rgce);
      ADD_FAILURE() << "no error";
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "Range check error");
    }
  }
  // A huge array constant claims more values than there are bytes: refused before allocating.
  EXPECT_THROW(Decode(TBytes().U8(0x20).U16(0).U16(0).U16(0).U8(0), TBytes().U8(0xFF).U16(0xFFFF).U8(1)),
               std::out_of_range);
  // cce beyond the record.
  TBytes data;
  // Int(1) takes 3 bytes. A length of 10 goes past the buffer, and a length of 2 ends inside the
  // token even though its third byte could be read.
  data.Int(1);
  EXPECT_THROW(TFormulaConvertBiff8ToInternal::ConvertTokens({}, 0, 0, data.data, 0, 10, false),
               std::out_of_range);
  // A token running from the rgce into the extra data.
  EXPECT_THROW(TFormulaConvertBiff8ToInternal::ConvertTokens({}, 0, 0, data.data, 0, 2, false),
               std::out_of_range);
}

TEST(Biff8Decoder, InvalidFormulasFailOrAreSkippedWithANote) {
  // Func(420) fails because the fixed form carries no argument count and the id is unknown.
  // FuncVar with the same id decodes, since it brings its own count.
  const TBytes unsupported[] = {TBytes().Int(1).U8(0x00), TBytes().U8(0x18).U16(0), TBytes().U8(0x3E),
                                TBytes().Func(420)};
  for (const TBytes& rgce : unsupported) {
    // Row and column are passed zero-based and reported one-based, so 2, 1 gives row 3, column 2.
    // The same step turns -1, -1 into 0, 0 for formulas without a cell.
    const auto [code, message] = NumberedError([&] { Decode(rgce, {}, {}, false, 2, 1); });
    EXPECT_EQ(code, 8);
    EXPECT_EQ(message, "Invalid formula in the cell at row 3, column 2.");
  }
  // Shared and array formulas have no cell: row and column 0.
  EXPECT_EQ(NumberedError([&] { Decode(TBytes().U8(0x00), {}, {}, true, -1, -1); }).second,
            "Invalid formula in the cell at row 0, column 0.");

  std::vector<TRecoveryInvalidFormulaTokens> notes;
  TFormulaDecodeContext context;
  context.IgnoreInvalidFormulas = true;
  context.FileName = "book.xls";
  context.OnInvalidFormula = [&notes](const TRecoveryInvalidFormulaTokens& note) { notes.push_back(note); };
  // The Int before the bad token is dropped too: a skipped formula has no tokens at all, not a
  // partial list. The note carries code 92, not the 8 of the exception it replaces.
  const TDecodedFormula d = Decode(TBytes().Int(1).Func(420), {}, context);
  EXPECT_TRUE(d.Tokens->IsEmpty());
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].ErrorCode, 92);
  EXPECT_EQ(notes[0].Message, "The file has an invalid formula.");
  EXPECT_EQ(notes[0].FileName, "book.xls");
}

TEST(Biff8Decoder, Functions) {
  // ptgFunc takes the table's fixed count; a variable-count function there is an assertion failure.
  TDecodedFormula d = Decode(TBytes().Int(1).Func(24));  // ABS
  EXPECT_EQ(TokenAt<TFunctionToken>(d, 1).ArgumentCount, 1);
  EXPECT_EQ(TokenAt<TFunctionToken>(d, 1).Function->Name, "ABS");
  try {
    Decode(TBytes().Int(1).Func(4));
    ADD_FAILURE() << "no error";
  } catch (const std::logic_error& e) {
    // A range error is also a std::logic_error, so the message is what shows that the right check
    // failed.
    EXPECT_STREQ(e.what(), "On a fixed formula the min count of arguments should be the same as the max");
  }
  // ptgFuncVar with an unknown id keeps its count and gets the id's placeholder; bit 7 of the count is
  // ignored.
  d = Decode(TBytes().Int(1).Int(2).FuncVar(0x82, 420));
  // 0x82 without bit 7 is 2, the number of operands before the call.
  EXPECT_EQ(TokenAt<TFunctionToken>(d, 2).ArgumentCount, 2);
  EXPECT_EQ(TokenAt<TFunctionToken>(d, 2).Function, PlaceholderFunction(420));
  EXPECT_EQ(TokenAt<TFunctionToken>(d, 2).Function->Name, "Unknown420");
  // SUBTOTAL sets its flag.
  d = Decode(TBytes().Int(9).Area(0, 3, 0, 0).FuncVar(2, 344));
  EXPECT_TRUE(d.ContainsSubtotal);
  EXPECT_FALSE(d.ContainsAggregate);
}

TEST(Biff8Decoder, CallsByNameBecomeLaterFunctions) {
  TTestNames names;
  // Name indexes count from 1, so index 2 is the AGGREGATE entry. Its upper-case prefix must be
  // recognised as well.
  names.Defined = {"Other", "_XLFN.AGGREGATE", "_xlfn.NOSUCHFUNCTION"};
  TFormulaDecodeContext context;
  context.Names = &names;
  // AGGREGATE(9,4,A1:A3) written as function 255 with the name "_xlfn.AGGREGATE" as its first argument.
  TBytes fixed;
  // The count of 4 includes the name. Once the call is resolved, the name token is removed and the
  // count drops to 3, which leaves 4 of the 5 tokens.
  fixed.U8(0x23).U16(2).U16(0).Int(9).Int(4).Area(0, 2, 0, 0).FuncVar(4, 255);
  const TDecodedFormula d = Decode(fixed, {}, context);
  ASSERT_EQ(d.Tokens->Count(), 4);
  const auto& call = TokenAt<TFunctionToken>(d, 3);
  EXPECT_EQ(call.Function->Id, 515);
  EXPECT_EQ(call.ArgumentCount, 3);
  EXPECT_TRUE(d.ContainsAggregate);

  // The token positions after the removed name move down: a jump after the call still lands on the end.
  TBytes withJump = fixed;
  withJump.Attr(0x08, 2).Int(1);  // goto at 24: target 24 + 5 + 2 = 31, the end
  const TDecodedFormula jumped = Decode(withJump, {}, context);
  ASSERT_EQ(jumped.Tokens->Count(), 6);
  // Seven tokens are written and one is removed, so the end is index 6. A target computed before
  // the removal would be 7, past the end.
  EXPECT_EQ(TokenAt<TAttrJumpToken>(jumped, 4).Targets, std::vector<int>{6});

  // Other names, unknown functions and external names stay calls of function 255.
  for (int nameIndex : {1, 3, 9}) {
    TBytes other;
    other.U8(0x23).U16(nameIndex).U16(0).Int(1).FuncVar(2, 255);
    const TDecodedFormula kept = Decode(other, {}, context);
    EXPECT_EQ(kept.Tokens->Count(), 3);
    EXPECT_TRUE(TokenAt<TFunctionToken>(kept, 2).IsUserDefined());
  }
  TBytes external;
  // The external name also has index 2, but it must not be looked up among the defined names,
  // where 2 is AGGREGATE.
  external.U8(0x39).U16(0).U16(2).U16(0).Int(1).FuncVar(2, 255);
  EXPECT_EQ(Decode(external, {}, context).Tokens->Count(), 3);
}

// A result whose last two bytes are 0xFF is not a number: byte 0 gives the type and byte 2 the
// value. As a double, that pattern would be a NaN, so it cannot clash with an ordinary number such
// as 2.5. Types 0 and 3 are both strings. Unknown types and unknown error codes, such as 44 and 5,
// give Empty.
TEST(Biff8Decoder, CachedResults) {
  struct Case {
    std::vector<unsigned char> Bytes;
    TFormulaValueType Kind;
    double Number;
  };
  TBytes number;
  number.F64(2.5);
  const Case cases[] = {
      {number.data, TFormulaValueType::Number, 2.5},
      {{0, 0, 0, 0, 0, 0, 0xFF, 0xFF}, TFormulaValueType::StringValue, 0},
      {{3, 0, 0, 0, 0, 0, 0xFF, 0xFF}, TFormulaValueType::StringValue, 0},
      {{1, 0, 1, 0, 0, 0, 0xFF, 0xFF}, TFormulaValueType::Boolean, 1},
      {{1, 0, 2, 0, 0, 0, 0xFF, 0xFF}, TFormulaValueType::Boolean, 0},
      {{2, 0, 0x2A, 0, 0, 0, 0xFF, 0xFF}, TFormulaValueType::Error, 0x2A},
      {{2, 0, 44, 0, 0, 0, 0xFF, 0xFF}, TFormulaValueType::Empty, 0},
      {{2, 0, 5, 0, 0, 0, 0xFF, 0xFF}, TFormulaValueType::Empty, 0},
      {{9, 0, 0, 0, 0, 0, 0xFF, 0xFF}, TFormulaValueType::Empty, 0},
  };
  for (const Case& c : cases) {
    // Only a pointer is passed, without a length, so each case must hold all eight bytes.
    const TSingleFormulaValue value = DecodeFormulaCachedResult(c.Bytes.data());
    EXPECT_EQ(value.Kind, c.Kind);
    EXPECT_EQ(value.Number, c.Number);
    // Text is empty for strings too, because the eight bytes say only that the result is a string,
    // not what it contains.
    EXPECT_EQ(value.Text, "");
  }
}

}  // namespace
}  // namespace tabulix
