// Record objects of the in-memory model: the base of every kept record, and the cell records that the sheet
// cell store points at. A cell record holds only the value; row, column and format live in the cell entry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CellValue.h"

namespace tabulix {

class ICellList;
class TWorkbookGlobals;

// BIFF record identifiers the model refers to.
namespace recid {
inline constexpr int kFormula = 0x0006;
inline constexpr int kRString = 0x00D6;
inline constexpr int kLabelSst = 0x00FD;
inline constexpr int kBlank = 0x0201;
inline constexpr int kNumber = 0x0203;
inline constexpr int kLabel = 0x0204;
inline constexpr int kBoolErr = 0x0205;
inline constexpr int kRow = 0x0208;
inline constexpr int kRK = 0x027E;
}  // namespace recid

class TBaseRecord {
 public:
  virtual ~TBaseRecord() = default;
  virtual int RecordId() const = 0;
  // Gives the record up: frees it, except for shared records (see overrides). Never use the record
  // afterwards.
  virtual void Release() { delete this; }
};

// A record kept as read, for records the reader does not interpret: identifier, data and continuations.
class TxBaseRecord : public TBaseRecord {
 public:
  TxBaseRecord(int id, std::vector<unsigned char> data) : Data(std::move(data)), id_(id) {}
  int RecordId() const override { return id_; }

  std::vector<unsigned char> Data;
  std::vector<std::unique_ptr<TxBaseRecord>> Continuations;

 private:
  int id_;
};

// How the cell store keeps a cell record.
enum class TStorageKind : int { Object = 0, InlineRk = 1, SharedBlank = 2 };

enum class TFormulaReferenceStyle : int { A1 = 0, R1C1 = 1 };

// What GetValue needs besides the record: where the cell is and how formula text is wanted.
struct TCellValueContext {
  const ICellList* Cells = nullptr;
  int Row = 0;     // 0-based
  int Column = 0;  // 0-based
  TFormulaReferenceStyle ReferenceStyle = TFormulaReferenceStyle::A1;
  bool IgnoreFormulaText = false;
};

class TCellRecord : public TBaseRecord {
 public:
  virtual TStorageKind StorageKind() const { return TStorageKind::Object; }
  virtual bool IsFormula() const { return false; }
  virtual void GetValue(TCellValue& destination, const TCellValueContext& context) const = 0;
};

// The one blank record every blank cell shares; Release does nothing.
class TBlankRecord final : public TCellRecord {
 public:
  static TBlankRecord* Shared();
  int RecordId() const override { return recid::kBlank; }
  TStorageKind StorageKind() const override { return TStorageKind::SharedBlank; }
  void Release() override {}
  void GetValue(TCellValue& destination, const TCellValueContext&) const override { destination.Clear(); }

 private:
  TBlankRecord() = default;
};

class TNumberRecord final : public TCellRecord {
 public:
  explicit TNumberRecord(double value) : Value(value) {}
  int RecordId() const override { return recid::kNumber; }
  void GetValue(TCellValue& destination, const TCellValueContext&) const override {
    destination = TCellValue::MakeNumber(Value);
  }
  double Value;
};

// An RK number on its way into the store, which keeps it inline and frees this object.
class TRKRecord final : public TCellRecord {
 public:
  explicit TRKRecord(int32_t rk) : Rk(rk) {}
  int RecordId() const override { return recid::kRK; }
  TStorageKind StorageKind() const override { return TStorageKind::InlineRk; }
  void GetValue(TCellValue& destination, const TCellValueContext&) const override;
  int32_t Rk;
};

// A boolean or error value. There are only 512 of them: loaders give every cell the shared record of its
// value (sheets full of flags would otherwise pay an allocation per cell), whose Release does nothing; a
// record made with new is owned by its cell as any other.
class TBoolErrRecord final : public TCellRecord {
 public:
  TBoolErrRecord(uint8_t value, bool isError) : ValueByte(value), IsErrorByte(isError ? 1 : 0) {}
  static TBoolErrRecord* Shared(uint8_t value, bool isError);
  int RecordId() const override { return recid::kBoolErr; }
  void Release() override {
    if (!shared_) delete this;
  }
  void GetValue(TCellValue& destination, const TCellValueContext&) const override;
  uint8_t ValueByte = 0;
  uint8_t IsErrorByte = 0;

 private:
  TBoolErrRecord() = default;
  bool shared_ = false;
};

// Plain text of a label cell. Added with a shared-string table, it is turned into a shared-string entry.
class TxLabelRecord final : public TCellRecord {
 public:
  explicit TxLabelRecord(std::string text) : Text(std::move(text)) {}
  int RecordId() const override { return recid::kLabel; }
  void GetValue(TCellValue& destination, const TCellValueContext&) const override {
    destination = TCellValue::MakeString(Text);
  }
  std::string Text;
};

// Row record: height, row format and flags.
struct TRowRecord {
  int Height = 255;      // twentieths of a point
  int XF = 15;           // row format, meaningful when HasFormat
  uint32_t Options = 0;  // flags as stored
  bool HasFormat = false;
};

}  // namespace tabulix
