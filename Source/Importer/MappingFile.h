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

// The parsed rows of a mapping file. Each row is the texts of one inner array, or nothing where the element
// was null. Strings stay as they are, integers in decimal, other numbers with a point, true/false as
// "true"/"false".
struct TMappingFileContent {
  std::vector<std::optional<std::vector<std::string>>> Rows;
  std::optional<TMappingOptions> Options;  // nothing when the file has no options object
};

// Reads a mapping file. Returns nothing for a file that is empty or holds only blanks. Throws
// std::runtime_error when the file cannot be read, the text is not JSON, the root is not an array, an element
// is neither an array nor null (the trailing options object aside), an item is an object, an array or null,
// or the options object holds a wrong value. Rows before a failing element are delivered through the
// failure's partial content so the caller can show them like the grid would; ElementCount counts the rows
// only.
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
std::optional<TMappingFileContent> LoadMappingFile(const std::string& fileName);

}  // namespace xlimport
