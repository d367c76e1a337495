// The text of an OpenDocument cell: its paragraphs (text:p, text:h) joined by line breaks, spans and links
// read through, text:s, text:tab and text:line-break as the characters they stand for, white space between
// them collapsed as the format asks; annotations and notes left out.
#pragma once

#include <string>

#include "XmlReader.h"

namespace tabulix {

// Standing on the start tag of a cell with content: appends the cell's text to out and leaves the reader on
// the tag after the cell's end tag. Fails with odserr::kTextTooLong
// (sheet, row, column given) past the characters a cell holds.
void ReadOdsCellText(TXmlReader& reader, std::string& out, int sheet, int row, int column);

// Appends the characters of a paragraph that holds no markup as ReadOdsCellText reads them.
void AppendOdsParagraph(std::string_view characters, std::string& out);

}  // namespace tabulix
