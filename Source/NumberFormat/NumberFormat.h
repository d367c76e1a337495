// Number formats: a cell's value and its format code turned into the text a spreadsheet shows in the cell.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tabulix {

struct TCompiledFormat;

// A format code read once and kept in compiled form. Any code is accepted: what cannot be read stands as
// literal text, and a code without a usable section formats numbers in the General form. Formatting is
// const and allocation-free apart from growing `out`, so one object may serve many threads.
class TNumberFormat {
 public:
  explicit TNumberFormat(std::string_view code);
  ~TNumberFormat();
  TNumberFormat(TNumberFormat&&) noexcept;
  TNumberFormat& operator=(TNumberFormat&&) noexcept;

  // A number (or a date-time serial, days since the start of the workbook's date system: 1899-12-31 as day 1
  // with the fictitious 1900-02-29 as day 60, or 1904-01-01 as day 0 when dates1904), appended as shown.
  // A number that shows as zero has no minus sign. False, and nothing appended, when the value has no text
  // under the format (a spreadsheet fills the cell with '#'): a date or time before the start of the date
  // system or after 9999-12-31, or a number that no section's condition takes.
  bool AppendNumber(std::string& out, double value, bool dates1904) const;
  // A text value through the format's text section (the fourth, or a single section holding "@").
  void AppendText(std::string& out, std::string_view text) const;
  // "TRUE" or "FALSE", which no format changes.
  static void AppendBoolean(std::string& out, bool value);

  // The text of AppendNumber; empty when there is none.
  std::string Number(double value, bool dates1904 = false) const;
  std::string Text(std::string_view text) const;

  bool IsGeneral() const;       // "General" alone: the number's General form
  bool ShowsDate() const;       // the section for positive numbers shows a date or a time
  bool IsTextFormat() const;    // "@" alone
  bool KeepsLeadingZeros() const;  // whole numbers shown with a zero-padded width of two digits or more

 private:
  std::unique_ptr<const TCompiledFormat> compiled_;
};

// The General form of a number in a cell of the standard width: at most 11 characters besides the sign,
// rounded to fit, in scientific form ("1.23457E+12") when the whole part does not fit or the number is
// below 0.0001 in size.
void AppendGeneralCellText(std::string& out, double value);

// The code of a built-in format (identifiers 0 to 49, and the locale-dependent 27 to 36 and 50 to 58 in the
// forms of an English-language installation); empty for identifiers with no built-in code.
std::string_view BuiltInFormatCode(int id);

}  // namespace tabulix
