// The cell store of one worksheet: rows indexed by row number, each row an array of packed cell entries
// sorted by column. Only stored rows have slots, so a lone cell far down the grid costs one slot and its
// share of the index, not every row above it. RK numbers are stored inline, blanks share one record, strings
// point at shared-string entries.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "FormulaRecord.h"
#include "LargeBlock.h"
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
// One cell entry: a 32-bit header (format index, column, inline flags) and a 64-bit payload without a gap.
// An inline number's payload is an RK value or, with the double flag, the number's own bits.
struct TCell {
  uint32_t Header = 0;
  uint64_t Payload = 0;

  static constexpr uint32_t kInlineBit = 0x80000000u;
  static constexpr uint32_t kInlineDoubleBit = 0x40000000u;

  uint16_t XF() const { return static_cast<uint16_t>(Header & 0xFFFFu); }
  int Column() const { return static_cast<int>((Header >> 16) & 0x3FFFu); }
  bool IsInlineNumber() const { return (Header & kInlineBit) != 0; }
  bool IsInlineDouble() const { return (Header & kInlineDoubleBit) != 0; }
  // Only for RK entries (inline and not a double).
  int32_t RkValue() const { return static_cast<int32_t>(static_cast<int64_t>(Payload)); }
  double InlineNumber() const {
    if (IsInlineDouble()) {
      double value;
      std::memcpy(&value, &Payload, sizeof value);
      return value;
    }
    return DecodeRk(RkValue());
  }
  TCellRecord* Record() const {
    TCellRecord* record;
    static_assert(sizeof record == sizeof Payload);
    std::memcpy(&record, &Payload, sizeof record);
    return record;
  }
  bool IsEmptyEntry() const { return Header == 0 && Payload == 0; }
  // Whether the entry points at a record (it is neither an inline number nor an empty slot).
  bool HasRecord() const { return !IsInlineNumber() && !IsEmptyEntry(); }
  bool IsFormulaEntry() const { return HasRecord() && Record()->IsFormula(); }
  // Frees the entry's record, if it has one.
  void ReleaseRecord() const {
    if (HasRecord()) Record()->Release();
  }

  static uint32_t MakeHeader(int column, int xf) {
    return (static_cast<uint32_t>(column & 0x3FFF) << 16) | static_cast<uint32_t>(xf & 0xFFFF);
  }
  // Builds an entry for a record; an RK record becomes an inline entry and the record is freed at once.
  static TCell MakeCell(int column, int xf, TCellRecord* record);
  // The same for a record known not to be an RK record: no need to ask the record.
  static TCell MakeRecordCell(int column, int xf, TCellRecord* record) {
    TCell cell;
    cell.Header = MakeHeader(column, xf);
    std::memcpy(&cell.Payload, &record, sizeof record);
    return cell;
  }
  static TCell MakeInlineNumberCell(int column, int xf, int32_t rk) {
    TCell cell;
    cell.Header = MakeHeader(column, xf) | kInlineBit;
    cell.Payload = static_cast<uint64_t>(static_cast<int64_t>(rk));
    return cell;
  }
  static TCell MakeInlineDoubleCell(int column, int xf, double value) {
    TCell cell;
    cell.Header = MakeHeader(column, xf) | kInlineBit | kInlineDoubleBit;
    std::memcpy(&cell.Payload, &value, sizeof value);
    return cell;
  }
  // RK when RK keeps the number exactly (sign of zero included), else the double itself.
  static TCell MakeNumberCell(int column, int xf, double value) {
    // Numbers within the 30-bit range are the common case: the RK form EncodeRk picks for them, without its
    // general checks, and without a call. Negative zero is left to the general rule, which keeps its sign.
    if (value >= -536870912.0 && value <= 536870911.0) {
      const uint64_t bits = std::bit_cast<uint64_t>(value);
      if ((bits & 0xFFFFFFFFu) == 0 && ((bits >> 32) & 3u) == 0) {
        if (bits != uint64_t{1} << 63)
          return MakeInlineNumberCell(column, xf, static_cast<int32_t>(bits >> 32));
      } else if (const auto whole = static_cast<int32_t>(value); static_cast<double>(whole) == value) {
        return MakeInlineNumberCell(column, xf, static_cast<int32_t>(static_cast<uint32_t>(whole) * 4u + 2u));
      }
    }
    return MakeOtherNumberCell(column, xf, value);
  }

 private:
  static TCell MakeOtherNumberCell(int column, int xf, double value);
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

// Memory for the cells of one store. Rows arrive one after another while a sheet loads, so the row being
// filled is nearly always the newest block: it grows and is trimmed in place, and no block pays a heap
// header.
class TCellArena {
 public:
  TCellArena() = default;
  ~TCellArena();
  TCellArena(const TCellArena&) = delete;
  TCellArena& operator=(const TCellArena&) = delete;

  // A block of count cells (uninitialised).
  TCell* Allocate(size_t count);
  // Gives a block of oldCount cells a new size, keeping min(oldCount, newCount) cells. In place when the
  // block is the newest one and there is room; else a new block (the old space is not reused).
  TCell* Resize(TCell* block, size_t oldCount, size_t newCount);

 private:
  // Chunks grow with the store; large ones get huge pages, since page faults dominate filling a big sheet
  // otherwise.
  struct Chunk {
    TLargeBlock Memory;
    size_t Capacity = 0;  // cells
    size_t Used = 0;      // cells
    TCell* Cells() const { return static_cast<TCell*>(Memory.Data()); }
  };
  Chunk NewChunk(size_t cells) const;
  void PrefaultAhead();
  std::vector<Chunk> chunks_;
  size_t nextChunkCells_ = 0;
  // Filling a big store is bound by the zeroing of each new page, done where the fill first touches it: a
  // thread of its own maps the pages of the newest huge-page chunk a little ahead of the fill, on the other
  // core. Bytes of the newest chunk handed to it so far.
  std::thread prefaulter_;
  const TCell* prefaultChunk_ = nullptr;
  size_t prefaultedBytes_ = 0;
};

// One row: entries sorted by column (one per column) and the index of its row record. 16 bytes; the cells
// live in the store's arena and the store releases their records.
class TCellAndRowRecordList {
 public:
  int Count() const { return count_; }
  const TCell& operator[](int index) const { return cells_[index]; }
  // Index of the entry for the column, or (not found) the index where it would be inserted. The first probe
  // is the position the entry would have in a row without gaps.
  bool Find(int column, int& index) const;
  size_t Capacity() const { return capacity_; }

 private:
  friend class TCellList;
  TCell* cells_ = nullptr;
  uint16_t count_ = 0;
  uint16_t capacity_ = 0;
  uint32_t rowRecord_ = 0;  // 0: none; else 1 + index in the store's row records
};
static_assert(sizeof(TCellAndRowRecordList) == 16);

// Memory for the row slots of one store, handed out in order and freed with the store: a block's slots are
// one array that is replaced when the block outgrows it, so a heap allocation per block (and the page fault
// of each one in a big sheet) is saved, at the price of the outgrown arrays (at most as much again).
class TSlotArena {
 public:
  // Zeroed slots.
  TCellAndRowRecordList* Allocate(size_t count);

 private:
  std::vector<TLargeBlock> chunks_;
  size_t used_ = 0;      // slots of the newest chunk handed out
  size_t capacity_ = 0;  // slots of the newest chunk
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
               TSST* sharedStrings = nullptr) {
    // A number appended to the row being filled is most of what a big sheet stores: it needs none of the
    // checks below, and no call.
    if (cell.IsInlineNumber() && !mergeIntoArrayFormulas && TryAppendToFilledRow(cell, row)) return;
    AddAnyCell(cell, row, mergeIntoArrayFormulas, sharedStrings);
  }
  // AddCell for an entry that points at a shared-string entry, which is neither a formula nor a label to
  // be turned into one: the same result, without asking the record.
  void AddStringEntryCell(const TCell& cell, int row, bool mergeIntoArrayFormulas = false) {
    if (!mergeIntoArrayFormulas && TryAppendToFilledRow(cell, row)) return;
    AddAnyCell(cell, row, mergeIntoArrayFormulas, nullptr);
  }
  // Adds the cells of a MULRK (inline RK entries) or MULBLANK (shared-blank entries) record.
  void AddMultipleCells(const TMultipleValueRecord& record, int row);
  // The first row record of a row wins; a later one is dropped.
  void SetRowRecord(int row, const TRowRecord& record);
  void SetRowRecord(int row, std::unique_ptr<TRowRecord> record) { SetRowRecord(row, *record); }

  // Row editing; each fails with std::out_of_range("Index out of bounds") for an index outside the row's
  // entries (InsertAt accepts Count). ReplaceAt releases the old record, DeleteAt hands it to the caller.
  void AddOrReplace(int row, const TCell& cell);
  void InsertAt(int row, int index, const TCell& cell);
  void ReplaceAt(int row, int index, const TCell& cell);
  TCell DeleteAt(int row, int index);

  // False when no formula cell was ever stored, so that walks looking for formulas can skip the store.
  bool MayHoldFormulas() const { return mayHoldFormulas_; }

  int RowCount() const { return rowCount_; }
  int CellCountInRow(int row) const {
    const TCellAndRowRecordList* cells = FindRow(row);
    return cells ? cells->count_ : 0;
  }
  int ColCount() const;
  // The first row at or after row that holds cells; RowCount when there is none. Skips rows that were never
  // stored without looking at them one by one.
  int NextRowWithCells(int row) const;
  // Row object for a row index below RowCount (an empty row where nothing is stored).
  const TCellAndRowRecordList& Row(int row) const;
  const TRowRecord* RowRecord(int row) const;
  // Errors 37/38 for positions outside the grid. Format index -1 when there is no cell.
  TCellValue GetCellValue(int row, int column, TFormulaReferenceStyle style, bool ignoreFormulaText,
                          int& xf) const;
  // The same into an existing value, whose text buffers are reused.
  void GetCellValue(int row, int column, TFormulaReferenceStyle style, bool ignoreFormulaText, int& xf,
                    TCellValue& value) const;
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
  // The row index has three levels: a table of groups (one per 16,384 rows, at most 64), a group of 64
  // blocks, a block of 256 rows. A block keeps slots only for its stored rows, in row order, with a bitmap
  // saying which rows those are; so the index costs about 3.5 KB for a lone cell on the last row and about
  // 40 bytes for a row alone in its block, while a full block is looked up by offset like an array.
  static constexpr int kRowBlockShift = 8;
  static constexpr int kRowBlockSize = 1 << kRowBlockShift;
  static constexpr int kBlocksPerGroupShift = 6;
  static constexpr int kRowGroupShift = kRowBlockShift + kBlocksPerGroupShift;
  static constexpr int kBlocksPerGroup = 1 << kBlocksPerGroupShift;

  struct TRowBlock {
    uint64_t Present[kRowBlockSize / 64] = {};  // bit per row of the block: has a slot
    uint8_t Before[kRowBlockSize / 64] = {};    // slots of the rows in the words before each word
    uint16_t Count = 0;
    uint16_t Capacity = 0;
    TCellAndRowRecordList* Slots = nullptr;  // Count slots in row order, in the store's slot arena

    // Stored rows of a word below the row of bit. A block being filled in order has them all, which needs no
    // bit count (a library call on targets without a population-count instruction).
    static int RowsBelow(uint64_t present, uint64_t bit) {
      const uint64_t below = present & (bit - 1);
      return below == bit - 1 ? std::countr_zero(bit) : std::popcount(below);
    }
    TCellAndRowRecordList* Find(int offset) const {
      if (Count == kRowBlockSize) return &Slots[offset];
      const int word = offset >> 6;
      const uint64_t bit = uint64_t{1} << (offset & 63);
      if (!(Present[word] & bit)) return nullptr;
      return &Slots[Before[word] + RowsBelow(Present[word], bit)];
    }
    // A slot for a row that has none yet; slots of later rows of the block move. previousFull: the block
    // before this one has every row stored (a dense sheet being filled).
    TCellAndRowRecordList& Insert(int offset, bool previousFull, TSlotArena& arena);
    // The first stored row at or after offset whose slot holds cells, or kRowBlockSize.
    int NextWithCells(int offset) const;
  };
  // Blocks by value (3 KB a group), so that a lookup takes as many steps as in a flat table of blocks.
  struct TRowGroup {
    TRowBlock Blocks[kBlocksPerGroup];
  };
  static constexpr int kRowGroups = (1 << 20) >> kRowGroupShift;  // for the largest grid

  const TRowBlock* FindBlock(int row) const {
    const TRowGroup* group = rowGroups_[static_cast<size_t>(row) >> kRowGroupShift].get();
    return group ? &group->Blocks[(row >> kRowBlockShift) & (kBlocksPerGroup - 1)] : nullptr;
  }
  // The row's slot, or nullptr when the row was never stored (or is outside the store).
  TCellAndRowRecordList* FindRow(int row) const {
    if (row < 0 || row >= rowCount_) return nullptr;
    const TRowBlock* block = FindBlock(row);
    return block ? block->Find(row & (kRowBlockSize - 1)) : nullptr;
  }
  // Only for stored rows.
  TCellAndRowRecordList& RowAt(int row) const { return *FindRow(row); }
  template <class Visit>
  void ForEachSlot(Visit visit) const;
  // The row's slot, made on first use; error 37 for a row outside the grid.
  TCellAndRowRecordList& EnsureRow(int row);
  TCellAndRowRecordList& AddRow(int row);
  void AddAnyCell(const TCell& cell, int row, bool mergeIntoArrayFormulas, TSST* sharedStrings);
  // Appends a cell that needs no check of its record to the row being filled, when it goes at the row's
  // end and there is room; false, changing nothing, otherwise.
  bool TryAppendToFilledRow(const TCell& cell, int row) {
    if (row != previousRow_ || row != lastRow_ || row < 0) return false;
    TCellAndRowRecordList& cells = *lastRowSlot_;
    const int n = cells.count_;
    if (n >= cells.capacity_ || (n != 0 && cells.cells_[n - 1].Column() >= cell.Column())) return false;
    std::memcpy(static_cast<void*>(cells.cells_ + n), &cell, sizeof cell);
    cells.count_ = static_cast<uint16_t>(n + 1);
    return true;
  }
  void Grow(TCellAndRowRecordList& cells);
  void TrimRow(TCellAndRowRecordList& cells);
  void FinishPreviousRow(int row);
  void MergeIntoFormula(TCellAndRowRecordList& cells, int index, int row, const TCell& cell);
  // Notes a cell about to be stored; its record is still in cache here, unlike in a walk after the load.
  void NoteStored(const TCell& cell) {
    if (!mayHoldFormulas_ && cell.HasRecord() && cell.Record()->IsFormula()) mayHoldFormulas_ = true;
  }

  std::unique_ptr<TRowGroup> rowGroups_[kRowGroups];
  TSlotArena slotArena_;
  int rowCount_ = 0;
  TCellArena arena_;
  // By value in fixed-size pieces, so that records never move; rows in a run with equal records share one.
  std::deque<TRowRecord> rowRecords_;
  const TWorkbookGlobals* globals_;
  int previousRow_ = -1;
  bool mayHoldFormulas_ = false;
  // The slot EnsureRow found last: cells of a row arrive together. Slots move only when a row is added.
  int lastRow_ = -1;
  TCellAndRowRecordList* lastRowSlot_ = nullptr;
};

}  // namespace tabulix
