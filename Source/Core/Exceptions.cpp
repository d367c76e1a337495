#include "Exceptions.h"

#include <algorithm>
#include <cstdio>

namespace tabulix {

std::string_view CoreMessageText(int code) {
  switch (code) {
    case 0:
      return "The TCellValue contains a {0} and it can't be automatically converted to {1}";
    case 1:
      return "Invalid cell value: \"{0}\"";
    case 2:
      return "There is no open file.";
    case 3:
      return "Invalid row index: \"{0}\"";
    case 4:
      return "Invalid column index: \"{0}\"";
    case 5:
      return "Invalid value for parameter \"{0}\": {1} is not on the range {2} - {3}";
    case 6:
      return "Invalid value for parameter \"{0}\": {1} There are no elements in the list.";
    case 105:
      return "Invalid error code: \"{0}\".";
    default:
      return {};
  }
}

std::string_view XlsAdapterMessageText(int code) {
  switch (code) {
    case 4:
      return "Error reading Excel records. File invalid";
    case 7:
      return "The file format is not xls 2 or up.";
    case 8:
      return "Invalid formula in the cell at row {0}, column {1}.";
    case 10:
      return "Error reading formula, Token Id: 0x{0:X2} is not supported";
    case 12:
      return "Invalid OLE Stream operation on stream: \"{0}\"";
    case 13:
      return "End of stream reached with {0} bytes left to read";
    case 14:
      return "Error reading record";
    case 16:
      return "File is saved on an old and unsupported Excel version.";
    case 30:
      return "The file has an unsupported drawing record";
    case 37:
      return "Invalid Row ({0})";
    case 38:
      return "Invalid Column ({0})";
    case 40:
      return "Can't find Shared Formula";
    case 52:
      return "Invalid password to open or create a file.";
    case 53:
      return "Password is too long. It must be less than 16 characters.";
    case 54:
      return "This encryption method is not currently supported by Tabulix.";
    case 65:
      return "The file is not on any on the formats supported by Tabulix (Excel 2 or newer, xlsx, ods, or text "
             "named .csv, .tsv or .txt).\" ";
    case 81:
      return "The format string is longer than 255 characters: \"{0}\".";
    case 82:
      return "A number format has no valid format id.";
    case 84:
      return "The file has zero bytes.";
    case 85:
      return "The stream you are trying to open is at the end, with no bytes left to read. Try setting "
             "Stream.Position = 0 before opening the stream.";
    case 88:
      return "The file \"{0}\" doesn't contain the part \"{1}\".";
    case 92:
      return "The file has an invalid formula.";
    case 140:
      return "The workbook has more than one sheet named \"{0}\".";
    case 141:
      return "More than one sheet of the workbook is stored in the part \"{0}\".";
    case 142:
      return "The file \"{0}\" has changed since it was opened.";
    case 160:
      return "The cell reference \"{0}\" is not valid: columns go from A to XFD and rows from 1 to 1048576.";
    case 161:
      return "The text of the cell {0} is longer than 32,767 characters, the most a cell can hold.";
    case 162:
      return "The part \"{0}\" has no relationship with the id \"{1}\".";
    case 163:
      return "The part \"{0}\" has more than one relationship with the id \"{1}\".";
    case 164:
      return "The shared string {0} is longer than 32,767 characters, the most a cell can hold.";
    case 170:
      return "Line {0} of the text: a quoted field starts here and is not closed before the end of the file.";
    case 171:
      return "Line {0} of the text holds bytes that are not valid {1}.";
    case 172:
      return "The text encoding \"{0}\" is not known.";
    case 173:
      return "Line {0} of the text: a field is longer than 32767 characters, the most a cell holds.";
    case 174:
      return "Line {0} of the text: a record has more than 16384 fields, the most columns a sheet holds.";
    case 175:
      return "Line {0} of the text: the file has more than 1048576 records, the most rows a sheet holds.";
    case 180:
      return "The OpenDocument package holds no spreadsheet content (content.xml with at least one table).";
    case 181:
      return "Sheet {0}, row {1}, column {2}: cells lie outside the grid of a sheet (1048576 rows, 16384 "
             "columns).";
    case 182:
      return "Sheet {0}: repeated rows and cells add more than {1} cells to the sheet.";
    case 183:
      return "Sheet {0}, row {1}, column {2}: the cell's text is longer than 32767 characters, the most a cell "
             "holds.";
    case 184:
      return "Sheet {0}, row {1}, column {2}: the cell's attribute {3} is not valid.";
    default:
      return {};
  }
}

std::string FormatMessage(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(pattern.size() + 32);
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '{') {
      const size_t close = pattern.find('}', i);
      if (close != std::string_view::npos && close > i + 1 && pattern[i + 1] >= '0' &&
          pattern[i + 1] <= '9') {
        size_t index = 0;
        size_t j = i + 1;
        while (j < close && pattern[j] >= '0' && pattern[j] <= '9') index = index * 10 + (pattern[j++] - '0');
        if ((j == close || pattern[j] == ':') && index < args.size()) {
          out.append(*(args.begin() + index));
          i = close;
          continue;
        }
      }
    }
    out.push_back(c);
  }
  return out;
}

namespace {

// Length of the UTF-8 sequence starting at text[i], or 0 when the bytes there are no well-formed sequence
// (overlong forms, surrogates and values above U+10FFFF included).
size_t Utf8SequenceLength(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return length;
}

void AppendHexEscape(std::string& out, unsigned char c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += "\\x";
  out += kDigits[c >> 4];
  out += kDigits[c & 0xF];
}

}  // namespace

std::string QuoteFileText(std::string_view text) {
  std::string out;
  out.reserve(std::min(text.size(), kMaxQuotedChars * 4) + 3);
  size_t characters = 0;
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t length = Utf8SequenceLength(text, i);
    const bool escaped = length == 0 || c < 0x20 || c == 0x7F;
    // An escape takes four characters of the line.
    if (characters + (escaped ? 4 : 1) > kMaxQuotedChars) {
      out += "...";
      break;
    }
    if (escaped) {
      AppendHexEscape(out, c);
      i += 1;
      characters += 4;
    } else {
      out.append(text.substr(i, length));
      i += length;
      characters += 1;
    }
  }
  return out;
}

std::string ShortPrefix(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  size_t cut = maxBytes;
  // Back to the start of the sequence that the cut would split (at most three continuation bytes).
  for (int k = 0; k < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++k) --cut;
  return std::string(text.substr(0, cut)) + "...";
}

std::string HexByte(unsigned value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X", value & 0xFFu);
  return buf;
}

}  // namespace tabulix
