#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "CellConversion.h"
#include "DataAccess.h"

using namespace xlimport;
using data::TFieldType;
using data::TValueKind;
using tabulix::TCellValue;

namespace {

// One array element of a real parameter, the way the import fills it.
struct TOneParam {
  TOneParam() {
    query.SetSQL("INSERT INTO t(a) VALUES (:P0)");
    query.Params().SetValueCount(1);
  }
  data::TParam& Param() { return query.Params()[0]; }
  data::TUniQuery query;
};

TCellValue Formula(tabulix::TSingleFormulaValue result) {
  tabulix::TFormula formula;
  formula.Text = "=A1";
  formula.Result = std::move(result);
  return TCellValue::MakeFormula(formula);
}

struct Expect {
  TValueKind Kind;
  std::string Text = {};
  long long Int = 0;
  double Float = 0;
  std::string Date = {};  // "yyyy-mm-dd hh:nn:ss" for date-times
};

std::string DateText(const data::TDateTimeParts& d) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", d.Year, d.Month, d.Day, d.Hour, d.Minute,
                d.Second);
  return text;
}

void Check(const TCellValue& value, TFieldType type, const Expect& expect, double shift = 0,
           const std::vector<std::string>* datePatterns = nullptr) {
  SCOPED_TRACE(std::string(tabulix::CellValueTypeName(value.Kind)) + "->" +
               std::string(data::FieldTypeFullName(type)));
  TOneParam one;
  one.Param().SetAsString(0, "stale");  // every conversion sets the element, NULL included
  ConvertCell(value, type, one.Param(), 0, shift, datePatterns);
  const data::TParamValue& v = one.Param().Value(0);
  ASSERT_EQ(v.Kind, expect.Kind);
  switch (expect.Kind) {
    case TValueKind::String:
      EXPECT_EQ(v.Text, expect.Text);
      break;
    case TValueKind::Int32:
    case TValueKind::Int64:
      EXPECT_EQ(v.Int, expect.Int);
      break;
    case TValueKind::Double:
      EXPECT_DOUBLE_EQ(v.Float, expect.Float);
      break;
    case TValueKind::DateTime:
      EXPECT_EQ(DateText(v.DateTimeParts()), expect.Date);
      break;
    case TValueKind::Null:
      break;
  }
}

void CheckFails(const TCellValue& value, TFieldType type, const std::string& message) {
  TOneParam one;
  try {
    ConvertCell(value, type, one.Param(), 0, 0);
    ADD_FAILURE() << "expected a failure: " << message;
  } catch (const std::exception& e) {
    EXPECT_EQ(e.what(), message);
  }
}

}  // namespace

TEST(CellConversion, EmptyAndErrorCells) {
  using namespace data;
  for (TFieldType t : {ftString, ftMemo, ftWideString, ftOraClob, ftWideMemo})
    Check(TCellValue::Empty(), t, {TValueKind::String, ""});
  for (TFieldType t : {ftInteger, ftFloat, ftDateTime, ftBoolean, ftFixedChar, ftGuid})
    Check(TCellValue::Empty(), t, {TValueKind::Null});
  Check(TCellValue::MakeError(7), ftString, {TValueKind::String, ""});
  for (TFieldType t : {ftWideString, ftMemo, ftWideMemo, ftInteger, ftFloat, ftDateTime, ftFixedChar})
    Check(TCellValue::MakeError(7), t, {TValueKind::Null});
}

TEST(CellConversion, FormulaCellsSendTheirCachedResultAsItsValue) {
  using namespace data;
  using tabulix::TSingleFormulaValue;
  // Every digit of a number, as a number cell's.
  const TSingleFormulaValue precise = TSingleFormulaValue::MakeNumber(14.754317602356753);
  {
    TOneParam one;
    ConvertCell(Formula(precise), ftFloat, one.Param(), 0, 0);
    EXPECT_EQ(one.Param().Value(0).Float, 14.754317602356753);  // exactly, not within a few units
  }
  Check(Formula(TSingleFormulaValue::MakeNumber(42)), ftInteger, {TValueKind::Int32, {}, 42});
  Check(Formula(TSingleFormulaValue::MakeNumber(42)), ftLargeint, {TValueKind::Int32, {}, 42});
  Check(Formula(TSingleFormulaValue::MakeNumber(42)), ftWideString, {TValueKind::String, "42"});
  Check(Formula(TSingleFormulaValue::MakeNumber(44324.5)), ftDateTime,
        {TValueKind::DateTime, {}, 0, 0, "2021-05-08 12:00:00"});
  TSingleFormulaValue date = TSingleFormulaValue::MakeNumber(44324.5);
  date.Kind = tabulix::TFormulaValueType::DateTime;
  Check(Formula(date), ftDateTime, {TValueKind::DateTime, {}, 0, 0, "2021-05-08 12:00:00"});
  Check(Formula(TSingleFormulaValue::MakeBoolean(true)), ftWideString, {TValueKind::String, "TRUE"});
  Check(Formula(TSingleFormulaValue::MakeBoolean(true)), ftLargeint, {TValueKind::Int32, {}, 1});
  Check(Formula(TSingleFormulaValue::MakeString("x")), ftWideString, {TValueKind::String, "x"});
  Check(Formula(TSingleFormulaValue::MakeString(" 12 ")), ftInteger, {TValueKind::Int32, {}, 12});
  CheckFails(Formula(TSingleFormulaValue::MakeString("x")), ftInteger, "'x' is not a valid integer value");
  // An error result: its text in a text field, nothing elsewhere; no saved result: as an empty cell.
  Check(Formula(TSingleFormulaValue::MakeError(42)), ftWideString, {TValueKind::String, "#N/A"});
  Check(Formula(TSingleFormulaValue::MakeError(42)), ftString, {TValueKind::String, "#N/A"});
  for (TFieldType t : {ftInteger, ftFloat, ftDateTime}) {
    Check(Formula(TSingleFormulaValue::MakeError(42)), t, {TValueKind::Null});
    Check(Formula(TSingleFormulaValue()), t, {TValueKind::Null});
  }
  Check(Formula(TSingleFormulaValue()), ftWideString, {TValueKind::String, ""});
}

TEST(CellConversion, DateTimeCells) {
  using namespace data;
  for (TFieldType t : {ftDateTime, ftWideString, ftInteger})
    Check(TCellValue::MakeDateTime(44324.5), t, {TValueKind::DateTime, {}, 0, 0, "2021-05-08 12:00:00"});
  // A 1904 workbook's serial 0 is 1 January 1904.
  Check(TCellValue::MakeDateTime(0), ftDateTime, {TValueKind::DateTime, {}, 0, 0, "1904-01-01 00:00:00"},
        kDays1904To1900);
}

TEST(CellConversion, NumberCells) {
  using namespace data;
  const TCellValue n39 = TCellValue::MakeNumber(3.9);
  for (TFieldType t : {ftSmallint, ftInteger, ftWord, ftLargeint, ftLongWord, ftShortint, ftByte})
    Check(n39, t, {TValueKind::Int32, {}, 3});
  Check(TCellValue::MakeNumber(-3.9), ftInteger, {TValueKind::Int32, {}, -3});
  for (TFieldType t : {ftFloat, ftCurrency, ftBCD, ftFMTBcd, ftExtended, ftSingle})
    Check(n39, t, {TValueKind::Double, {}, 0, 3.9});
  for (TFieldType t : {ftString, ftWideString, ftFixedChar, ftGuid})
    Check(n39, t, {TValueKind::String, "3.9"});
  for (TFieldType t : {ftDate, ftTime, ftDateTime, ftTimeStamp, ftOraTimeStamp})
    Check(TCellValue::MakeNumber(44324.25), t, {TValueKind::DateTime, {}, 0, 0, "2021-05-08 06:00:00"});
  Check(TCellValue::MakeNumber(0), ftDateTime, {TValueKind::DateTime, {}, 0, 0, "1904-01-01 00:00:00"},
        kDays1904To1900);
}

TEST(CellConversion, NumbersBeyond32BitsAreNeverAltered) {
  using namespace data;
  Check(TCellValue::MakeNumber(3e9), ftLargeint, {TValueKind::Int64, {}, 3000000000LL});
  Check(TCellValue::MakeNumber(-9007199254740993.0), ftLargeint,
        {TValueKind::Int64, {}, -9007199254740992LL});
  Check(TCellValue::MakeNumber(4294967295.0), ftLongWord, {TValueKind::Int64, {}, 4294967295LL});
  Check(TCellValue::MakeNumber(2147483647.0), ftInteger, {TValueKind::Int32, {}, 2147483647});
  CheckFails(TCellValue::MakeNumber(3e9), ftInteger,
             "'3000000000' is outside the range of a ftInteger field");
  CheckFails(TCellValue::MakeNumber(-2147483649.0), ftSmallint,
             "'-2147483649' is outside the range of a ftSmallint field");
  CheckFails(TCellValue::MakeNumber(1e19), ftLargeint, "'1E19' is outside the range of a ftLargeint field");
  CheckFails(TCellValue::MakeNumber(std::nan("")), ftLargeint,
             "'NAN' is outside the range of a ftLargeint field");
}

TEST(CellConversion, TextCells) {
  using namespace data;
  auto text = [](const char* s) { return TCellValue::MakeString(std::string(s)); };
  for (TFieldType t : {ftInteger, ftLargeint, ftFloat, ftSingle, ftDateTime, ftDate})
    Check(text(" \t "), t, {TValueKind::Null});
  Check(text(" 42 "), ftInteger, {TValueKind::Int32, {}, 42});
  Check(text("+7"), ftSmallint, {TValueKind::Int32, {}, 7});
  Check(text("3000000000"), ftLargeint, {TValueKind::Int64, {}, 3000000000LL});
  Check(text("44324.25"), ftDateTime, {TValueKind::DateTime, {}, 0, 0, "2021-05-08 06:00:00"});
  Check(text(" 2.5 "), ftFloat, {TValueKind::Double, {}, 0, 2.5});
  Check(text("-1.5e3"), ftCurrency, {TValueKind::Double, {}, 0, -1500});
  Check(text("  x "), ftString, {TValueKind::String, "  x "});
  Check(text("   "), ftWideString, {TValueKind::String, "   "});
  Check(text("a\nb"), ftFixedChar, {TValueKind::String, "a\nb"});
  CheckFails(text("abc"), ftInteger, "'abc' is not a valid integer value");
  CheckFails(text("3.5"), ftInteger, "'3.5' is not a valid integer value");
  CheckFails(text("3000000000"), ftInteger, "'3000000000' is outside the range of a ftInteger field");
  CheckFails(text("99999999999999999999"), ftLargeint, "'99999999999999999999' is not a valid integer value");
  CheckFails(text("2021-05-32"), ftDateTime, "'2021-05-32' is not a valid floating point value");
  CheckFails(text("1,5"), ftFloat, "'1,5' is not a valid floating point value");
  CheckFails(text("inf"), ftFloat, "'inf' is not a valid floating point value");
  // A long text is quoted short, on one line (200 characters wide: the escape takes four).
  CheckFails(text(("x\n" + std::string(100000, 'y')).c_str()), ftInteger,
             "'x\\x0A" + std::string(195, 'y') + "...' is not a valid integer value");
}

// Text for date-time fields: ISO 8601 first, then the user's patterns in order, then a day serial; the
// shift of a 1904 workbook is for serials only. Text that names no real date fails.
TEST(CellConversion, TextDates) {
  using namespace data;
  auto text = [](const char* s) { return TCellValue::MakeString(std::string(s)); };
  const std::vector<std::string> patterns = {"dd/mm/yyyy", "d mmm yy h:nn AM/PM", "yyyymmdd hhnnss.zzz"};
  const struct {
    const char* Text;
    const char* Date;
  } cases[] = {
      {"2024-02-29", "2024-02-29 00:00:00"},
      {" 2024-02-29T13:45:30 ", "2024-02-29 13:45:30"},
      {"2024-02-29 13:45", "2024-02-29 13:45:00"},
      {"2024-02-29T13:45:30.25Z", "2024-02-29 13:45:30"},
      {"07:05:09", "1899-12-30 07:05:09"},
      {"29/02/2024", "2024-02-29 00:00:00"},
      {"3 FEB 99 12:05 am", "1999-02-03 00:05:00"},
      {"3 feb 07 1:05 PM", "2007-02-03 13:05:00"},
      {"20240229 134530.500", "2024-02-29 13:45:30"},
      {"44324.25", "2021-05-08 06:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    Check(text(c.Text), ftDateTime, {TValueKind::DateTime, {}, 0, 0, c.Date}, kDays1904To1900, &patterns);
  }
  for (const char* wrong :
       {"2023-02-29", "2024-13-01", "2024-02-29T24:00", "31/04/2024", "2024-02-29+01:00"}) {
    SCOPED_TRACE(wrong);
    TOneParam one;
    EXPECT_THROW(ConvertCell(text(wrong), ftDateTime, one.Param(), 0, 0, &patterns), std::runtime_error);
  }
  // Without the pattern the same text is no date.
  CheckFails(text("29/02/2024"), ftDate, "'29/02/2024' is not a valid floating point value");
}

TEST(CellConversion, TextBooleans) {
  using namespace data;
  auto text = [](const char* s) { return TCellValue::MakeString(std::string(s)); };
  for (const char* yes : {"true", "TRUE", " Yes ", "1"})
    Check(text(yes), ftBoolean, {TValueKind::Int32, {}, 1});
  for (const char* no : {"false", "False", "NO", "0"}) Check(text(no), ftBoolean, {TValueKind::Int32, {}, 0});
  // Anything else goes to the database as it is, which decides.
  Check(text("t"), ftBoolean, {TValueKind::String, "t"});
  Check(text("maybe"), ftBoolean, {TValueKind::String, "maybe"});
}

TEST(CellConversion, TextUsesTheCurrentDecimalSeparator) {
  tabulix::TFormatSettings comma;
  comma.DecimalSeparator = ',';
  tabulix::SetThreadFormatSettings(&comma);
  Check(TCellValue::MakeString(std::string("1,5")), data::ftFloat, {TValueKind::Double, {}, 0, 1.5});
  Check(TCellValue::MakeNumber(3.9), data::ftWideString, {TValueKind::String, "3,9"});
  CheckFails(TCellValue::MakeString(std::string("1.5")), data::ftFloat,
             "'1.5' is not a valid floating point value");
  tabulix::SetThreadFormatSettings(nullptr);
}

TEST(CellConversion, BooleanCells) {
  using namespace data;
  Check(TCellValue::MakeBoolean(true), ftBoolean, {TValueKind::Int32, {}, 1});
  Check(TCellValue::MakeBoolean(false), ftBoolean, {TValueKind::Int32, {}, 0});
  Check(TCellValue::MakeBoolean(true), ftInteger, {TValueKind::Int32, {}, 1});
  Check(TCellValue::MakeBoolean(true), ftFloat, {TValueKind::Double, {}, 0, 1});
  Check(TCellValue::MakeBoolean(true), ftWideString, {TValueKind::String, "TRUE"});
  Check(TCellValue::MakeBoolean(false), ftString, {TValueKind::String, "FALSE"});
}

// Each field type falls in at most one of the sets that pick a cell's conversion, and exactly these do;
// values outside the enumeration fall in none.
TEST(CellConversion, FieldTypeSets) {
  using namespace data;
  const std::pair<std::function<bool(TFieldType)>, std::vector<TFieldType>> sets[] = {
      {IsTextType, {ftString, ftMemo, ftWideString, ftOraClob, ftWideMemo}},
      {IsIntegerType, {ftSmallint, ftInteger, ftWord, ftLargeint, ftLongWord, ftShortint, ftByte}},
      {IsDateTimeType, {ftDate, ftTime, ftDateTime, ftTimeStamp, ftOraTimeStamp}},
      {IsFloatType, {ftFloat, ftCurrency, ftBCD, ftFMTBcd, ftExtended, ftSingle}},
  };
  for (int t = 0; t < kFieldTypeCount + 3; ++t) {
    const auto type = static_cast<TFieldType>(t);
    SCOPED_TRACE(t);
    int in = 0;
    for (const auto& [isIn, members] : sets) {
      const bool member = std::find(members.begin(), members.end(), type) != members.end();
      EXPECT_EQ(isIn(type), member);
      in += member ? 1 : 0;
    }
    EXPECT_EQ(IsNumericType(type), (IsIntegerType(type) || IsDateTimeType(type) || IsFloatType(type)));
    EXPECT_LE(in, 1);
  }
}
