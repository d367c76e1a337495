#include "OpenChecks.h"

#include "Utf16.h"

namespace tabulix {

TBareBiffVersion CheckBareBiffWorksheet(TStream& stream) {
  const int64_t start = stream.Position();
  TBareBiffVersion result = TBareBiffVersion::None;
  unsigned char record[4 + 15];
  if (stream.Remaining() >= 8 && stream.Read(record, 4) == 4) {
    const unsigned length = biff::Get16(record + 2);
    if ((length == 4 || (length >= 6 && length <= 15)) && stream.Read(record + 4, length) == length &&
        record[0] == 0x09) {
      const unsigned char* data = record + 4;
      TBareBiffVersion version = TBareBiffVersion::None;
      switch (record[1]) {
        case 0x00:
          version = TBareBiffVersion::Biff2;
          break;
        case 0x02:
          version = TBareBiffVersion::Biff3;
          break;
        case 0x04:
          version = TBareBiffVersion::Biff4;
          break;
        case 0x08:
          version = TBareBiffVersion::Biff5Or8;
          break;
        default:
          break;
      }
      if (version != TBareBiffVersion::None && biff::Get16(data + 2) == 0x0010) result = version;
    }
  }
  stream.Seek(start);
  return result;
}

std::string MakeValidSheetName(std::string_view name) {
  std::string out;
  int units = 0;
  for (size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    const int width = length == 4 ? 2 : 1;  // characters beyond the BMP count two UTF-16 units
    if (units + width > 31 || i + length > name.size()) break;
    units += width;
    switch (c) {
      case '/':
      case '\\':
      case '?':
      case '[':
      case ']':
      case '*':
        out.push_back('_');
        break;
      case ':':
        out.push_back('.');
        break;
      default:
        out.append(name.substr(i, length));
        break;
    }
    i += length;
  }
  if (out.empty()) out.push_back(' ');
  if (out.back() == '\'') out.back() = '_';
  if (out.front() == '\'') out.front() = '_';
  return out;
}

bool IsBiff8GlobalsBof(const unsigned char* bytes) {
  return biff::Get16(bytes) == 0x0809 && biff::Get16(bytes + 4) == 0x0600 && biff::Get16(bytes + 6) == 0x0005;
}

}  // namespace tabulix
