// The numbered failures of the delimited text reader (texts in XlsAdapterMessageText).
#pragma once

namespace tabulix::texterr {
inline constexpr int kUnterminatedQuote = 170;  // line where the field starts
inline constexpr int kInvalidBytes = 171;       // line, encoding
inline constexpr int kUnknownEncoding = 172;    // encoding
inline constexpr int kFieldTooLong = 173;       // line
inline constexpr int kTooManyFields = 174;      // line
inline constexpr int kTooManyRows = 175;        // line
// The most characters a field may hold: what a cell of a sheet holds.
inline constexpr int kMaxFieldCharacters = 32767;
}  // namespace tabulix::texterr
