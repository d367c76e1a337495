// Loading a delimited text file into the workbook object (called by the opener).
#pragma once

#include <string>

#include "Stream.h"
#include "XlsFile.h"

namespace tabulix {

// One worksheet named sheetName holding the text's records; FileFormat becomes Text. In virtual mode only
// the dialect is found here, and the cells are read from the stream at each ReadSheetCells.
void LoadDelimitedText(TXlsFile& file, TStream& stream, const std::string& sheetName,
                       const TTextOptions& options);

}  // namespace tabulix
