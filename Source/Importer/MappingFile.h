// Mapping files: a JSON array with one array of strings per mapping row (column letters, header text, field
// name, type name), written compact as UTF-8 without a byte-order mark.
//
// The import options may follow the rows as one last element, an object:
//   [["A","id","ID","Integer"],["B","name","NAME","WideString"],{"onError":"skip","maxRejects":1000}]
// and, when numbers go to text fields as shown, {"text":"displayed"} for every text field or
// {"displayedFields":["ZIP","CODE"]} for those fields only.
// A file without it (every file written before the options existed, and every file saved without options)
// loads exactly as before. An object anywhere else, or an options object with a wrong value, is refused like
// any other element that is not a row; keys it does not know are ignored, so a later version can add some.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Importer.h"
#include "StringGrid.h"

namespace xlimport {

// The import options kept with a mapping: what TImporter::OnError, MaxRejects, TextMode and DisplayedFields
// are set to.
struct TMappingOptions {
  TErrorPolicy OnError = TErrorPolicy::Stop;  // "onError": "stop" or "skip"
  std::size_t MaxRejects = 1000;              // "maxRejects": a whole number >= 0
  TTextMode Text = TTextMode::Value;          // "text": "value" or "displayed"; written when displayed
  std::vector<std::string> DisplayedFields;   // "displayedFields": field names; written when there are any
  bool operator==(const TMappingOptions&) const = default;
};

// Writes rows 1 .. last of the grid, every column of each, then the options object when options are given.
// Throws std::runtime_error when the file cannot be written.
void SaveMappingFile(const std::string& fileName, const TStringGrid& mapping,
                     const std::optional<TMappingOptions>& options = std::nullopt);

// The bounds of a mapping file. A mapping has a row per field of the target table: no database lets a table
// have more than 32,767 columns (SQLite's hard limit; the others allow fewer). The nesting bound leaves room
// for option values a later version may add; the size bound is far above any real mapping.
inline constexpr std::size_t kMaxMappingRows = 32767;
inline constexpr int kMaxMappingDepth = 32;
inline constexpr std::size_t kMaxMappingFileBytes = 16 * 1024 * 1024;
// The items of a row that are kept: the grid's columns (letters, header text, field name, type name). Later
// items are checked like the others and then dropped.
inline constexpr std::size_t kMappingColumns = 4;

// The parsed rows of a mapping file. Each row is the texts of the first kMappingColumns items of one inner
// array, or nothing where the element was null. Strings stay as they are, integers in decimal, other numbers
// with a point, true/false as "true"/"false". The first item of a row is empty (the field is not mapped) or
// the letters of a worksheet column ("A" to "XFD").
struct TMappingFileContent {
  std::vector<std::optional<std::vector<std::string>>> Rows;
  std::optional<TMappingOptions> Options;  // nothing when the file has no options object
};

// Why a mapping file was refused; the message names the file and, for its text, the line and column (counted
// from 1, columns in characters) and what was expected there. A file that is not JSON, or larger or deeper
// than the bounds above, delivers nothing; so does a root that is not an array. An element that is neither
// an array nor null (the trailing options object aside), an item that is an object, an array or null, a first
// item that is not the letters of a column, or an options object with a wrong value deliver the rows before
// the failing element through Partial, so the caller can show them like the grid would (the last may hold
// only its first items when an item failed); ElementCount counts the rows only.
class EMappingFileError : public std::runtime_error {
 public:
  EMappingFileError(const std::string& message, TMappingFileContent partial, size_t elementCount)
      : std::runtime_error(message),
        Partial(std::move(partial)),
        ElementCount(elementCount),
        RootWasArray(elementCount > 0) {}
  TMappingFileContent Partial;  // the rows before the broken one; the last may hold only its first items
  size_t ElementCount;          // elements of the root array, the options object not counted
  bool RootWasArray;
};

// Reads a mapping file. Returns nothing for a file that is empty or holds only blanks. Throws
// std::runtime_error when the file cannot be read, EMappingFileError when it is refused.
std::optional<TMappingFileContent> LoadMappingFile(const std::string& fileName);
// The same for the file's text (a UTF-8 byte-order mark is passed over); fileName names it in messages.
std::optional<TMappingFileContent> ParseMappingText(std::string_view text, const std::string& fileName);

}  // namespace xlimport
