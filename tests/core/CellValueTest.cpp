#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "CellValue.h"
#include "Exceptions.h"

using namespace tabulix;

namespace {
// Fixed settings so that texts do not depend on the machine's locale.
class WithFixedSettings : public ::testing::Test {
 protected:
  void SetUp() override { SetThreadFormatSettings(&settings_); }
  void TearDown() override { SetThreadFormatSettings(nullptr); }
  TFormatSettings settings_;
};
using CellValueText = WithFixedSettings;
}  // namespace

TEST(ErrorCodes, TextsFollowTheTableAndItsOutOfRangeRule) {
  const std::pair<int, const char*> cases[] = {
      {0, "#NULL!"}, {7, "#DIV/0!"},        {15, "#VALUE!"}, {23, "#REF!"},   {29, "#NAME?"},  {36, "#NUM!"},
      {42, "#N/A"},  {43, "#GETTING_DATA"}, {48, "#CALC!"},  {49, "#SPILL!"}, {50, "#FIELD!"}, {1, ""},
      {44, ""},      {-1, "#N/A"},          {51, "#N/A"},    {99, "#N/A"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(ErrorCodeToText(code), text) << code;
  EXPECT_EQ(ErrorTextToCode("#N/A"), 42);
  EXPECT_EQ(ErrorTextToCode("#n/a"), -1);
}

TEST_F(CellValueText, GeneralNumberText) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"},
      {1, "1"},
      {-2.5, "-2.5"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {123456789012345.0, "123456789012345"},
      {1234567890123456.0, "1.23456789012346E15"},
      {1e20, "1E20"},
      {0.00001, "0.00001"},
      {0.0000015, "1.5E-6"},
      {-0.000001, "-1E-6"},
      {1.5e-300, "1.5E-300"},
      {100, "100"},
      {99999999999999.9, "99999999999999.9"},
      {std::numeric_limits<double>::max(), "1.79769313486232E308"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(GeneralNumberText(value), text) << value;
  settings_.DecimalSeparator = ',';
  EXPECT_EQ(GeneralNumberText(2.25), "2,25");
}

TEST_F(CellValueText, DateTimeTextLeavesOutMidnight) {
  EXPECT_EQ(DateTimeText(45000), "2023-03-15");
  EXPECT_EQ(DateTimeText(45000.5), "2023-03-15 12:00:00");
  EXPECT_EQ(DateTimeText(1), "1899-12-31");
  EXPECT_EQ(DateTimeText(-1.25), "1899-12-29 06:00:00");
  settings_.ShortDatePattern = "dd/mm/yy";
  settings_.LongTimePattern = "h:nn:ss AM/PM";
  EXPECT_EQ(DateTimeText(45000.75), "15/03/23 6:00:00 PM");
}

TEST(DaySerials, RoundTripThroughCivilDates) {
  for (double serial : {-693593.0, -1.0, 0.0, 1.0, 59.0, 61.0, 2958465.0, 45000.123456}) {
    const TDateTimeParts parts = DecodeDaySerial(serial);
    EXPECT_NEAR(EncodeDaySerial(parts), serial, 1e-8) << serial;
  }
  const TDateTimeParts p = DecodeDaySerial(2.5 + 0.000001 / 86400);
  EXPECT_EQ(p.Year, 1900);
  EXPECT_EQ(p.Month, 1);
  EXPECT_EQ(p.Day, 1);
  EXPECT_EQ(p.Hour, 12);
  EXPECT_EQ(p.Millisecond, 0);  // a microsecond rounds away
}

TEST_F(CellValueText, ToStringByKind) {
  EXPECT_EQ(ToString(TCellValue()), "");
  EXPECT_EQ(ToString(TCellValue::MakeNumber(3.5)), "3.5");
  EXPECT_EQ(ToString(TCellValue::MakeString("abc")), "abc");
  EXPECT_EQ(ToString(TCellValue::MakeBoolean(true)), "TRUE");
  EXPECT_EQ(ToString(TCellValue::MakeBoolean(false)), "FALSE");
  EXPECT_EQ(ToString(TCellValue::MakeError(7)), "#DIV/0!");
  EXPECT_EQ(ToString(TCellValue::MakeDateTime(45000)), "2023-03-15");
  TFormula f{"=1+1", TSingleFormulaValue::MakeNumber(2), {}};
  EXPECT_EQ(ToString(TCellValue::MakeFormula(f)), "2");  // the result, not the formula
  TSingleFormulaValue lambda;
  lambda.Kind = TFormulaValueType::Lambda;
  EXPECT_EQ(FormulaResultToText(lambda), "<Lambda>");
  EXPECT_EQ(FormulaResultToText(TSingleFormulaValue::MakeError(42)), "#N/A");
  EXPECT_EQ(FormulaResultToText(TSingleFormulaValue()), "");
}

TEST(CellValue, AccessorsAndWrongKindMessage) {
  EXPECT_TRUE(TCellValue::MakeBoolean(true).AsBoolean());
  EXPECT_EQ(TCellValue::MakeError(7).AsError(), 7);
  EXPECT_EQ(TCellValue::MakeNumber(int64_t{5}).AsNumber(), 5.0);
  EXPECT_EQ(TCellValue::MakeDateTime(2.5).AsDateTime(), 2.5);
  EXPECT_EQ(TCellValue::MakeString("x").AsString().Value, "x");
  const TFormula formula =
      TCellValue::MakeFormula({"=A1", TSingleFormulaValue::MakeString("s"), TFormulaSpan::Make(2, 3, false)})
          .AsFormula();
  EXPECT_EQ(formula.Text, "=A1");
  EXPECT_EQ(formula.Span.RowCount(), 2);
  EXPECT_FALSE(formula.Span.IsTopLeft());

  try {
    (void)TCellValue::MakeNumber(1).AsString();
    FAIL() << "expected a wrong-kind failure";
  } catch (const ETabulixCoreException& e) {
    EXPECT_EQ(e.ErrorCode(), 0);
    EXPECT_STREQ(e.what(),
                 "The TCellValue contains a Number and it can't be automatically converted to StringValue");
  }
  EXPECT_THROW((void)TCellValue().AsNumber(), ETabulixCoreException);
  EXPECT_THROW((void)TCellValue::MakeString("1").AsBoolean(), ETabulixCoreException);
  EXPECT_THROW((void)TCellValue::MakeBoolean(true).AsFormula(), ETabulixCoreException);
  EXPECT_THROW((void)TCellValue::MakeNumber(1).AsDateTime(), ETabulixCoreException);
  EXPECT_THROW((void)TCellValue::MakeNumber(1).AsError(), ETabulixCoreException);
}

TEST(FormulaSpan, AllZeroMeansOneCellTopLeft) {
  const TFormulaSpan span;
  EXPECT_EQ(span.RowCount(), 1);
  EXPECT_EQ(span.ColumnCount(), 1);
  EXPECT_TRUE(span.IsTopLeft());
  EXPECT_EQ(TFormulaSpan::Make(1, 1, true), span);
}

TEST(Messages, PlaceholdersAreFilledInOrder) {
  EXPECT_STREQ(CoreError(5, "ActiveSheet", 4, 1, 3).what(),
               "Invalid value for parameter \"ActiveSheet\": 4 is not on the range 1 - 3");
  EXPECT_STREQ(XlsError(10, HexByte(0x3f)).what(), "Error reading formula, Token Id: 0x3F is not supported");
  EXPECT_STREQ(XlsError(65).what(),
               "The file is not on any on the formats supported by Tabulix (Excel 2 or newer, xlsx, ods, or text "
               "named .csv, "
               ".tsv or .txt).\" ");
  EXPECT_EQ(FormatMessage("{0} {1} {2}", {"a", "b"}), "a b {2}");
}
