#include "Exceptions.h"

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
      return "The file is not on any on the formats supported by Tabulix (Excel 2 or newer, pxl, text or "
             "xlsx).\" ";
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

std::string HexByte(unsigned value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X", value & 0xFFu);
  return buf;
}

}  // namespace tabulix
