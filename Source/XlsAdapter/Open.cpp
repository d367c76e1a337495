// Opening a workbook and recognising its format. First form: only the checks that precede the readers.
#include "Exceptions.h"
#include "Workbook.h"
#include "XlsFile.h"

namespace tabulix {

void TXlsFile::Open(const std::string& fileName) {
  TFileStream stream(fileName);
  Open(stream, TFileFormats::Automatic);
  fileName_ = fileName;
}

void TXlsFile::Open(TStream& stream, TFileFormats) {
  fileName_.clear();
  if (stream.Size() == 0) throw XlsError(xlserr::kZeroBytes);
  if (stream.Position() >= stream.Size()) throw XlsError(xlserr::kStreamAtEnd);
  throw XlsError(xlserr::kUnknownFormat);
}

}  // namespace tabulix
