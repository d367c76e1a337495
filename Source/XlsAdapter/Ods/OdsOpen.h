// Opening an OpenDocument spreadsheet: a package (.ods), recognised by its content as a ZIP archive whose
// mimetype entry names a spreadsheet, or a flat document (.fods), XML whose root names that type in its
// first 4 KB. Loaded whole or, in virtual mode, read again for each sheet.
#pragma once

#include "Stream.h"
#include "XlsFile.h"

namespace tabulix {

// False, with the stream where it was, when the stream is no OpenDocument spreadsheet (in try mode; else
// error 65). FileFormat becomes Ods.
bool LoadOdsPackage(TXlsFile& file, TStream& stream, bool tryOnly);

}  // namespace tabulix
