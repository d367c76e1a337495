// Mapping files: a JSON array with one array of strings per mapping row (column letters, header text, field
// name, type name), written compact as UTF-8 without a byte-order mark.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "StringGrid.h"

namespace xlimport {

// Writes rows 1 .. last of the grid, every column of each. Throws std::runtime_error when the file cannot be
// written.
void SaveMappingFile(const std::string& fileName, const TStringGrid& mapping);

// The parsed rows of a mapping file. Each row is the texts of one inner array, or nothing where the element
// was null. Strings stay as they are, integers in decimal, other numbers with a point, true/false as
// "true"/"false".
struct TMappingFileContent {
  std::vector<std::optional<std::vector<std::string>>> Rows;
};

// Reads a mapping file. Returns nothing for a file that is empty or holds only blanks. Throws
// std::runtime_error when the file cannot be read, the text is not JSON, the root is not an array, an element
// is neither an array nor null, or an item is an object, an array or null. Rows before a failing element are
// delivered through the failure's partial content so the caller can show them like the grid would.
class EMappingFileError : public std::runtime_error {
 public:
  EMappingFileError(const std::string& message, TMappingFileContent partial, size_t elementCount)
      : std::runtime_error(message),
        Partial(std::move(partial)),
        ElementCount(elementCount),
        RootWasArray(elementCount > 0) {}
  TMappingFileContent Partial;  // the rows before the broken one; the last may hold only its first items
  size_t ElementCount;          // elements of the root array
  bool RootWasArray;
};
std::optional<TMappingFileContent> LoadMappingFile(const std::string& fileName);

}  // namespace xlimport
