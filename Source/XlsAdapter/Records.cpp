#include "Records.h"

#include "CellList.h"

namespace tabulix {

TBlankRecord* TBlankRecord::Shared() {
  static TBlankRecord blank;  // lives from first use to the end of the process; never changed
  return &blank;
}

void TRKRecord::GetValue(TCellValue& destination, const TCellValueContext&) const {
  destination = TCellValue::MakeNumber(DecodeRk(Rk));
}

void TBoolErrRecord::GetValue(TCellValue& destination, const TCellValueContext&) const {
  if (IsErrorByte != 0) {
    const int code = ValueByte;
    destination = TCellValue::MakeError(IsKnownErrorCode(code) ? code : 42);
  } else {
    destination = TCellValue::MakeBoolean(ValueByte != 0);
  }
}

}  // namespace tabulix
