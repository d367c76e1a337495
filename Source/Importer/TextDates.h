// Dates and times written as text (cells of delimited text files, or string cells anywhere), for fields that
// take a date-time: ISO 8601 forms, and patterns the user names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace xlimport {

// YYYY-MM-DD, YYYY-MM-DDTHH:MM[:SS[.fff]] (T or a space; a trailing Z is allowed) or HH:MM[:SS[.fff]]: the
// day serial (days since 1899-12-30; a time alone is a fraction of a day). false when the text is none of
// these or names no real date or time.
bool ParseIsoDateTime(std::string_view text, double& serial);

// The text read by pattern: yyyy (four digits), yy (two: 30-99 are 19xx, 00-29 20xx), m or mm (month), mmm
// (Jan to Dec, any case), d or dd, h or hh, n or nn (minutes), s or ss, zzz (milliseconds) and AM/PM; any
// other character must stand as it is. Fields missing from the pattern take 1899-12-30 00:00:00 (a pattern
// without a year, month or day gives a time alone). false when the text does not follow the pattern.
bool ParseDatePattern(std::string_view text, std::string_view pattern, double& serial);

// A pattern has at least one field and only known letters.
bool IsValidDatePattern(std::string_view pattern);

// The first of ISO 8601 and then the patterns, in order, that reads the text.
bool ParseTextDate(std::string_view text, const std::vector<std::string>& patterns, double& serial);

}  // namespace xlimport
