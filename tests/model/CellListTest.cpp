/*
 * Tests how cells and strings are kept in memory: the RK coding of numbers, the rows of TCellList
 * and the shared string table TSST. Cells are made by TCell, handed to AddCell and read back
 * through ValueAt, which also returns the format index. A number is stored inline in its cell, as
 * RK if that keeps every bit and otherwise as a double, while a text can be a counted reference
 * into the string table of TWorkbookGlobals. Tests that use that table therefore declare the
 * globals before the cell list, so that the list is destroyed first and can release its
 * references.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "CellList.h"
#include "Exceptions.h"
#include "SST.h"
#include "Workbook.h"

using namespace tabulix;

namespace {
// Sets xf to the format index of the stored cell, or to -1 where no cell is stored; that tells a
// gap from a formatted blank.
TCellValue ValueAt(const TCellList& cells, int row, int column, int& xf) {
  return cells.GetCellValue(row, column, TFormulaReferenceStyle::A1, false, xf);
}
TCellValue ValueAt(const TCellList& cells, int row, int column) {
  int xf;
  return ValueAt(cells, row, column, xf);
}
// Hands a newly allocated record to the list, which takes over its ownership.
void AddNumber(TCellList& cells, int row, int column, double value, int xf = 0) {
  cells.AddCell(TCell::MakeCell(column, xf, new TNumberRecord(value)), row);
}
}  // namespace

TEST(Rk, Decoding) {
  // Bit 0 of an RK means "divide by 100" and bit 1 means a signed integer in the upper 30 bits;
  // without bit 1 those bits are the top of a double. 0x1EF is 495: both flags are set, 495 >> 2
  // is 123, and the value is 1.23.
  const std::pair<uint32_t, double> cases[] = {
      {0x3FF00000u, 1.0},  {0x00000006u, 1.0},  {0x00000007u, 0.01},
      {0xFFFFFFFEu, -1.0}, {0x000001EFu, 1.23}, {0x3FF00001u, 0.01},
  };
  for (const auto& [rk, value] : cases)
    EXPECT_DOUBLE_EQ(DecodeRk(static_cast<int32_t>(rk)), value) << std::hex << rk;
}

TEST(Rk, EncodingTriesTheDoubleFormFirstForEachMultiplier) {
  // 3.0 would also fit the integer form, as 14, but the double form is tried first. 123456789 has
  // too many significant bits for that form and becomes an integer. -0.0 encodes as plain 0, which
  // EXPECT_DOUBLE_EQ accepts because the two zeros compare equal.
  const std::pair<double, uint32_t> cases[] = {
      {0.5, 0x3FE00000u},
      {3.0, 0x40080000u},
      {0.1, 0x40240001u},  // 10.0 as a double, divided by 100
      {123456789.0, 123456789u * 4u + 2u},
      {-0.0, 0u},
      {-1.0, 0xBFF00000u},
  };
  for (const auto& [value, rk] : cases) {
    const auto encoded = EncodeRk(value);
    ASSERT_TRUE(encoded.has_value()) << value;
    EXPECT_EQ(static_cast<uint32_t>(*encoded), rk) << value;
    EXPECT_DOUBLE_EQ(DecodeRk(*encoded), value);
  }
  // Numbers with no RK form. Infinity is refused too, although the upper bits of its double would
  // fit.
  for (double value : {1e301, -1e301, std::nan(""), std::numeric_limits<double>::infinity(), 0.123456789})
    EXPECT_FALSE(EncodeRk(value).has_value()) << value;
}

namespace {
// The cell of a number holds the RK form EncodeRk gives when that form keeps the number (sign of zero
// included), else the number's own bits.
void ExpectRkFormEncodingGives(const TCell& cell, double value) {
  const std::optional<int32_t> rk = EncodeRk(value);
  // The sign needs its own check: -0.0 encodes to 0 and 0.0 == -0.0 holds, yet the sign would be
  // lost, so such a cell must keep the double.
  const bool keeps = rk && DecodeRk(*rk) == value && std::signbit(DecodeRk(*rk)) == std::signbit(value);
  ASSERT_EQ(!keeps, cell.IsInlineDouble());
  if (keeps) {
    EXPECT_EQ(cell.RkValue(), *rk);
  }
  const double stored = cell.InlineNumber();
  // Compares bytes because == would take -0.0 for 0.0 and would fail for NaN.
  EXPECT_EQ(std::memcmp(&stored, &value, sizeof stored), 0);
}
}  // namespace

TEST(Rk, NumberCellsTakeTheRkFormEncodingGivesWhenItKeepsTheNumber) {
  // The integer form spans -536870912 to 536870911, so the list has both ends and the next number
  // past each. 536870912 is a power of two and still fits the double form; -536870913 fits neither
  // and is stored as a double.
  const double values[] = {0.0,          -0.0,        1.0,
                           -1.0,         3.0,         0.5,
                           1.5,          0.1,         100.0,
                           1048576.0,    2097153.0,   536870911.0,
                           -536870912.0, 536870912.0, -536870913.0,
                           1e9,          123.45,      -7.25,
                           1e300,        5e-324,      std::numeric_limits<double>::infinity(),
                           std::nan("")};
  for (double value : values) {
    SCOPED_TRACE(value);
    const TCell cell = TCell::MakeNumberCell(3, 9, value);
    ASSERT_TRUE(cell.IsInlineNumber());
    EXPECT_EQ(cell.Column(), 3);
    EXPECT_EQ(cell.XF(), 9);
    ExpectRkFormEncodingGives(cell, value);
  }
}

TEST(Rk, NumbersAcrossTheRkRangeTakeTheFormEncodingGives) {
  // Fractions whose hundredths are whole or not, near the ends of the range and past them.
  std::vector<double> values;
  for (int i = 1; i < 3000; i += 7) {
    // The last factor takes the products close to 536870911, the end of the integer range, since i
    // reaches 2997.
    for (double value : {i * 0.01, i * 1.1, i / 3.0, i * -0.37, i * 0.25 + 0.005, i * 178956.97})
      values.insert(values.end(), {value, -value});
  }
  // 5368709.11 and -5368709.12 are the largest and smallest hundredths whose integer fits in 30
  // bits; the next two values lie one hundredth past them.
  values.insert(values.end(), {5368709.11, -5368709.12, 5368709.12, -5368709.13, 536870910.5, -536870911.5,
                               0.015625, 1e-7, -1e-300});
  for (double value : values) {
    SCOPED_TRACE(value);
    ExpectRkFormEncodingGives(TCell::MakeNumberCell(0, 0, value), value);
  }
}

TEST(CellList, EmptySheet) {
  TCellList cells;
  EXPECT_EQ(cells.RowCount(), 0);
  EXPECT_EQ(cells.CellCountInRow(0), 0);
  EXPECT_EQ(cells.ColCount(), 0);
  // Starts at a value no lookup of an empty place gives, so the -1 below must have been written by
  // the call.
  int xf = 7;
  EXPECT_TRUE(ValueAt(cells, 1048575, 16383, xf).IsEmpty());
  EXPECT_EQ(xf, -1);
}

TEST(CellList, PositionsOutsideTheGridFail) {
  TCellList cells;
  int xf;
  // One step outside each edge of the grid of 1048576 rows by 16384 columns. Indexes are
  // zero-based, and the message quotes them as passed.
  const std::tuple<int, int, int, const char*> cases[] = {
      {-1, 0, 37, "Invalid Row (-1)"},
      {1048576, 0, 37, "Invalid Row (1048576)"},
      {0, -1, 38, "Invalid Column (-1)"},
      {0, 16384, 38, "Invalid Column (16384)"},
  };
  for (const auto& [row, column, code, message] : cases) {
    try {
      ValueAt(cells, row, column, xf);
      ADD_FAILURE() << row << "," << column;
    } catch (const ETabulixXlsAdapterException& e) {
      EXPECT_EQ(e.ErrorCode(), code);
      EXPECT_STREQ(e.what(), message);
    }
  }
}

TEST(CellList, RowRecordAloneMakesRowsAndTheFirstOneWins) {
  TCellList cells;
  auto first = std::make_unique<TRowRecord>();
  first->Height = 400;
  cells.SetRowRecord(100, std::move(first));
  // Row indexes are zero-based, so a record for row 100 makes 101 rows, none of them with cells.
  EXPECT_EQ(cells.RowCount(), 101);
  for (int row = 0; row < 101; ++row) EXPECT_EQ(cells.CellCountInRow(row), 0);
  auto second = std::make_unique<TRowRecord>();
  second->Height = 999;
  // A second record for the same row is dropped, so the height stays 400.
  cells.SetRowRecord(100, std::move(second));
  EXPECT_EQ(cells.RowRecord(100)->Height, 400);
}

TEST(CellList, GapsBlanksAndFormats) {
  TCellList cells;
  AddNumber(cells, 0, 0, 1);
  AddNumber(cells, 0, 1, 2);
  cells.AddCell(TCell::MakeCell(3, 21, TBlankRecord::Shared()), 0);
  // The blank in column 3 counts as a cell; the gap in column 2 does not.
  EXPECT_EQ(cells.CellCountInRow(0), 3);
  EXPECT_GE(cells.ColCount(), 4);
  int xf;
  EXPECT_TRUE(ValueAt(cells, 0, 2, xf).IsEmpty());
  EXPECT_EQ(xf, -1);
  EXPECT_TRUE(ValueAt(cells, 0, 3, xf).IsEmpty());
  EXPECT_EQ(xf, 21);  // a formatted blank keeps its format
  EXPECT_EQ(ValueAt(cells, 0, 1).AsNumber(), 2);
}

TEST(CellList, FindsEveryColumnOfSparseAndUnorderedRows) {
  TCellList cells;
  // Added out of order on purpose: the row has to keep its cells sorted by column for lookups to
  // find them.
  const int columns[] = {5000, 3, 16383, 0, 77, 78, 1000, 2, 12000};
  for (int c : columns) AddNumber(cells, 2, c, c);
  EXPECT_EQ(cells.CellCountInRow(2), 9);
  for (int c : columns) EXPECT_EQ(ValueAt(cells, 2, c).AsNumber(), c) << c;
  // These are mostly direct neighbours of stored columns, where a search that stops one place off
  // would return the wrong cell.
  for (int c : {1, 4, 76, 79, 999, 1001, 4999, 16382}) EXPECT_TRUE(ValueAt(cells, 2, c).IsEmpty()) << c;
  int previous = -1;
  for (int i = 0; i < cells.CellCountInRow(2); ++i) {
    // Strictly ascending, which also rules out a column stored twice.
    EXPECT_GT(cells.Row(2)[i].Column(), previous);
    previous = cells.Row(2)[i].Column();
  }
}

TEST(CellList, ReplacingACellReleasesTheOldRecord) {
  TWorkbookGlobals globals;
  TCellList cells(&globals);
  TSSTEntry* entry = globals.SST.AddString("old");
  cells.AddCell(TCell::MakeCell(0, 0, entry), 0);
  // AddString already counts one reference and the cell takes that one over, so the count is 1 and
  // not 2.
  EXPECT_EQ(entry->RefCount, 1);
  AddNumber(cells, 0, 0, 5);
  // Overwriting the cell gives its reference back.
  EXPECT_EQ(entry->RefCount, 0);
  EXPECT_EQ(ValueAt(cells, 0, 0).AsNumber(), 5);
  cells.AddCell(TCell::MakeCell(0, 0, new TRKRecord(0x3FF00000)),
                0);  // the number record is freed (ASan checks)
  EXPECT_EQ(ValueAt(cells, 0, 0).AsNumber(), 1);
  // The RK record was only a carrier: its number now sits in the cell itself.
  EXPECT_TRUE(cells.Row(0)[0].IsInlineNumber());
}

TEST(CellList, NumbersRkCannotHoldAreStoredInlineBitForBit) {
  TCellList cells;
  const double values[] = {0.1,
                           123456789.123,
                           -0.0,
                           1e308,
                           5e-324,
                           -2.5e-300,
                           1e301,
                           3.0,
                           0.5,
                           -1.0,
                           std::numeric_limits<double>::infinity()};
  int column = 0;
  for (double value : values) cells.AddCell(TCell::MakeNumberCell(column++, 4, value), 0);
  for (int c = 0; c < column; ++c) {
    const TCell& cell = cells.Row(0)[c];
    EXPECT_TRUE(cell.IsInlineNumber());
    EXPECT_EQ(cell.XF(), 4);
    EXPECT_EQ(cell.Column(), c);
    const double read = ValueAt(cells, 0, c).AsNumber();
    // A comparison of bytes, so that a lost sign of -0.0 is noticed.
    EXPECT_EQ(std::memcmp(&read, &values[c], sizeof read), 0) << values[c];
  }
  EXPECT_TRUE(cells.Row(0)[1].IsInlineDouble());
  EXPECT_TRUE(cells.Row(0)[2].IsInlineDouble());   // -0.0: RK would lose the sign
  EXPECT_FALSE(cells.Row(0)[7].IsInlineDouble());  // 3.0 stays RK

  // Inline entries own nothing: replacing them, and merging one into an array formula, frees nothing twice.
  cells.AddCell(TCell::MakeCell(0, 0, new TxLabelRecord("text")), 0);
  EXPECT_EQ(ValueAt(cells, 0, 0).AsString().Value, "text");
  auto* formula = new TFormulaRecord();
  cells.AddCell(TCell::MakeCell(1, 0, formula), 0);
  // With the last argument true, the number does not replace the formula in column 1 but becomes
  // its cached result. The formula stays owned by the cell, so the pointer may still be read.
  cells.AddCell(TCell::MakeNumberCell(1, 2, 0.1), 0, true);
  EXPECT_EQ(formula->CachedResult, TSingleFormulaValue::MakeNumber(0.1));
}

TEST(CellList, SharedStringEntriesCountTheirCells) {
  // The inner scope destroys the cell list while the string table is still alive, so the release
  // of its references can be observed.
  TWorkbookGlobals globals;
  {
    TCellList cells(&globals);
    // Passing the string table makes AddCell turn each label record into a reference to one shared
    // entry.
    for (int row = 0; row < 501; ++row)
      cells.AddCell(TCell::MakeCell(0, 0, new TxLabelRecord("same text")), row, false, &globals.SST);
    EXPECT_EQ(globals.SST.DistinctCount(), 1u);
    TSSTEntry* entry = globals.SST.AddString("same text");
    // 501 cells plus the reference taken by the AddString call above, which the test then gives
    // back itself.
    EXPECT_EQ(entry->RefCount, 502);
    entry->Release();
    EXPECT_EQ(ValueAt(cells, 500, 0).AsString().Value, "same text");
  }
  // The 1 is the reference of this very call.
  EXPECT_EQ(globals.SST.AddString("same text")->RefCount, 1);  // the store dropped its 501 references
}

TEST(CellList, BoolErrValues) {
  TCellList cells;
  // The flag chooses how the byte is read: as an error code, or as a boolean where 2 counts as
  // true and gives 1.
  const std::tuple<uint8_t, bool, TCellValueType, double> cases[] = {
      {1, true, TCellValueType::Error, 42},  // unknown error code reads as #N/A
      {7, true, TCellValueType::Error, 7},    {2, false, TCellValueType::Boolean, 1},
      {0, false, TCellValueType::Boolean, 0}, {50, true, TCellValueType::Error, 50},
  };
  int column = 0;
  for (const auto& [value, isError, kind, number] : cases) {
    cells.AddCell(TCell::MakeCell(column, 0, new TBoolErrRecord(value, isError)), 0);
    const TCellValue v = ValueAt(cells, 0, column++);
    EXPECT_EQ(v.Kind, kind);
    EXPECT_EQ(v.Number, number);
  }
}

TEST(CellList, RowsGrowGeometricallyThenLinearlyAndAreTrimmedWhenTheLoaderMovesOn) {
  TCellList cells;
  std::vector<size_t> capacities;
  for (int c = 0; c < 2100; ++c) {
    cells.AddCell(TCell::MakeInlineNumberCell(c, 0, 6), 0);
    const size_t capacity = cells.Row(0).Capacity();
    // Notes a capacity only when it changes, which leaves the growth steps.
    if (capacities.empty() || capacities.back() != capacity) capacities.push_back(capacity);
  }
  // Doubles from 4 up to 1024, then adds 1000 at a time: 2024, then 3024, which holds all 2100
  // cells.
  const std::vector<size_t> expected = {4, 8, 16, 32, 64, 128, 256, 512, 1024, 2024, 3024};
  EXPECT_EQ(capacities, expected);
  // The first cell of another row is what trims row 0 from 3024 to the 2100 it uses.
  cells.AddCell(TCell::MakeInlineNumberCell(0, 0, 6), 1);
  EXPECT_EQ(cells.Row(0).Capacity(), 2100u);
  EXPECT_EQ(cells.Row(1).Capacity(), 2100u);  // a new row starts with the size of the row above
}

TEST(CellList, MultipleValueRecords) {
  TCellList cells;
  // The first number is the starting column and the formats follow in order, so column 4 gets
  // format 17 and the RK value 7, which is 1 / 100.
  cells.AddMultipleCells(TMultipleValueRecord{false, 2, {15, 16, 17}, {0x3FF00000, 6, 7}}, 4);
  // A blank record has formats but no values; it fills columns 5 and 6 of the same row, which
  // makes five cells.
  cells.AddMultipleCells(TMultipleValueRecord{true, 5, {20, 21}, {}}, 4);
  EXPECT_EQ(cells.CellCountInRow(4), 5);
  int xf;
  EXPECT_EQ(ValueAt(cells, 4, 4, xf).AsNumber(), 0.01);
  EXPECT_EQ(xf, 17);
  EXPECT_TRUE(ValueAt(cells, 4, 6, xf).IsEmpty());
  EXPECT_EQ(xf, 21);
  // Two formats but a single value: a record whose lists do not match in length is refused.
  EXPECT_THROW(cells.AddMultipleCells(TMultipleValueRecord{false, 0, {1, 2}, {6}}, 0),
               ETabulixXlsAdapterException);
}

TEST(CellList, ValuesMergeIntoArrayFormulaCells) {
  TCellList cells;
  auto* formula = new TFormulaRecord();
  // The merge flag has no effect on an empty place, so the formula is stored as usual.
  cells.AddCell(TCell::MakeCell(1, 3, formula), 0, true);
  cells.AddCell(TCell::MakeCell(1, 9, new TNumberRecord(42)), 0, true);
  EXPECT_EQ(cells.CellCountInRow(0), 1);
  EXPECT_EQ(formula->CachedResult, TSingleFormulaValue::MakeNumber(42));
  // The merged value also brings its format, 9 in place of 3, while the row still has one cell.
  EXPECT_EQ(cells.Row(0)[0].XF(), 9);
  cells.AddCell(TCell::MakeCell(1, 9, new TxLabelRecord("text")), 0, true);
  EXPECT_EQ(formula->CachedResult, TSingleFormulaValue::MakeString("text"));
}

TEST(CellList, StrictFormulaLookups) {
  TCellList cells;
  auto* formula = new TFormulaRecord();
  formula->ArrayRecord = std::make_unique<TArrayRecord>();
  // The last two numbers are the first and last column, both included: 0 to 2 is three columns.
  formula->ArrayRecord->Range = {0, 1, 0, 2};
  cells.AddCell(TCell::MakeCell(0, 0, formula), 0);
  cells.AddCell(TCell::MakeCell(1, 0, new TFormulaRecord()), 0);
  const TArrayRecord* array = nullptr;
  EXPECT_TRUE(cells.TryGetArrayRecord(0, 0, array));
  EXPECT_EQ(array->Range.ColumnCount(), 3);
  // The Try lookups return false both for a formula without an array record and for a place
  // without a cell.
  EXPECT_FALSE(cells.TryGetArrayRecord(0, 1, array));
  EXPECT_FALSE(cells.TryGetArrayRecord(5, 5, array));
  const TTableRecord* table = nullptr;
  EXPECT_FALSE(cells.TryGetTableRecord(0, 0, table));
  EXPECT_EQ(&cells.GetArrayRecord(0, 0), formula->ArrayRecord.get());
  // GetArrayRecord reports each reason apart: 8 for a formula without an array record, 40 where no
  // formula is stored, 37 and 38 for a row or column outside the grid.
  const std::tuple<int, int, int> failures[] = {{0, 1, 8}, {0, 7, 40}, {-1, 0, 37}, {0, 20000, 38}};
  for (const auto& [row, column, code] : failures) {
    try {
      (void)cells.GetArrayRecord(row, column);
      ADD_FAILURE() << row << "," << column;
    } catch (const ETabulixXlsAdapterException& e) {
      EXPECT_EQ(e.ErrorCode(), code);
    }
  }
}

TEST(SharedStrings, EqualStringsFoldAndLoadOrderKeepsRepeats) {
  TSST sst;
  sst.AddLoadedString("a");
  sst.AddLoadedString("b", {{0, 5}});
  sst.AddLoadedString("a");
  sst.AddLoadedString("b");
  // Load positions count repeats, since cells in a file refer to strings by position; equal
  // strings still share one entry, so positions 0 and 2 give the same pointer.
  EXPECT_EQ(sst.LoadedCount(), 4u);
  EXPECT_EQ(sst.DistinctCount(), 3u);  // "b" with runs differs from plain "b"
  TSSTEntry* first = sst.EntryAt(0);
  EXPECT_EQ(first, sst.EntryAt(2));
  EXPECT_EQ(first->RefCount, 2);
  EXPECT_NE(sst.EntryAt(1), sst.EntryAt(3));
  try {
    // Position 4 is one past the last of the four loaded strings.
    sst.EntryAt(4);
    FAIL();
  } catch (const ETabulixXlsAdapterException& e) {
    EXPECT_EQ(e.ErrorCode(), 4);
    EXPECT_STREQ(e.what(), "Error reading Excel records. File invalid");
  }
}

TEST(SharedStrings, ATableLoadedPastWhatItsLoaderAnnouncedKeepsEveryStringInLoadOrder) {
  // The loader announces fewer strings and less text than come (memory reserved for them first, then
  // grown); after 150,000 distinct strings one repeats, so the load order is kept from there on.
  TSST sst;
  sst.ReserveLoaded(100000, 3 * 1024 * 1024);
  // The padding of 0 to 39 characters varies the lengths, so texts do not fall at regular
  // distances in memory.
  const auto text = [](int i) { return "string number " + std::to_string(i) + std::string(i % 40, 'x'); };
  for (int i = 0; i < 150000; ++i) sst.AddLoadedString(text(i));
  sst.AddLoadedString(text(5));
  sst.AddLoadedString("after the repeat");
  EXPECT_EQ(sst.LoadedCount(), 150002u);
  EXPECT_EQ(sst.DistinctCount(), 150001u);
  // A step of 1499 samples the whole range and passes through different padding lengths.
  for (int i = 0; i < 150000; i += 1499) EXPECT_EQ(sst.EntryAt(i)->Text(), text(i)) << i;
  // Position 150000 is the repeat of string 5, so both positions must lead to the same entry.
  EXPECT_EQ(sst.EntryAt(150000), sst.EntryAt(5));
  EXPECT_EQ(sst.EntryAt(150001)->Text(), "after the repeat");
  EXPECT_EQ(sst.AddString(text(149999)), sst.EntryAt(149999));
}

TEST(SharedStrings, ManyStringsStayFindableAsTheIndexGrows) {
  TSST sst;
  std::vector<TSSTEntry*> first;
  for (int i = 0; i < 70000; ++i) {
    const std::string text = "s" + std::to_string(i);
    // Alternates between the two overloads, one hashing the text itself and one given the hash, as
    // both have to agree on where an entry belongs.
    first.push_back(i % 2 ? sst.AddString(text) : sst.AddString(text, {}, TSST::HashOf(text, {})));
  }
  const std::vector<TStoredRun> runs = {{1, 5}};
  TSSTEntry* withRuns = sst.AddString("s7", runs);
  EXPECT_EQ(sst.DistinctCount(), 70001u);
  for (int i = 0; i < 70000; i += 997) {
    const std::string text = "s" + std::to_string(i);
    sst.Prefetch(TSST::HashOf(text, {}));
    // The pointers kept from the first pass must still be right, so entries may not move while the
    // index grows.
    EXPECT_EQ(sst.AddString(text), first[i]) << text;
    EXPECT_EQ(first[i]->Text(), text);
    // One reference from the first pass and one from the lookup just above; each sampled string is
    // looked up once.
    EXPECT_EQ(first[i]->RefCount, 2);
  }
  EXPECT_NE(withRuns, first[7]);
  EXPECT_EQ(sst.AddString("s7", runs), withRuns);
  EXPECT_EQ(withRuns->Runs(), runs);
  EXPECT_TRUE(first[7]->Runs().empty());
}

TEST(SharedStrings, TextsOfAnyLengthKeepTheirBytesRunsAndPhoneticData) {
  // Texts share pooled chunks, a long one gets its own; runs and phonetic data sit beside the text.
  TSST sst;
  struct TCase {
    std::string Text;
    std::vector<TStoredRun> Runs;
    std::vector<unsigned char> Phonetic;
  };
  // A text of one zero byte must stay apart from the empty text, so lengths are kept and no zero
  // byte ends a text.
  std::vector<TCase> cases = {
      {"", {}, {}}, {"", {{0, 1}}, {}}, {"x", {}, {1, 2, 3}}, {std::string(1, '\0'), {}, {}}};
  for (size_t length : {20000u, 700u * 1024u, 3000u, 600u * 1024u, 300000u})
    cases.push_back({std::string(length, 'L'), {}, {}});
  cases.push_back({std::string(600 * 1024, 'R'), {{0, 2}, {5, 3}}, {9}});
  for (int i = 0; i < 20000; ++i) cases.push_back({"text " + std::to_string(i), {}, {}});
  std::vector<TSSTEntry*> entries;
  for (const TCase& c : cases) {
    sst.AddLoadedString(c.Text, c.Runs, c.Phonetic);
    // The string just loaded is at position LoadedCount() - 1.
    entries.push_back(sst.EntryAt(static_cast<int64_t>(sst.LoadedCount()) - 1));
  }
  // All cases differ in text, runs or phonetic data, so none may fold into another.
  EXPECT_EQ(sst.DistinctCount(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i]->Text(), cases[i].Text);
    EXPECT_EQ(entries[i]->Runs(), cases[i].Runs);
    EXPECT_EQ(entries[i]->Phonetic(), cases[i].Phonetic);
    EXPECT_EQ(sst.AddString(cases[i].Text, cases[i].Runs, cases[i].Phonetic), entries[i]);
  }
}

TEST(SharedStrings, TextsDifferingInOneByteOrInRunsArePlacesApart) {
  // Every length the comparison treats apart, each text against ones that differ in its first, middle or
  // last byte; and entries with runs or phonetic data, added first, that a plain text must not match.
  TSST sst;
  const std::vector<TStoredRun> runs = {{0, 3}};
  const std::vector<unsigned char> phonetic = {7};
  std::vector<std::string> texts;
  for (size_t length : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 40u}) {
    const std::string text(length, 'a');
    texts.push_back(text);
    // For short texts these places coincide: at length 1 all three are 0, so "b" is listed three
    // times. The checks allow this because equal texts return the same entry.
    for (size_t at : {size_t{0}, length / 2, length - 1}) {
      std::string other = text;
      other[at] = 'b';
      texts.push_back(other);
    }
  }
  std::vector<TSSTEntry*> withRuns, withPhonetic, plain;
  for (const std::string& text : texts) {
    withRuns.push_back(sst.AddString(text, runs));
    withPhonetic.push_back(sst.AddString(text, {}, phonetic));
  }
  for (const std::string& text : texts) plain.push_back(sst.AddString(text));
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    EXPECT_EQ(plain[i]->Text(), texts[i]);
    EXPECT_TRUE(plain[i]->Runs().empty());
    EXPECT_TRUE(plain[i]->Phonetic().empty());
    EXPECT_NE(plain[i], withRuns[i]);
    EXPECT_NE(plain[i], withPhonetic[i]);
    // The overload that is given the hash must also pass over the entries with runs or phonetic
    // data and reach the plain one.
    EXPECT_EQ(sst.AddString(texts[i], {}, TSST::HashOf(texts[i], {})), plain[i]);
    EXPECT_EQ(sst.AddString(texts[i], runs), withRuns[i]);
  }
  EXPECT_EQ(sst.AddString(""), sst.AddString(""));
}

TEST(SharedStrings, RunsResolveFontsSkippingNumberFour) {
  TWorkbookGlobals globals;
  for (int i = 0; i < 6; ++i) {
    TFont font;
    // Sizes 100 to 105 tell the fonts apart, so a size below names the font that was picked.
    font.Size20 = 100 + i;
    globals.Fonts.push_back(font);
  }
  TCellList cells(&globals);
  // Font number 4 is not used in the file format, so numbers from 5 on lie one place lower in the
  // list: 5 gives Fonts[4], size 104. Both 4 and the out-of-range 99 fall back to Fonts[0], size
  // 100.
  TSSTEntry* entry = globals.SST.AddString("rich", {{0, 4}, {1, 5}, {2, 2}, {3, 99}});
  cells.AddCell(TCell::MakeCell(0, 0, entry), 0);
  const TRichString text = ValueAt(cells, 0, 0).AsString();
  ASSERT_EQ(text.Runs.size(), 4u);
  EXPECT_EQ(text.Runs[0].Font.Size20, 100);
  EXPECT_EQ(text.Runs[1].Font.Size20, 104);
  EXPECT_EQ(text.Runs[2].Font.Size20, 102);
  EXPECT_EQ(text.Runs[3].Font.Size20, 100);
  EXPECT_EQ(text.Runs[1].FirstChar, 1);
}

TEST(CellList, RowsFarApartCostBlocksOnlyWhereCellsAre) {
  TCellList cells;
  AddNumber(cells, 1048575, 3, 7);  // the last row of the grid
  AddNumber(cells, 2, 0, 1);
  AddNumber(cells, 70000, 16383, 2);
  EXPECT_EQ(cells.RowCount(), 1048576);
  EXPECT_EQ(cells.CellCountInRow(500000), 0);
  // A row in the gap reads as an empty row without a record, and not as an error.
  EXPECT_EQ(cells.Row(500000).Count(), 0);
  EXPECT_EQ(cells.RowRecord(500000), nullptr);
  EXPECT_EQ(ValueAt(cells, 500000, 3).Kind, TCellValueType::Empty);
  EXPECT_EQ(ValueAt(cells, 1048575, 3).Number, 7);
  EXPECT_EQ(cells.ColCount(), 16384);
  std::vector<int> stored;
  // NextRowWithCells may return the row it is given, hence the row + 1; when no row is left it
  // returns RowCount(), which ends the loop.
  for (int row = cells.NextRowWithCells(0); row < cells.RowCount(); row = cells.NextRowWithCells(row + 1))
    stored.push_back(row);
  EXPECT_EQ(stored, (std::vector<int>{2, 70000, 1048575}));
  EXPECT_EQ(cells.NextRowWithCells(1048576), cells.RowCount());
}

TEST(CellList, RowsStoredOutOfOrderInOneBlockKeepTheirCellsAndRecords) {
  // Rows arrive descending, then every third one in between: each new row moves the slots of later rows
  // of its block, until the block is full.
  TCellList cells;
  std::vector<int> rows;
  for (int row = 767; row >= 256; row -= 2) rows.push_back(row);
  for (int row = 256; row < 768; row += 3) rows.push_back(row);
  // Goes over every row again, so each has been written two or three times. A repeat hits the same
  // column with the same number and must replace the cell, which keeps the count at 1.
  for (int row = 256; row < 768; ++row) rows.push_back(row);
  for (int row : rows) {
    AddNumber(cells, row, row % 7, row);
    if (row % 5 == 0 && !cells.RowRecord(row)) {
      auto record = std::make_unique<TRowRecord>();
      record->Height = row;
      cells.SetRowRecord(row, std::move(record));
    }
  }
  cells.SetRowRecord(770, std::make_unique<TRowRecord>());  // a slot without cells: the walk skips it
  // Runs past row 770, whose record alone must not make it look as if it had a cell.
  for (int row = 0; row < 800; ++row) {
    const bool stored = row >= 256 && row < 768;
    EXPECT_EQ(cells.CellCountInRow(row), stored ? 1 : 0) << row;
    if (!stored) continue;
    EXPECT_EQ(ValueAt(cells, row, row % 7).Number, row) << row;
    const TRowRecord* record = cells.RowRecord(row);
    EXPECT_EQ(record ? record->Height : -1, row % 5 == 0 ? row : -1) << row;
  }
  std::vector<int> walked;
  for (int row = cells.NextRowWithCells(0); row < cells.RowCount(); row = cells.NextRowWithCells(row + 1))
    walked.push_back(row);
  // 768 - 256 rows; row 770 has no cells and is not among them.
  ASSERT_EQ(walked.size(), 512u);
  EXPECT_EQ(walked.front(), 256);
  EXPECT_EQ(walked.back(), 767);
  EXPECT_EQ(cells.ColCount(), 7);
}

TEST(CellList, RowsOutsideTheGridAreRefused) {
  TCellList cells;
  for (int row : {-1, 1048576}) {
    try {
      AddNumber(cells, row, 0, 1);
      ADD_FAILURE() << row;
    } catch (const ETabulixException& e) {
      EXPECT_EQ(e.ErrorCode(), xlserr::kInvalidRow) << row;
    }
  }
  // A refused cell leaves no row behind.
  EXPECT_EQ(cells.RowCount(), 0);
}

// A store big enough for several huge-page chunks, whose pages are mapped ahead of the fill by a thread of
// the store's own, keeps every cell (and a store dropped halfway through a chunk ends cleanly).
TEST(CellList, ABigStoreFilledRowByRowKeepsEveryCell) {
  constexpr int kRows = 1500, kColumns = 1000;
  auto cells = std::make_unique<TCellList>();
  // The RK integer form of r * 1000 + c: times 4 makes room for the two flag bits and + 2 sets the
  // integer flag. The largest, 1499999, is far inside the range.
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kColumns; ++c)
      cells->AddCell(TCell::MakeInlineNumberCell(c, 0, (r * kColumns + c) * 4 + 2), r);
  for (int r = 0; r < kRows; r += 7)
    for (int c = 0; c < kColumns; c += 13) ASSERT_EQ(ValueAt(*cells, r, c).Number, r * kColumns + c);
  // Frees the full store before the second one begins to fill.
  cells.reset();
  TCellList dropped;
  // 300000 cells at 16384 to a row end partway through row 18, and the store is destroyed in that
  // state when the test returns.
  for (int c = 0; c < 300000; ++c) dropped.AddCell(TCell::MakeInlineNumberCell(c % 16384, 0, 6), c / 16384);
}
