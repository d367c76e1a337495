// The value attributes of OpenDocument cells turned into the model's numbers.
#pragma once

#include <optional>
#include <string_view>

namespace tabulix {

// office:date-value: "YYYY-MM-DD" with an optional "Thh:mm:ss[.fff]" and zone (the zone is not applied), as
// a day serial (days since 1899-12-30, the time as its fraction). std::nullopt for any other text.
std::optional<double> ParseOdsDate(std::string_view text);
// office:time-value: an ISO 8601 duration such as "PT12H30M00S" or "-P1DT2H" as a fraction of days.
std::optional<double> ParseOdsDuration(std::string_view text);
// A repetition count ("table:number-rows-repeated"): a positive decimal, larger counts held at 2^40.
// std::nullopt for zero or a text that is no number.
std::optional<long long> ParseRepeatCount(std::string_view text);

}  // namespace tabulix
