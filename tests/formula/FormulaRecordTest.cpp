/*
 * Checks how TBiff8FormulaReader joins a FORMULA record with the record that completes it: shared
 * formula, array, data table or string result. The reader remembers the formula it read last, and
 * the following record changes that object in place, so tests keep each returned record alive and
 * make the calls in file order. Shared formulas are expanded into the cell's own tokens. Array and
 * table formulas stay on the top-left record, and other cells reach them through the cell store
 * when GetValue runs.
 */
#include <gtest/gtest.h>

#include <map>

#include "Biff8FormulaDecoder.h"
#include "CellList.h"
#include "Exceptions.h"
#include "FormulaBytes.h"
#include "FormulaRecord.h"

namespace tabulix {
namespace {

using testing::TBytes;

// FORMULA record body: cell, format, cached number, options, reserved, cce, rgce.
TBytes FormulaBody(int row, int column, const TBytes& rgce, double cached = 0, int options = 0) {
  // The cached number starts at byte 6, after row, column and format. The string result test
  // overwrites it there, so moving a field breaks that test.
  TBytes body;
  body.U16(row).U16(column).U16(15).F64(cached).U16(options).U16(0).U16(0).U16(
      static_cast<int>(rgce.data.size()));
  return body.Bytes(rgce);
}
// Names the cell that holds the shared, array or table formula, which may be the formula's own
// cell.
TBytes ExpToken(int row, int column) {
  return TBytes().U8(0x01).U16(row).U16(column);
}
// The range is fixed at B1:B10, yet some tests use it for cells outside. The match goes through
// the cell named by the ptgExp, not through this range.
TBytes SharedBody(const TBytes& rgce) {
  TBytes body;
  body.U16(0).U16(9).U8(1).U8(1).U8(0).U8(10).U16(static_cast<int>(rgce.data.size()));
  return body.Bytes(rgce);
}

// The store as formula code sees it: array and table records by their top-left cell.
class TFakeCells final : public ICellList {
 public:
  // Holds plain pointers, so a record must outlive its entry. A record found without an array or
  // table counts as not found.
  std::map<std::pair<int, int>, const TFormulaRecord*> Formulas;
  bool TryGetArrayRecord(int row, int column, const TArrayRecord*& record) const override {
    auto it = Formulas.find({row, column});
    if (it == Formulas.end() || !it->second->ArrayRecord) return false;
    record = it->second->ArrayRecord.get();
    return true;
  }
  bool TryGetTableRecord(int row, int column, const TTableRecord*& record) const override {
    auto it = Formulas.find({row, column});
    if (it == Formulas.end() || !it->second->TableRecord) return false;
    record = it->second->TableRecord.get();
    return true;
  }
  // Throws so that a test fails if formula code takes this path instead of the Try methods.
  const TArrayRecord& GetArrayRecord(int, int) const override { throw XlsError(40); }
  const TTableRecord& GetTableRecord(int, int) const override { throw XlsError(40); }
  const TWorkbookGlobals* GetWorkbookGlobals() const override { return nullptr; }
};

// Passes the position separately, because relative references and the span depend on the cell
// being asked. Both returned text and result come from one GetValue call.
TFormula ValueAt(const TFormulaRecord& record, const ICellList& cells, int row, int column,
                 TFormulaReferenceStyle style = TFormulaReferenceStyle::A1, bool ignoreText = false) {
  TCellValue value;
  TCellValueContext context{&cells, row, column, style, ignoreText};
  record.GetValue(value, context);
  EXPECT_TRUE(value.IsFormula());
  return value.AsFormula();
}

TEST(FormulaRecords, SharedFormulaFilledDown) {
  TFunctionCache cache;
  TFormulaDecodeContext context;
  context.Cache = &cache;
  TBiff8FormulaReader reader(context);
  TFakeCells cells;
  // B1:B3 = A1*2 filled down; SUBTOTAL in the shared formula sets the flag in every cell.
  auto first = reader.ReadFormula(FormulaBody(0, 1, ExpToken(0, 1), 4, 0x0008).data);
  // Before the SHRFMLA arrives, the formula is just a ptgExp pointing at its own cell.
  EXPECT_EQ(first->Tokens->SingleExpToken()->Row, 0);
  TBytes shared;
  // RefN tokens hold offsets: row 0 and column 0xFF, which is -1. From B1 that gives A1, from B2
  // it gives A2.
  shared.Ref(0, 0xFF, true, true, 0x2C)
      .Int(2)
      .Op(0x05)
      .Int(9)
      .Ref(0, 0xFF, true, true, 0x2C)
      .FuncVar(2, 344)
      .Op(0x03);
  // Expands into the formula read last, here B1, and stores the tokens for later cells with the
  // same ptgExp.
  reader.ReadSharedFormula(SharedBody(shared).data);
  EXPECT_EQ(FormulaText(*first, {&cells, 0, 1}), "=A1*2+SUBTOTAL(9,A1)");
  // The record was read with 0x0008. Once the tokens are the cell's own, that shared flag is
  // cleared.
  EXPECT_EQ(first->Options, 0);
  EXPECT_TRUE(first->ContainsSubtotal);
  // From here on the shared tokens are already stored, so ReadFormula expands them at once and no
  // further SHRFMLA is needed.
  auto second = reader.ReadFormula(FormulaBody(1, 1, ExpToken(0, 1), 8, 0x0008).data);
  auto third = reader.ReadFormula(FormulaBody(2, 1, ExpToken(0, 1), 12, 0x0008).data);
  EXPECT_EQ(FormulaText(*second, {&cells, 1, 1}), "=A2*2+SUBTOTAL(9,A2)");
  EXPECT_EQ(FormulaText(*third, {&cells, 2, 1}), "=A3*2+SUBTOTAL(9,A3)");
  EXPECT_EQ(FormulaText(*third, {&cells, 2, 1, TFormulaReferenceStyle::R1C1}),
            "=RC[-1]*2+SUBTOTAL(9,RC[-1])");
  EXPECT_TRUE(third->ContainsSubtotal);
  EXPECT_EQ(third->CachedResult.Number, 12);
  // The reader keeps a plain pointer to this record, which the caller owns.
  EXPECT_EQ(reader.PreviousFormula(), third.get());
  // Shared tokens stay shared: the operator and function tokens are one object in every cell.
  EXPECT_EQ(second->Tokens->TokenPtr(2), third->Tokens->TokenPtr(2));
  // Index 5 is the function token: reference, 2, multiply, 9, reference, SUBTOTAL. Only the
  // references have to be made anew for each cell.
  EXPECT_EQ(second->Tokens->TokenPtr(5), third->Tokens->TokenPtr(5));
}

TEST(FormulaRecords, SharedFormulasWrapToTheBinaryGrid) {
  TFormulaDecodeContext context;
  TBiff8FormulaReader reader(context);
  TFakeCells cells;
  // With the offset of one row and one column, 65535 + 1 and 255 + 1 both wrap to 0, which gives
  // A1.
  auto last = reader.ReadFormula(FormulaBody(65535, 255, ExpToken(65535, 255)).data);
  reader.ReadSharedFormula(SharedBody(TBytes().Ref(1, 1, true, true, 0x2C)).data);
  EXPECT_EQ(FormulaText(*last, {&cells, 65535, 255}), "=A1");
}

// All three cells point at A1. The first SHRFMLA stores 1 under that key, the second only changes
// b to 2, and c takes the stored 1 again.
TEST(FormulaRecords, FirstSharedFormulaForAKeyStays) {
  TFormulaDecodeContext context;
  TBiff8FormulaReader reader(context);
  TFakeCells cells;
  auto a = reader.ReadFormula(FormulaBody(0, 0, ExpToken(0, 0)).data);
  reader.ReadSharedFormula(SharedBody(TBytes().Int(1)).data);
  auto b = reader.ReadFormula(FormulaBody(1, 0, ExpToken(0, 0)).data);
  reader.ReadSharedFormula(SharedBody(TBytes().Int(2)).data);  // same key: not stored, but expanded into b
  auto c = reader.ReadFormula(FormulaBody(2, 0, ExpToken(0, 0)).data);
  EXPECT_EQ(FormulaText(*a, {&cells, 0, 0}), "=1");
  EXPECT_EQ(FormulaText(*b, {&cells, 1, 0}), "=2");
  EXPECT_EQ(FormulaText(*c, {&cells, 2, 0}), "=1");
}

TEST(FormulaRecords, RecordsWithoutTheirFormulaAreInvalidFiles) {
  TFormulaDecodeContext context;
  // 18 bytes, enough for the fixed fields of an ARRAY or TABLE record, so the error comes from the
  // absent formula and not from the length.
  const TBytes anyBody = TBytes().U16(0).U16(0).U8(0).U8(0).U16(0).U16(0).U16(0).U16(0).U16(0).U16(0);
  // Also fixes the exception type and the exact message. Another type isn't caught here and fails
  // the test.
  auto expectFileInvalid = [](auto&& call) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const ETabulixXlsAdapterException& e) {
      EXPECT_EQ(e.ErrorCode(), 4);
      EXPECT_STREQ(e.what(), "Error reading Excel records. File invalid");
    }
  };
  // No formula has been read yet, so there is nothing to attach to. These four calls have to come
  // before the first ReadFormula.
  TBiff8FormulaReader fresh(context);
  expectFileInvalid([&] { fresh.SetFormulaString("abc"); });
  expectFileInvalid([&] { fresh.ReadSharedFormula(SharedBody(TBytes().Int(1)).data); });
  expectFileInvalid([&] { fresh.ReadArray(anyBody.data); });
  expectFileInvalid([&] { fresh.ReadTable(anyBody.data); });
  // A SHRFMLA after a formula that is not a single ptgExp.
  auto plain = fresh.ReadFormula(FormulaBody(0, 0, TBytes().Int(1)).data);
  expectFileInvalid([&] { fresh.ReadSharedFormula(SharedBody(TBytes().Int(1)).data); });
  // A FORMULA record shorter than its fixed fields.
  expectFileInvalid([&] { fresh.ReadFormula(TBytes().U16(0).U16(0).data); });
}

TEST(FormulaRecords, StringResultsComeFromTheStringRecord) {
  TFormulaDecodeContext context;
  TBiff8FormulaReader reader(context);
  TBytes body = FormulaBody(0, 0, TBytes().U8(0x17).Str("abc"));
  // The two 0xFF bytes at the end mark a result that isn't a number, and the 0 at the start says
  // it is a string.
  const unsigned char stringResult[8] = {0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  std::copy(std::begin(stringResult), std::end(stringResult), body.data.begin() + 6);
  auto record = reader.ReadFormula(body.data);
  EXPECT_EQ(record->CachedResult.Kind, TFormulaValueType::StringValue);
  // The FORMULA record only tells that a string will follow, so the text is empty until
  // SetFormulaString supplies it.
  EXPECT_EQ(record->CachedResult.Text, "");
  reader.SetFormulaString("abc");
  EXPECT_EQ(record->CachedResult.Kind, TFormulaValueType::StringValue);
  EXPECT_EQ(record->CachedResult.Text, "abc");
}

TEST(FormulaRecords, ArrayFormulaSpanEveryCell) {
  TFormulaDecodeContext context;
  TBiff8FormulaReader reader(context);
  TFakeCells cells;
  // {=A1:C2*2} over E1:G2.
  auto topLeft = reader.ReadFormula(FormulaBody(0, 4, ExpToken(0, 4), 5).data);
  TBytes arrayRgce;
  arrayRgce.Area(0, 1, 0, 2).Int(2).Op(0x05);
  TBytes arrayBody;
  // Rows 0 to 1 and columns 4 to 6, then the options and four different reserved bytes, so a
  // swapped or lost byte shows up.
  arrayBody.U16(0).U16(1).U8(4).U8(6).U16(1).U8(1).U8(2).U8(3).U8(4).U16(
      static_cast<int>(arrayRgce.data.size()));
  arrayBody.Bytes(arrayRgce);
  reader.ReadArray(arrayBody.data);
  ASSERT_NE(topLeft->ArrayRecord, nullptr);
  EXPECT_EQ(topLeft->ArrayRecord->Range, (TCellRange{0, 1, 4, 6}));
  EXPECT_EQ(topLeft->ArrayRecord->Options, 1);
  EXPECT_EQ(topLeft->ArrayRecord->Reserved[3], 4);
  // G2 only points at E1. It gets no array record of its own and must find the one on topLeft.
  auto other = reader.ReadFormula(FormulaBody(1, 6, ExpToken(0, 4), 7).data);
  // Both are registered under their own positions, but a lookup from G2 asks for {0, 4}.
  cells.Formulas[{0, 4}] = topLeft.get();
  cells.Formulas[{1, 6}] = other.get();

  const TFormula atTopLeft = ValueAt(*topLeft, cells, 0, 4);
  EXPECT_EQ(atTopLeft.Text, "=A1:C2*2");
  // Two rows by three columns. The last argument is true only for the top-left cell.
  EXPECT_EQ(atTopLeft.Span, TFormulaSpan::Make(2, 3, true));
  EXPECT_EQ(atTopLeft.Result.Number, 5);
  const TFormula atOther = ValueAt(*other, cells, 1, 6, TFormulaReferenceStyle::R1C1);
  // Counted from E1: A1 is 4 columns to the left, and C2 is one row down and 2 columns to the
  // left. Counted from G2 it would start with R[-1]C[-6].
  EXPECT_EQ(atOther.Text, "=RC[-4]:R[1]C[-2]*2");  // written for the top-left cell
  EXPECT_EQ(atOther.Span, TFormulaSpan::Make(2, 3, false));
  // The formula text is shared by the range, but each cell keeps its own cached result.
  EXPECT_EQ(atOther.Result.Number, 7);
  // With ignoreText set the formula is still returned, just with empty text.
  EXPECT_EQ(ValueAt(*other, cells, 1, 6, TFormulaReferenceStyle::A1, true).Text, "");

  // A ptgExp that finds nothing reads "=#N/A" and keeps its result, with the default span.
  auto orphan = reader.ReadFormula(FormulaBody(9, 9, ExpToken(7, 7), 3).data);
  const TFormula lost = ValueAt(*orphan, cells, 9, 9);
  EXPECT_EQ(lost.Text, "=#N/A");
  EXPECT_EQ(lost.Result.Number, 3);
  EXPECT_EQ(lost.Span, TFormulaSpan());
}

TEST(FormulaRecords, DataTables) {
  TFormulaDecodeContext context;
  TBiff8FormulaReader reader(context);
  TFakeCells cells;
  struct Case {
    int Options, RowInputRow, RowInputColumn, ColumnInputRow, ColumnInputColumn;
    int ExpectedOptions;
    TTableRecord Expected;
    const char* Text;
  };
  // Bit 0x0002 is dropped on reading. 0x0010 marks the row input as deleted and 0x0020 the column
  // input, whose coordinates become -1 and whose argument is left empty. In the third case column
  // 300 is beyond the last column 255, so the reader treats the input as deleted and sets 0x0010
  // itself.
  const Case cases[] = {
      {0x000E, 0, 1, 1, 0, 0x000C, {{2, 4, 2, 4}, 0x000C, 0, 1, 1, 0}, "=TABLE(B1,A2)"},
      {0x0010, 0, 1, 1, 0, 0x0010, {{2, 4, 2, 4}, 0x0010, -1, -1, 1, 0}, "=TABLE(,A2)"},
      {0x0000, 0, 300, 1, 0, 0x0010, {{2, 4, 2, 4}, 0x0010, -1, -1, 1, 0}, "=TABLE(,A2)"},
      {0x0020, 0, 1, 1, 0, 0x0020, {{2, 4, 2, 4}, 0x0020, 0, 1, -1, -1}, "=TABLE(B1,)"},
  };
  for (const Case& c : cases) {
    // Token 0x02 is the table counterpart of ptgExp and names the table's top-left cell, C3.
    auto formula = reader.ReadFormula(FormulaBody(2, 2, TBytes().U8(0x02).U16(2).U16(2)).data);
    TBytes body;
    body.U16(2).U16(4).U8(2).U8(4).U16(c.Options).U16(c.RowInputRow).U16(c.RowInputColumn);
    body.U16(c.ColumnInputRow).U16(c.ColumnInputColumn);
    reader.ReadTable(body.data);
    // Must stop the test on failure, because the next line dereferences the pointer.
    ASSERT_NE(formula->TableRecord, nullptr);
    const TTableRecord& t = *formula->TableRecord;
    EXPECT_EQ(t.Options, c.ExpectedOptions);
    EXPECT_EQ(t.Range, c.Expected.Range);
    EXPECT_EQ(std::make_tuple(t.RowInputRow, t.RowInputColumn, t.ColumnInputRow, t.ColumnInputColumn),
              std::make_tuple(c.Expected.RowInputRow, c.Expected.RowInputColumn, c.Expected.ColumnInputRow,
                              c.Expected.ColumnInputColumn));
    cells.Formulas[{2, 2}] = formula.get();
    const TFormula value = ValueAt(*formula, cells, 2, 2);
    EXPECT_EQ(value.Text, c.Text);
    // Rows 2 to 4 and columns 2 to 4 make a span of 3 by 3.
    EXPECT_EQ(value.Span, TFormulaSpan::Make(3, 3, true));
    // The record is freed at the end of this pass, so its pointer must not stay in the map.
    cells.Formulas.clear();
  }
}

}  // namespace
}  // namespace tabulix
