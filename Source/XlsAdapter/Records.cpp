#include "Records.h"

#include "CellList.h"

namespace tabulix {

TBlankRecord* TBlankRecord::Shared() {
  static TBlankRecord blank;  // lives from first use to the end of the process; never changed
  return &blank;
}

TBoolErrRecord* TBoolErrRecord::Shared(uint8_t value, bool isError) {
  struct TTable {
    TBoolErrRecord Records[2][256];
    TTable() {
      for (int kind = 0; kind < 2; ++kind) {
        for (int byte = 0; byte < 256; ++byte) {
          Records[kind][byte].ValueByte = static_cast<uint8_t>(byte);
          Records[kind][byte].IsErrorByte = static_cast<uint8_t>(kind);
          Records[kind][byte].shared_ = true;
        }
      }
    }
  };
  static TTable table;  // lives from first use to the end of the process; never changed afterwards
  return &table.Records[isError ? 1 : 0][value];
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
