/*
 * Turns single values into text through a number format code and compares the result with a fixed
 * expectation. The table-driven tests hand rows of code, value and text to one loop that builds a
 * new format object per row, so no row depends on another. The other tests call the text, query
 * and built-in code functions directly. The last one feeds broken codes and extreme numbers, where
 * returning at all is most of what is asked.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "NumberFormat.h"

namespace {

using tabulix::TNumberFormat;

struct TCase {
  const char* Code;
  double Value;
  const char* Expected;
};

// A mismatch does not stop the loop, so one wrong row cannot hide the rows after it. The date
// system is chosen for the whole table, which is why the 1904 cases have a test of their own.
void ExpectAll(const TCase* cases, size_t count, bool dates1904 = false) {
  for (size_t i = 0; i < count; ++i) {
    const TCase& c = cases[i];
    EXPECT_EQ(TNumberFormat(c.Code).Number(c.Value, dates1904), c.Expected)
        << "code " << c.Code << " value " << c.Value;
  }
}

// Digits fill placeholders from the right, across literals: 123456789 in 000-00-0000 gives
// 123-45-6789. Each comma after the last digit placeholder divides by 1000, so 1234567 in "#,##0,"
// becomes 1234.567 and shows as 1,235. The sign is decided after scaling and rounding: -1 shown in
// millions is 0.0M without a minus.
TEST(NumberFormat, DigitPlaceholdersDecimalsAndGrouping) {
  const TCase cases[] = {
      {"00000", 1234, "01234"},
      {"00000", 123456, "123456"},
      {"000-00-0000", 123456789, "123-45-6789"},
      {"0", 2.5, "3"},
      {"0", -2.5, "-3"},
      {"0.00", 1.005, "1.01"},  // decimal rounding of the 15-digit value, not of the binary one
      {"0.00", 0.125, "0.13"},
      {"#.##", 0, "."},
      {"#,###", 0, ""},
      {"0.#", 1, "1."},
      {"0.0#", 1.5, "1.5"},
      {"0.0#", 1.25, "1.25"},
      {"???.??", 1.5, "  1.5 "},
      {"#,##0", 1234567.8, "1,234,568"},
      {"#,##0.00", -1234.5, "-1,234.50"},
      {"#,##0,", 1234567, "1,235"},
      {"0.0,,\"M\"", 12345678, "12.3M"},
      {"0%", 0.256, "26%"},
      {"0.00%", -0.0123, "-1.23%"},
      {"\"$\"0.00", -5, "-$5.00"},
      {"0", 1e20, "100000000000000000000"},
      {"0.000", 1e-10, "0.000"},
      {"0", -0.2, "0"},  // no minus sign on a number shown as zero
      {"0.0,,\"M\"", -1, "0.0M"},
      {"(000) 000-0000", 5551234567, "(555) 123-4567"},
  };
  ExpectAll(cases, std::size(cases));
}

// A negative section receives the magnitude and brings its own sign, hence -5 in "0;(0)" gives
// (5). Zero uses the first section unless a third exists, and an empty third section shows
// nothing. Conditions are tried in order: 5 fails >=100 and <0 and lands in the last section. An
// underscore pair becomes one space, while a star pair adds nothing.
TEST(NumberFormat, SectionsAndConditions) {
  const TCase cases[] = {
      {"0;(0)", -5, "(5)"},
      {"0;(0)", 0, "0"},
      {"0;(0);\"zero\"", 0, "zero"},
      {"0;-0;;@", 0, ""},
      {"0.0;[Red]-0.0", -1.25, "-1.3"},
      {"[>=100]\"big\";[<0]\"neg\";\"small\"", 150, "big"},
      {"[>=100]\"big\";[<0]\"neg\";\"small\"", -3, "neg"},
      {"[>=100]\"big\";[<0]\"neg\";\"small\"", 5, "small"},
      {"[<=9999999]###-####;(###) ###-####", 5551234, "555-1234"},
      {"[<=9999999]###-####;(###) ###-####", 2125551234, "(212) 555-1234"},
      {"[Blue]0;[Red]0", -7, "7"},
      {"_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)", -1234, " (1,234)"},
      {"_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)", 0, " - "},
      {"[$\xE2\x82\xAC-407] #,##0.00", 3.5, "\xE2\x82\xAC 3.50"},
      {"0 \"units\"", 3, "3 units"},
      {"\\#0", 3, "#3"},
  };
  ExpectAll(cases, std::size(cases));
}

TEST(NumberFormat, ScientificAndFractions) {
  const TCase cases[] = {
      {"0.00E+00", 12345, "1.23E+04"},
      {"0.00E+00", 0.00012345, "1.23E-04"},
      {"0.00E-00", 12345, "1.23E04"},
      {"0.00E+00", 0, "0.00E+00"},
      {"0.00E+00", 9.999, "1.00E+01"},
      {"00.00E+00", 12345, "01.23E+04"},
      {"00.00E+00", 1234.5678, "12.35E+02"},
      {"##0.0E+0", 12345, "12.3E+3"},
      {"##0.0E+0", 1234567, "1.2E+6"},
      {"##0.0E+0", 0.00123, "1.2E-3"},
      {"#.##E+00", 1, "1E+00"},
      {"#.##E+00", 1.5, "1.5E+00"},
      {"# ?/?", 1.5, "1 1/2"},
      {"# ?/?", 0.75, " 3/4"},
      {"# ?/?", 2, "2    "},
      {"# ?\?/??", 3.14159, "3 14/99"},
      {"# ?\?/??", 1.5, "1  1/2 "},
      {"?/?", 1.5, "3/2"},
      {"# ?/8", 0.3, " 2/8"},
      {"# ?/8", 3, "3    "},
      {"# ?/8", 0, "    "},
      {"# ?/?", 0, "0    "},
      {"?/?", 1.5e20, "150000000000000000000/1"},
      {"# ?\?/100", 1.25, "1 25/100"},
      {"# ?/?", -1.5, "-1 1/2"},
  };
  ExpectAll(cases, std::size(cases));
}

// Serial 60 is the 29 February 1900 that the 1900 system counts although the calendar lacks it, so
// 61 is 1 March. An m means minutes next to h or ss and the month otherwise. Rounding up to
// midnight is held back in a bare clock time (23:59:59) but carried in elapsed hours (24:00:00) or
// when the date is shown too.
TEST(NumberFormat, DatesAndTimes) {
  const TCase cases[] = {
      {"yyyy-mm-dd", 45351, "2024-02-29"},
      {"dd.mm.yyyy", 45351, "29.02.2024"},
      {"m/d/yy", 61, "3/1/00"},
      {"yyyy-mm-dd", 60, "1900-02-29"},
      {"yyyy-mm-dd", 59, "1900-02-28"},
      {"yyyy-mm-dd", 1, "1900-01-01"},
      {"yyyy-mm-dd", 0, "1900-01-00"},
      {"dddd d mmmm yyyy", 45351, "Thursday 29 February 2024"},
      {"ddd mmm", 61, "Thu Mar"},
      {"mmmmm", 45351, "F"},
      {"h:mm", 0.5, "12:00"},
      {"h:mm AM/PM", 0.5, "12:00 PM"},
      {"h:mm AM/PM", 0.25, "6:00 AM"},
      {"h:mm a/p", 0.75, "6:00 p"},
      {"hh:mm:ss", 0.99998, "23:59:58"},
      {"h:mm AM/PM", 0.75, "6:00 PM"},
      {"hh:mm am/pm", 0.25, "06:00 AM"},
      {"hh:mm:ss", 0.9999999, "23:59:59"},  // the rounding does not move to the next day
      {"[h]:mm:ss", 0.9999999, "24:00:00"},
      {"h:mm", 0.5 + 59.5 / 86400, "12:01"},
      {"yyyy-mm-dd hh:mm", 45351.9999999, "2024-03-01 00:00"},  // a date with its time: carried
      {"yyyy-mm-dd", 45351.9999999, "2024-02-29"},
      {"mm:ss.0", 1.5 / 86400, "00:01.5"},
      {"hh:mm:ss.000", 0.5 + 0.123 / 86400, "12:00:00.123"},
      {"[h]:mm:ss", 1.5, "36:00:00"},
      {"[mm]:ss", 0.5, "720:00"},
      {"[ss]", 1, "86400"},
      {"m", 45351, "2"},
      {"h m", 0.5 + 5.0 / 1440, "12 5"},
      {"m:ss", 0.5 + 5.0 / 1440, "5:00"},
      {"yyyy-mm-dd", -1, ""},  // no date before the first day
      {"yyyy-mm-dd", 2958466, ""},
      {"[h]", -0.5, ""},
      {"[$-F800]dddd, mmmm dd, yyyy", 45351, "Thursday, February 29, 2024"},
      {"[$-F400]h:mm:ss AM/PM", 0.75, "6:00:00 PM"},
      {"[$-407]dddd, d. mmmm yyyy", 45351, "Donnerstag, 29. Februar 2024"},
      {"[$-40C]d mmmm yyyy", 45351, "29 f\xC3\xA9vrier 2024"},
  };
  ExpectAll(cases, std::size(cases));
}

// Counting starts at 0 for 1904-01-01, which puts a day 1462 lower than in the 1900 system: 45351
// - 1462 = 43889.
TEST(NumberFormat, The1904DateSystem) {
  const TCase cases[] = {
      {"yyyy-mm-dd", 0, "1904-01-01"},
      {"yyyy-mm-dd dddd", 43889, "2024-02-29 Thursday"},
      {"yyyy-mm-dd", 59, "1904-02-29"},
  };
  ExpectAll(cases, std::size(cases), true);
}

// The number has to fit in 11 characters, sign and exponent included. Decimals are rounded away
// first, as in 1234567890.5, and a twelfth integer digit forces the exponent form. Small values
// stay plain while no digits are lost: 0.00001234 fits, 0.00001234567 does not.
TEST(NumberFormat, GeneralInACell) {
  const TCase cases[] = {
      {"General", 0, "0"},
      {"General", 1234, "1234"},
      {"General", -1234.5, "-1234.5"},
      {"General", 12345678901, "12345678901"},
      {"General", 123456789012, "1.23457E+11"},
      {"General", 1234567890.5, "1234567891"},
      {"General", 0.1234567890123, "0.123456789"},
      {"General", 1.0 / 3, "0.333333333"},
      {"General", 2.0 / 3, "0.666666667"},
      {"General", 0.0001234567, "0.000123457"},
      {"General", 0.00001234, "0.00001234"},
      {"General", 0.00001234567, "1.23457E-05"},
      {"General", 2e-8, "0.00000002"},
      {"General", 1e100, "1E+100"},
      {"General", 1.23456789e-200, "1.2346E-200"},
      {"General", 99999999999.9, "1E+11"},
      {"\"Qty \"General", -12.5, "Qty -12.5"},
  };
  ExpectAll(cases, std::size(cases));
}

// Text goes to the section holding @, here also the fourth; a code without one, such as 0.00,
// returns the text unchanged.
TEST(NumberFormat, TextValuesAndBooleans) {
  EXPECT_EQ(TNumberFormat("@").Text("abc"), "abc");
  EXPECT_EQ(TNumberFormat("\"<\"@\">\"").Text("abc"), "<abc>");
  EXPECT_EQ(TNumberFormat("0;-0;0;\"text: \"@").Text("abc"), "text: abc");
  EXPECT_EQ(TNumberFormat("0.00").Text("abc"), "abc");
  EXPECT_EQ(TNumberFormat("_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)").Text("abc"), " abc ");
  EXPECT_EQ(TNumberFormat("@").Number(1234.5), "1234.5");
  std::string out;
  TNumberFormat::AppendBoolean(out, true);
  EXPECT_EQ(out, "TRUE");
}

TEST(NumberFormat, WhatTheCodeShows) {
  EXPECT_TRUE(TNumberFormat("General").IsGeneral());
  EXPECT_TRUE(TNumberFormat("@").IsTextFormat());
  EXPECT_TRUE(TNumberFormat("00000").KeepsLeadingZeros());
  EXPECT_TRUE(TNumberFormat("000-00-0000").KeepsLeadingZeros());
  EXPECT_FALSE(TNumberFormat("0").KeepsLeadingZeros());
  EXPECT_FALSE(TNumberFormat("#,##0").KeepsLeadingZeros());
  EXPECT_FALSE(TNumberFormat("00.00").KeepsLeadingZeros());
  EXPECT_TRUE(TNumberFormat("[h]:mm").ShowsDate());
  EXPECT_FALSE(TNumberFormat("0.00\"h\"").ShowsDate());
}

TEST(NumberFormat, BuiltInFormats) {
  EXPECT_EQ(tabulix::BuiltInFormatCode(0), "General");
  EXPECT_EQ(tabulix::BuiltInFormatCode(14), "m/d/yyyy");
  EXPECT_EQ(tabulix::BuiltInFormatCode(49), "@");
  EXPECT_EQ(tabulix::BuiltInFormatCode(23), "");
  EXPECT_EQ(tabulix::BuiltInFormatCode(57), "m/d/yyyy");
  EXPECT_EQ(tabulix::BuiltInFormatCode(200), "");
  // 1.5 / 1440 of a day is 90 seconds, shown as minutes 01 and seconds 30.0 with no separator.
  EXPECT_EQ(TNumberFormat(tabulix::BuiltInFormatCode(47)).Number(1.5 / 1440), "0130.0");
  EXPECT_EQ(TNumberFormat(tabulix::BuiltInFormatCode(8)).Number(-3.5), "($3.50)");
}

// The results in the loops are discarded, so those calls fail the test only by throwing or
// crashing.
TEST(NumberFormat, MalformedCodesStillFormat) {
  const char* codes[] = {"\"open", "[", "[$", "0.0E+", "\\", "_", "*", "# ?/", "[h", ";;;;;;", "", "[<]0",
                         "0/0", "E+00", "\xFF\xFE", "[$-FFFFFFFFFFFFFFFF]0"};
  for (const char* code : codes) {
    const TNumberFormat format(code);
    (void)format.Number(-1234.5);
    (void)format.Number(45351.5);
    (void)format.Text("x");
  }
  // Huge negative numbers beside "General" once reached a conversion to a 64-bit integer.
  const char* generalCodes[] = {"0 General", "General;General", "\"x\"General 0.0E+0", "# ?/? General"};
  for (const char* code : generalCodes)
    for (const double value : {-1e300, -1e15, -HUGE_VAL, 1e300})
      (void)TNumberFormat(code).Number(value);
  // The digit placeholder prints 1e300 in full and General then adds its short form without a
  // second minus. Checking both ends avoids spelling out some 300 digits.
  const std::string mixed = TNumberFormat("0 General").Number(-1e300);
  EXPECT_TRUE(mixed.starts_with("-1000") && mixed.ends_with("0 1E+300")) << mixed;
}

}  // namespace
