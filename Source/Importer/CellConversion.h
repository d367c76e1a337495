// How one worksheet cell becomes one array element of an INSERT parameter, by cell kind and field type.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "CellValue.h"
#include "DataAccess.h"

namespace xlimport {

bool IsTextType(data::TFieldType type);      // String, Memo, WideString, OraClob, WideMemo
bool IsIntegerType(data::TFieldType type);   // Smallint, Integer, Word, Largeint, LongWord, Shortint, Byte
bool IsDateTimeType(data::TFieldType type);  // Date, Time, DateTime, TimeStamp, OraTimeStamp
bool IsFloatType(data::TFieldType type);     // Float, Currency, BCD, FMTBcd, Extended, Single
bool IsNumericType(data::TFieldType type);   // the three sets above together

// Days between the 1900 and the 1904 date systems: a 1904 workbook's day serial plus this is the same moment
// in the 1900 system.
inline constexpr double kDays1904To1900 = 1462;

// Sets element j of param from the cell. dateShift is added to day serials read from date-time cells and to
// numbers bound as date-times (kDays1904To1900 for a 1904 workbook, else 0). Text for a date-time field is
// read as ISO 8601, then by the datePatterns (see ParseDatePattern), then as a day serial; text for a
// boolean field as true/false, yes/no or 1/0 in any case (other text goes to the database as it is). Throws
// std::runtime_error (or the data layer's EDatabaseError) when the cell cannot be converted for the field.
void ConvertCell(const tabulix::TCellValue& value, data::TFieldType type, data::TParam& param, std::size_t j,
                 double dateShift, const std::vector<std::string>* datePatterns = nullptr);

// Trims blanks and control characters (codes up to 32) at both ends.
std::string_view TrimControls(std::string_view text);
// A decimal integer with an optional sign; false when the text is not one or does not fit the result.
bool ParseInteger(std::string_view text, long long& value, long long low, long long high);
// A number with the current decimal separator and an optional exponent; false when the text is not one.
bool ParseFloat(std::string_view text, double& value);

}  // namespace xlimport
