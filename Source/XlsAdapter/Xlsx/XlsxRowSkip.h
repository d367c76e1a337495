// Passing over a row of a sheet part without reading its cells: the row element's end tag is found in the raw
// characters, and the row is refused when anything in it could matter to cells after it.
#pragma once

#include <cstddef>
#include <string_view>

namespace tabulix {

// chars: the characters after a row element's start tag (rowName: its qualified name). The length of the
// row's content with its end tag, when that end tag lies in chars and the content holds no formula (an "f"
// element in any namespace: a shared formula's master, an array formula or a data table reaches cells after
// it), no comment, CDATA section or processing instruction (which could hide the end tag) and no element of
// the row's own name; 0 otherwise, and the row is read. hasCell: the content holds a "c" element.
// Something that only looks like a formula or a cell (":f " in a text) makes the answer 0 or hasCell true;
// nothing is missed.
size_t SkippableRowLength(std::string_view chars, std::string_view rowName, bool& hasCell);

}  // namespace tabulix
