// The cell store of one worksheet: rows indexed by row number, each row an array of packed cell entries
// sorted by column. RK numbers are stored inline, blanks share one record, strings point at shared-string
// entries.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "FormulaRecord.h"
#include "Records.h"

namespace tabulix {

class TSST;
class TWorkbookGlobals;

// Largest row and column indexes (0-based) of the grid in effect.
int MaxRowIndex();
int MaxColumnIndex();
// The process-wide 65,536-row switch; 0 means the large grid. Never changed by the application.
extern int32_t ExcelFileFormat65536Switch;

// Decodes a 32-bit RK number.
double DecodeRk(int32_t rk);
// Encodes a number as RK when it can be kept exactly; std::nullopt otherwise.
std::optional<int32_t> EncodeRk(double value);

#pragma pack(push, 1)
// One cell entry: a 32-bit header (format index, column, inline flag) and a 64-bit payload without a gap.
struct TCell {
  uint32_t Header = 0;
  uint64_t Payload = 0;

  static constexpr uint32_t kInlineBit = 0x80000000u;

  uint16_t XF() const { return static_cast<uint16_t>(Header & 0xFFFFu); }
  int Column() const { return static_cast<int>((Header >> 16) & 0x3FFFu); }
  bool IsInlineNumber() const { return (Header & kInlineBit) != 0; }
  int32_t RkValue() const { return static_cast<int32_t>(static_cast<int64_t>(Payload)); }
  TCellRecord* Record() const {
    TCellRecord* record;
    static_assert(sizeof record == sizeof Payload);
    std::memcpy(&record, &Payload, sizeof record);
    return record;
  }
  bool IsEmptyEntry() const { return Header == 0 && Payload == 0; }

  static uint32_t MakeHeader(int column, int xf) {
    return (static_cast<uint32_t>(column & 0x3FFF) << 16) | static_cast<uint32_t>(xf & 0xFFFF);
  }
  // Builds an entry for a record; an RK record becomes an inline entry and the record is freed at once.
  static TCell MakeCell(int column, int xf, TCellRecord* record);
  static TCell MakeInlineNumberCell(int column, int xf, int32_t rk) {
    TCell cell;
    cell.Header = MakeHeader(column, xf) | kInlineBit;
    cell.Payload = static_cast<uint64_t>(static_cast<int64_t>(rk));
    return cell;
  }
};
#pragma pack(pop)
static_assert(sizeof(TCell) == 12, "a cell entry is 12 bytes");

// The cells of a MULRK or MULBLANK record: consecutive columns from FirstColumn, each with its own format.
struct TMultipleValueRecord {
  bool IsBlank = false;
  int FirstColumn = 0;
  std::vector<uint16_t> XF;  // one per cell
  std::vector<int32_t> Rk;   // one per cell unless IsBlank
};

// What formula code needs to reach back into the store.
class ICellList {
 public:
  virtual ~ICellList() = default;
  virtual bool TryGetArrayRecord(int row, int column, const TArrayRecord*& record) const = 0;
  virtual bool TryGetTableRecord(int row, int column, const TTableRecord*& record) const = 0;
  virtual const TArrayRecord& GetArrayRecord(int row, int column) const = 0;
  virtual const TTableRecord& GetTableRecord(int row, int column) const = 0;
  virtual const TWorkbookGlobals* GetWorkbookGlobals() const = 0;
};

// One row: entries sorted by column (one per column) and the optional row record. Owns the entries' records.
class TCellAndRowRecordList {
 public:
  explicit TCellAndRowRecordList(size_t initialCapacity = 0) { cells_.reserve(initialCapacity); }
  ~TCellAndRowRecordList();
  TCellAndRowRecordList(const TCellAndRowRecordList&) = delete;
  TCellAndRowRecordList& operator=(const TCellAndRowRecordList&) = delete;

  int Count() const { return static_cast<int>(cells_.size()); }
  const TCell& operator[](int index) const { return cells_[static_cast<size_t>(index)]; }
  // Index of the entry for the column, or (not found) the index where it would be inserted.
  bool Find(int column, int& index) const;
  void AddOrReplace(const TCell& cell);
  // Each fails with std::out_of_range("Index out of bounds") outside the entries.
  void InsertAt(int index, const TCell& cell);
  void ReplaceAt(int index, const TCell& cell);
  void DeleteAt(int index);  // the caller takes over the record
  void SetXFAt(int index, uint16_t xf) {
    TCell& cell = cells_[static_cast<size_t>(index)];
    cell.Header = (cell.Header & ~0xFFFFu) | xf;
  }
  void TrimCapacity() { cells_.shrink_to_fit(); }
  size_t Capacity() const { return cells_.capacity(); }

  TRowRecord* RowRecord() const { return rowRecord_.get(); }
  void SetRowRecord(std::unique_ptr<TRowRecord> record) { rowRecord_ = std::move(record); }

 private:
  void Grow();
  std::vector<TCell> cells_;
  std::unique_ptr<TRowRecord> rowRecord_;
};

class TCellList final : public ICellList {
 public:
  explicit TCellList(const TWorkbookGlobals* globals = nullptr) : globals_(globals) {}
  ~TCellList() override;
  TCellList(const TCellList&) = delete;
  TCellList& operator=(const TCellList&) = delete;

  // Takes ownership of the cell's record. With mergeIntoArrayFormulas, a value arriving at a formula cell
  // becomes its cached result. With a shared-string table, label records are turned into shared-string
  // entries.
  void AddCell(const TCell& cell, int row, bool mergeIntoArrayFormulas = false,
               TSST* sharedStrings = nullptr);
  // Adds the cells of a MULRK (inline RK entries) or MULBLANK (shared-blank entries) record.
  void AddMultipleCells(const TMultipleValueRecord& record, int row);
  // The first row record of a row wins.
  void SetRowRecord(int row, std::unique_ptr<TRowRecord> record);

  int RowCount() const { return static_cast<int>(rows_.size()); }
  int CellCountInRow(int row) const {
    return row >= 0 && row < RowCount() ? rows_[static_cast<size_t>(row)]->Count() : 0;
  }
  int ColCount() const;
  // Row object for a row index below RowCount.
  const TCellAndRowRecordList& Row(int row) const { return *rows_[static_cast<size_t>(row)]; }
  // Errors 37/38 for positions outside the grid. Format index -1 when there is no cell.
  TCellValue GetCellValue(int row, int column, TFormulaReferenceStyle style, bool ignoreFormulaText,
                          int& xf) const;
  // The value of an entry of a row (for walking stored cells).
  void GetEntryValue(int row, const TCell& cell, TCellValue& value, TFormulaReferenceStyle style,
                     bool ignoreFormulaText) const;
  // The formula record at a position, or nullptr.
  TFormulaRecord* FormulaAt(int row, int column) const;

  bool TryGetArrayRecord(int row, int column, const TArrayRecord*& record) const override;
  bool TryGetTableRecord(int row, int column, const TTableRecord*& record) const override;
  const TArrayRecord& GetArrayRecord(int row, int column) const override;
  const TTableRecord& GetTableRecord(int row, int column) const override;
  const TWorkbookGlobals* GetWorkbookGlobals() const override { return globals_; }

 private:
  TCellAndRowRecordList& EnsureRow(int row);
  void FinishPreviousRow(int row);

  std::vector<std::unique_ptr<TCellAndRowRecordList>> rows_;
  const TWorkbookGlobals* globals_;
  int previousRow_ = -1;
};

}  // namespace tabulix
