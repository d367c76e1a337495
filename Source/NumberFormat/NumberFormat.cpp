// Choosing the section for a value, the General form, and the built-in format codes.
#include "NumberFormat.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "CompiledFormat.h"
#include "DecimalDigits.h"

namespace tabulix {

namespace {

// Sections that numbers use: a trailing text section is for text only.
size_t NumberSectionCount(const TCompiledFormat& format) {
  size_t count = format.Sections.size();
  // A fourth section is for text even without an '@'. In "0;@" the count drops to 1, while a lone
  // "@" keeps its 1, so there is always a section to choose.
  if (count == 4 || (count > 1 && format.Sections[count - 1].IsText)) --count;
  return count;
}

struct TChoice {
  const TSection* Section;
  bool ShowSign;  // the section does not stand for negative numbers itself: write a '-'
};

TChoice ChooseSection(const TCompiledFormat& format, double value) {
  const std::vector<TSection>& sections = format.Sections;
  const size_t count = NumberSectionCount(format);
  if (count == 1) return {&sections[0], true};
  if (!format.HasConditions) {
    // With three sections zero falls past both tests to the third. In "0.00;(0.00);0" the value -5
    // takes the second section and shows as (5.00), its brackets standing in for the sign.
    if (value > 0 || (value == 0 && count == 2)) return {&sections[0], false};
    if (value < 0) return {&sections[1], false};
    return {&sections[2], false};
  }
  const TCondition& first = sections[0].Condition;
  const TCondition& second = sections[1].Condition;
  // A first section without a condition gets a default that depends on the count: with three
  // sections zero is left for the later ones, with two the first one takes it.
  const bool firstHolds = first.Compare != TCompare::None ? first.Holds(value) : (count >= 3 ? value > 0 : value >= 0);
  if (firstHolds) return {&sections[0], value < 0};
  // The second section shows numbers without their sign, also as the section for everything else.
  if (count == 2 || (second.Compare != TCompare::None ? second.Holds(value) : value < 0))
    return {&sections[1], false};
  if (count >= 3) return {&sections[2], value < 0};
  return {nullptr, true};
}

// The caller passes whole values below 1e11, so the cast is exact and the buffer is ample.
void AppendWhole(std::string& out, double value) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, static_cast<int64_t>(value)).ptr);
}

void AppendExponentForm(std::string& out, TSignificantDigits digits) {
  int available = 6;  // "d.ddddd" beside "E+dd" fills the 11 characters
  TSignificantDigits rounded = digits;
  RoundSignificant(rounded, available);
  // A three-digit exponent needs one more character, so one digit is given up: 1.23457E+120 would
  // be 12 long, 1.2346E+120 is 11. The test uses the rounded exponent, since a carry can lift 99
  // to 100, and rounding starts again from the original digits to avoid rounding twice.
  if (std::abs(rounded.Exponent) >= 100) {
    rounded = digits;
    RoundSignificant(rounded, available - 1);
  }
  out.push_back(rounded.Digits[0]);
  if (rounded.Digits.size() > 1) {
    out.push_back('.');
    out.append(rounded.Digits, 1);
  }
  out.push_back('E');
  out.push_back(rounded.Exponent < 0 ? '-' : '+');
  const int exponent = std::abs(rounded.Exponent);
  if (exponent < 10) out.push_back('0');
  out += std::to_string(exponent);
}

}  // namespace

void AppendGeneralCellText(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "#NUM!";
    return;
  }
  if (value < 0) {
    out.push_back('-');
    value = -value;
  }
  if (std::isinf(value)) {
    out += "#NUM!";
    return;
  }
  if (value == 0) {
    out.push_back('0');
    return;
  }
  if (value < 1e11 && value == std::trunc(value)) {
    AppendWhole(out, value);
    return;
  }
  // From 0.0001 to the 11 digits of the whole part: decimals, as many as fit; below, decimals when all the
  // digits fit; else the exponent form.
  const TSignificantDigits digits = SignificantDigits(value);
  // The sum is the length of the text: "0.", then -Exponent - 1 zeros, then the digits. 0.00001
  // needs 1 + 1 + 5 = 7 characters and fits; 0.0000123456 needs 6 + 1 + 5 = 12 and goes to the
  // exponent form.
  if (digits.Exponent < -4 && static_cast<int>(digits.Digits.size()) + 1 - digits.Exponent <= 11) {
    out += "0.";
    out.append(static_cast<size_t>(-digits.Exponent - 1), '0');
    out += digits.Digits;
    return;
  }
  if (digits.Exponent >= -4 && digits.Exponent <= 10) {
    // Exponent + 1 whole digits, the point and 9 - Exponent decimals make 11 characters; below 1
    // the "0." leaves room for nine.
    const int decimals = digits.Exponent >= 0 ? std::max(0, 9 - digits.Exponent) : 9;
    TDecimalDigits shown = RoundDecimal(value, 0, decimals);
    // Rounding can add a digit: 99999999999.7 becomes 100000000000, which is 12 long, and goes on
    // to the exponent form.
    if (shown.Whole.size() <= 11) {
      while (!shown.Fraction.empty() && shown.Fraction.back() == '0') shown.Fraction.pop_back();
      out += shown.Whole.empty() ? "0" : shown.Whole;
      if (!shown.Fraction.empty()) {
        out.push_back('.');
        out += shown.Fraction;
      }
      return;
    }
  }
  AppendExponentForm(out, digits);
}

TNumberFormat::TNumberFormat(std::string_view code)
    : compiled_(std::make_unique<TCompiledFormat>(CompileFormatCode(code))) {}
// The destructor and moves are defined here because unique_ptr needs the complete TCompiledFormat
// to delete it, and the header only declares it. A moved-from object has no compiled format, so it
// may only be destroyed or assigned to.
TNumberFormat::~TNumberFormat() = default;
TNumberFormat::TNumberFormat(TNumberFormat&&) noexcept = default;
TNumberFormat& TNumberFormat::operator=(TNumberFormat&&) noexcept = default;

bool TNumberFormat::AppendNumber(std::string& out, double value, bool dates1904) const {
  const TCompiledFormat& format = *compiled_;
  // Infinities and NaN must not reach the sections, as RoundDecimal requires a finite value.
  if (format.IsGeneral || !std::isfinite(value)) {
    AppendGeneralCellText(out, value);
    return true;
  }
  const TChoice choice = ChooseSection(format, value);
  if (!choice.Section) return false;
  const TSection& section = *choice.Section;
  if (section.IsText) {
    AppendGeneralCellText(out, value);
    return true;
  }
  const double shown = choice.ShowSign ? value : std::fabs(value);
  if (section.IsDate) {
    // The mark lets a failed date be cut off again without touching what the caller already had in
    // out.
    const size_t mark = out.size();
    if (AppendDateSection(out, section, shown, dates1904)) return true;
    out.resize(mark);
    return false;
  }
  // "General" among text only writes the number with its own sign.
  if (section.HasGeneral && !section.HasFraction && !section.HasExponent && section.IntegerDigits == 0 &&
      section.DecimalDigits == 0) {
    AppendNumberSection(out, section, shown);
    return true;
  }
  // The sign goes before the whole section, literals included, so -5 under "\$0" shows as -$5. A
  // value that rounds to zero, such as -0.001 under "0.00", gets none.
  if (shown < 0 && !ShowsAsZero(section, -shown)) out.push_back('-');
  AppendNumberSection(out, section, std::fabs(shown));
  return true;
}

void TNumberFormat::AppendText(std::string& out, std::string_view text) const {
  const std::vector<TSection>& sections = compiled_->Sections;
  const TSection* section = nullptr;
  // With four sections the last one is used whether or not it holds an '@'; with fewer, the last
  // one counts only if it does, as in "0;@". Otherwise the text goes out unchanged.
  if (sections.size() == 4) {
    section = &sections[3];
  } else if (sections.back().IsText) {
    section = &sections.back();
  }
  if (section) {
    AppendTextSection(out, *section, text);
  } else {
    out += text;
  }
}

void TNumberFormat::AppendBoolean(std::string& out, bool value) {
  out += value ? "TRUE" : "FALSE";
}

std::string TNumberFormat::Number(double value, bool dates1904) const {
  std::string out;
  AppendNumber(out, value, dates1904);
  return out;
}

std::string TNumberFormat::Text(std::string_view text) const {
  std::string out;
  AppendText(out, text);
  return out;
}

bool TNumberFormat::IsGeneral() const {
  return compiled_->IsGeneral;
}

bool TNumberFormat::ShowsDate() const {
  return compiled_->Sections.front().IsDate;
}

bool TNumberFormat::IsTextFormat() const {
  const TSection& first = compiled_->Sections.front();
  return compiled_->Sections.size() == 1 && first.IsText;
}

bool TNumberFormat::KeepsLeadingZeros() const {
  const TSection& first = compiled_->Sections.front();
  if (first.IsDate || first.IsText || first.HasFraction || first.HasExponent || first.HasDecimalPoint ||
      first.Scale != 0 || first.IntegerDigits < 2)
    return false;
  // Only the first digit placeholder decides: "00000" qualifies, while "#,##0" has four integer
  // digits but starts with '#'.
  for (const TToken& token : first.Tokens)
    if (token.Kind == TTokenKind::Digit) return token.Char == '0';
  return false;
}

std::string_view BuiltInFormatCode(int id) {
  static constexpr std::string_view kCodes[] = {
      "General",
      "0",
      "0.00",
      "#,##0",
      "#,##0.00",
      "\"$\"#,##0_);\\(\"$\"#,##0\\)",
      "\"$\"#,##0_);[Red]\\(\"$\"#,##0\\)",
      "\"$\"#,##0.00_);\\(\"$\"#,##0.00\\)",
      "\"$\"#,##0.00_);[Red]\\(\"$\"#,##0.00\\)",
      "0%",
      "0.00%",
      "0.00E+00",
      "# ?/?",
      "# ?\?/??",
      "m/d/yyyy",
      "d-mmm-yy",
      "d-mmm",
      "mmm-yy",
      "h:mm AM/PM",
      "h:mm:ss AM/PM",
      "h:mm",
      "h:mm:ss",
      "m/d/yyyy h:mm",
      "", "", "", "",
      // 27 to 36: East Asian dates and times; an English installation shows them in its own forms.
      "m/d/yyyy", "m/d/yyyy", "m/d/yyyy", "m/d/yyyy", "m/d/yyyy", "h:mm", "h:mm:ss", "m/d/yyyy", "m/d/yyyy",
      "m/d/yyyy",
      "#,##0 ;(#,##0)",
      "#,##0 ;[Red](#,##0)",
      "#,##0.00;(#,##0.00)",
      "#,##0.00;[Red](#,##0.00)",
      "_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)",
      "_(\"$\"* #,##0_);_(\"$\"* \\(#,##0\\);_(\"$\"* \"-\"_);_(@_)",
      "_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"?\?_);_(@_)",
      "_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"?\?_);_(@_)",
      "mm:ss",
      "[h]:mm:ss",
      "mmss.0",
      "##0.0E+0",
      "@",
  };
  if (id >= 0 && id < static_cast<int>(std::size(kCodes))) return kCodes[id];
  if (id >= 50 && id <= 58) return "m/d/yyyy";  // East Asian dates, as 27
  return {};
}

}  // namespace tabulix
