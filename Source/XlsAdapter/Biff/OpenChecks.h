// Checks the opening sequence makes before it hands a source to a binary loader.
#pragma once

#include <string>
#include <string_view>

#include "Stream.h"

namespace tabulix {

enum class TBareBiffVersion { None, Biff2, Biff3, Biff4, Biff5Or8 };

// Whether the source, from its current position, starts with the BOF record of a bare BIFF worksheet stream
// (no compound document around it). The position is put back.
TBareBiffVersion CheckBareBiffWorksheet(TStream& stream);

// A sheet name as the workbook format allows it: at most 31 characters (UTF-16 units); / \ ? [ ] * become _,
// : becomes .; an empty name becomes a space; a leading or trailing apostrophe becomes _.
std::string MakeValidSheetName(std::string_view name);

// Whether the first 8 bytes of a workbook stream hold a BIFF8 workbook-globals BOF record.
bool IsBiff8GlobalsBof(const unsigned char* bytes);

}  // namespace tabulix
