// Exceptions of the workbook reader. Every failure it raises derives from std::exception; numbered failures
// derive from ETabulixException and carry their code together with the formatted message.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace tabulix {

class ETabulixException : public std::runtime_error {
 public:
  ETabulixException(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int ErrorCode() const noexcept { return code_; }

 private:
  int code_;
};

// Raised by the workbook object and the cell values (codes of CoreMessageText).
class ETabulixCoreException : public ETabulixException {
 public:
  using ETabulixException::ETabulixException;
};

// Raised by the readers and the cell store (codes of XlsAdapterMessageText).
class ETabulixXlsAdapterException : public ETabulixException {
 public:
  using ETabulixException::ETabulixException;
};

// Message texts by code; an unknown code gives an empty view.
std::string_view CoreMessageText(int code);
std::string_view XlsAdapterMessageText(int code);

// Fills {0}, {1}, ... (also written {0:X2} and the like; the format part is ignored, the caller formats
// the argument) in order. A placeholder without an argument is kept as it stands.
std::string FormatMessage(std::string_view pattern, std::initializer_list<std::string_view> args);

// Two upper-case hex digits, for messages that show a byte ("0x{0:X2}").
std::string HexByte(unsigned value);

// Text taken from a file (or typed by a user), made safe to quote in a one-line message: at most
// kMaxQuotedChars characters (a longer text is cut and ends with "..."), control characters and bytes that
// are not UTF-8 written as \xNN, which counts four. The result is always valid UTF-8 and holds no NUL.
inline constexpr size_t kMaxQuotedChars = 200;
std::string QuoteFileText(std::string_view text);
// The first maxBytes bytes of text (fewer, so as not to split a UTF-8 sequence), followed by "..." when
// text is longer: for messages quoting values that are short when valid (references, ids), so that a damaged
// one keeps the line short. Still to be quoted (message arguments are).
std::string ShortPrefix(std::string_view text, size_t maxBytes = 32);

namespace detail {
// Message arguments that are text are always quoted safely: they mostly come from the file.
inline std::string MessageArg(std::string_view s) {
  return QuoteFileText(s);
}
inline std::string MessageArg(const std::string& s) {
  return QuoteFileText(s);
}
inline std::string MessageArg(const char* s) {
  return QuoteFileText(s);
}
template <typename T>
requires std::is_integral_v<T> std::string MessageArg(T v) {
  return std::to_string(v);
}
template <typename... Args>
std::string Format(std::string_view pattern, const Args&... args) {
  const std::string parts[] = {std::string(), MessageArg(args)...};
  if constexpr (sizeof...(Args) == 0) {
    return FormatMessage(pattern, {});
  } else if constexpr (sizeof...(Args) == 1) {
    return FormatMessage(pattern, {parts[1]});
  } else if constexpr (sizeof...(Args) == 2) {
    return FormatMessage(pattern, {parts[1], parts[2]});
  } else if constexpr (sizeof...(Args) == 3) {
    return FormatMessage(pattern, {parts[1], parts[2], parts[3]});
  } else {
    static_assert(sizeof...(Args) == 4, "at most four message arguments");
    return FormatMessage(pattern, {parts[1], parts[2], parts[3], parts[4]});
  }
}
}  // namespace detail

// Builds the exception of that code with its message filled from the arguments (integers in decimal).
template <typename... Args>
ETabulixCoreException CoreError(int code, const Args&... args) {
  return ETabulixCoreException(code, detail::Format(CoreMessageText(code), args...));
}
template <typename... Args>
ETabulixXlsAdapterException XlsError(int code, const Args&... args) {
  return ETabulixXlsAdapterException(code, detail::Format(XlsAdapterMessageText(code), args...));
}

// Codes used in several places.
namespace xlserr {
inline constexpr int kFileInvalid = 4;  // "Error reading Excel records. File invalid"
inline constexpr int kNotXls = 7;       // "The file format is not xls 2 or up."
inline constexpr int kInvalidFormula = 8;
inline constexpr int kTokenNotSupported = 10;
inline constexpr int kOleStreamOperation = 12;
inline constexpr int kEndOfOleStream = 13;
inline constexpr int kErrorReadingRecord = 14;
inline constexpr int kOldVersion = 16;
inline constexpr int kUnsupportedDrawing = 30;
inline constexpr int kInvalidRow = 37;
inline constexpr int kInvalidColumn = 38;
inline constexpr int kNoSharedFormula = 40;
inline constexpr int kInvalidPassword = 52;
inline constexpr int kPasswordTooLong = 53;
inline constexpr int kUnsupportedEncryption = 54;
inline constexpr int kUnknownFormat = 65;
inline constexpr int kFormatTooLong = 81;
inline constexpr int kFormatWithoutId = 82;
inline constexpr int kZeroBytes = 84;
inline constexpr int kStreamAtEnd = 85;
inline constexpr int kMissingPart = 88;
inline constexpr int kInvalidFormulaNote = 92;
inline constexpr int kDuplicateSheetName = 140;
inline constexpr int kSheetPartUsedTwice = 141;
inline constexpr int kFileChangedSinceOpen = 142;
inline constexpr int kInvalidCellReference = 160;
inline constexpr int kCellTextTooLong = 161;
inline constexpr int kUnknownRelationship = 162;
inline constexpr int kDuplicateRelationship = 163;
inline constexpr int kSharedStringTooLong = 164;
}  // namespace xlserr

namespace coreerr {
inline constexpr int kWrongKind = 0;
inline constexpr int kInvalidCellValue = 1;
inline constexpr int kNoOpenFile = 2;
inline constexpr int kInvalidRowIndex = 3;
inline constexpr int kInvalidColumnIndex = 4;
inline constexpr int kNotOnRange = 5;
inline constexpr int kNoElements = 6;
inline constexpr int kInvalidErrorCode = 105;
}  // namespace coreerr

}  // namespace tabulix
