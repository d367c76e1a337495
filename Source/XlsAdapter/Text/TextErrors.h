// The numbered failures of the delimited text reader (texts in XlsAdapterMessageText).
#pragma once

namespace tabulix::texterr {
inline constexpr int kUnterminatedQuote = 160;  // line where the field starts
inline constexpr int kInvalidBytes = 161;       // line, encoding
inline constexpr int kUnknownEncoding = 162;    // encoding
inline constexpr int kFieldTooLong = 163;       // line
inline constexpr int kTooManyFields = 164;      // line
inline constexpr int kTooManyRows = 165;        // line
// The most characters a field may hold: what a cell of a sheet holds.
inline constexpr int kMaxFieldCharacters = 32767;
}  // namespace tabulix::texterr
