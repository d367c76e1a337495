#include "CellList.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>
#include <stdexcept>
#include <system_error>

#include "Exceptions.h"
#include "SST.h"
#include "Workbook.h"

namespace tabulix {

int32_t ExcelFileFormat65536Switch = 0;

int MaxRowIndex() {
  return ExcelFileFormat65536Switch == 0 ? 1048575 : 65535;
}
int MaxColumnIndex() {
  return ExcelFileFormat65536Switch == 0 ? 16383 : 255;
}

double DecodeRk(int32_t rk) {
  double value;
  if (rk & 2) {
    value = static_cast<double>(rk >> 2);
  } else {
    const uint64_t bits = static_cast<uint64_t>(static_cast<uint32_t>(rk) & 0xFFFFFFFCu) << 32;
    value = std::bit_cast<double>(bits);
  }
  return (rk & 1) ? value / 100 : value;
}

namespace {
// The RK form of a value already multiplied by 100 when multiplierBit is 1: its double with the low 34 bits
// clear, or a whole number of 30 bits.
std::optional<int32_t> RkOfScaled(double scaled, uint32_t multiplierBit) {
  const uint64_t bits = std::bit_cast<uint64_t>(scaled);
  if ((bits & 0xFFFFFFFFu) == 0 && ((bits >> 32) & 3u) == 0)
    return static_cast<int32_t>(static_cast<uint32_t>(bits >> 32) + multiplierBit);
  if (scaled >= -536870912.0 && scaled <= 536870911.0) {
    if (const auto whole = static_cast<int32_t>(scaled); static_cast<double>(whole) == scaled)
      return static_cast<int32_t>(static_cast<uint32_t>(whole) * 4u + 2u + multiplierBit);
  }
  return std::nullopt;
}
}  // namespace

std::optional<int32_t> EncodeRk(double value) {
  if (std::isnan(value) || std::isinf(value) || value > 1e300 || value < -1e300) return std::nullopt;
  if (value == 0) value = 0;  // negative zero becomes zero
  if (const auto rk = RkOfScaled(value, 0)) return rk;
  return RkOfScaled(value * 100, 1);
}

TCell TCell::MakeOtherNumberCell(int column, int xf, double value) {
  if (value >= -536870912.0 && value <= 536870911.0 && value != 0) {
    // MakeNumberCell found no RK form of the value itself in this range, so only its hundredths may have
    // one: that is all EncodeRk would find.
    if (const auto rk = RkOfScaled(value * 100, 1); rk && DecodeRk(*rk) == value)
      return MakeInlineNumberCell(column, xf, *rk);
    return MakeInlineDoubleCell(column, xf, value);
  }
  if (const std::optional<int32_t> rk = EncodeRk(value)) {
    const double decoded = DecodeRk(*rk);
    if (decoded == value && std::signbit(decoded) == std::signbit(value))
      return MakeInlineNumberCell(column, xf, *rk);
  }
  return MakeInlineDoubleCell(column, xf, value);
}

TCell TCell::MakeCell(int column, int xf, TCellRecord* record) {
  if (record->StorageKind() == TStorageKind::InlineRk) {
    const int32_t rk = static_cast<TRKRecord*>(record)->Rk;
    delete record;
    return MakeInlineNumberCell(column, xf, rk);
  }
  return MakeRecordCell(column, xf, record);
}

namespace {
[[noreturn]] void ThrowIndexOutOfBounds() {
  throw std::out_of_range("Index out of bounds");
}
}  // namespace

namespace {
constexpr size_t kChunkCells = 256 * 1024 / sizeof(TCell);
constexpr size_t kLargestChunkCells = 32 * 1024 * 1024 / sizeof(TCell);
constexpr size_t kHugeChunkBytes = 2 * 1024 * 1024;
}  // namespace

TCellArena::Chunk TCellArena::NewChunk(size_t cells) const {
  // Whole pages: a chunk of just under 2 MiB would miss the huge pages that a 2 MiB one gets.
  const size_t bytes = (cells * sizeof(TCell) + 4095) / 4096 * 4096;
  Chunk chunk;
  chunk.Capacity = bytes / sizeof(TCell);
  chunk.Memory = TLargeBlock(bytes);
  // A store that has outgrown its first chunk is a big sheet being filled: mapping the next chunk in one
  // call costs far less than a fault per page. Huge-page chunks need few faults anyway, and the first chunk
  // stays unmapped so that a small sheet costs only the pages it uses.
  if (!chunks_.empty() && bytes < kHugeChunkBytes) chunk.Memory.Prefault();
  return chunk;
}

TCellArena::~TCellArena() {
  if (prefaulter_.joinable()) prefaulter_.join();
}

void TCellArena::PrefaultAhead() {
  constexpr size_t kWindow = 2 * kHugeChunkBytes;
  const Chunk& chunk = chunks_.back();
  const size_t size = chunk.Capacity * sizeof(TCell);
  if (size < kHugeChunkBytes) return;
  if (prefaultChunk_ != chunk.Cells()) {
    prefaultChunk_ = chunk.Cells();
    prefaultedBytes_ = 0;
  }
  const size_t filled = chunk.Used * sizeof(TCell);
  if (prefaultedBytes_ >= size || filled + kWindow < prefaultedBytes_) return;
  const size_t target = std::min(size, (filled / kWindow + 2) * kWindow);
  if (prefaulter_.joinable()) prefaulter_.join();
  char* const start = reinterpret_cast<char*>(chunk.Cells()) + prefaultedBytes_;
  const size_t bytes = target - prefaultedBytes_;
  prefaultedBytes_ = target;
  try {
    prefaulter_ = std::thread([start, bytes] { TLargeBlock::PrefaultPages(start, bytes); });
  } catch (const std::system_error&) {
    // No thread to be had: the pages are then mapped where the fill touches them, as without this.
  }
}

TCell* TCellArena::Allocate(size_t count) {
  if (count == 0) return nullptr;
  if (chunks_.empty() || chunks_.back().Capacity - chunks_.back().Used < count) {
    // A large block gets a chunk of its own; keep the partly used chunk as the newest so small rows go on
    // filling it.
    if (!chunks_.empty() && count > kChunkCells / 2) {
      Chunk chunk = NewChunk(count);
      chunk.Used = count;
      TCell* cells = chunk.Cells();
      chunks_.insert(chunks_.end() - 1, std::move(chunk));
      return cells;
    }
    if (nextChunkCells_ == 0) nextChunkCells_ = kChunkCells;
    chunks_.push_back(NewChunk(std::max(nextChunkCells_, count)));
    // A store that outgrows its first chunk goes on in huge-page chunks: chunks in between would be mapped
    // a 4 KiB page at a time, which costs a big sheet more than the rest of its fill.
    nextChunkCells_ =
        std::min(std::max(nextChunkCells_ * 2, kHugeChunkBytes / sizeof(TCell)), kLargestChunkCells);
  }
  Chunk& chunk = chunks_.back();
  TCell* cells = chunk.Cells() + chunk.Used;
  chunk.Used += count;
  PrefaultAhead();
  return cells;
}

TCell* TCellArena::Resize(TCell* block, size_t oldCount, size_t newCount) {
  if (block && !chunks_.empty()) {
    Chunk& chunk = chunks_.back();
    const bool newest = block + oldCount == chunk.Cells() + chunk.Used && block >= chunk.Cells();
    if (newest && chunk.Used - oldCount + newCount <= chunk.Capacity) {
      chunk.Used = chunk.Used - oldCount + newCount;
      PrefaultAhead();
      return block;
    }
  }
  if (newCount <= oldCount) return block;  // shrinking an older block: keep it, the tail stays unused
  TCell* moved = Allocate(newCount);
  if (oldCount) std::memcpy(static_cast<void*>(moved), block, oldCount * sizeof(TCell));
  return moved;
}

bool TCellAndRowRecordList::Find(int column, int& index) const {
  int lo = 0;
  int hi = count_ - 1;
  int p = column;
  for (;;) {
    if (p > hi) p = hi;
    if (p < lo) p = lo;
    if (hi < lo) {
      index = p;
      return false;
    }
    const int c = cells_[p].Column();
    if (c == column) {
      index = p;
      return true;
    }
    const int d = column - c;
    if (column < c) {
      hi = p - 1;
    } else {
      lo = p + 1;
    }
    p += d;
  }
}

TCellAndRowRecordList* TSlotArena::Allocate(size_t count) {
  constexpr size_t kFirstChunk = 4096 / sizeof(TCellAndRowRecordList);
  constexpr size_t kLargestChunk = 2 * 1024 * 1024 / sizeof(TCellAndRowRecordList);
  if (capacity_ - used_ < count) {
    // As the cell arena: past 256 KiB a store is a big one, which goes on in huge-page chunks.
    size_t next = std::min(std::max(capacity_ * 2, kFirstChunk), kLargestChunk);
    if (next * sizeof(TCellAndRowRecordList) > 256 * 1024) next = kLargestChunk;
    const size_t capacity = std::max(next, count);
    chunks_.emplace_back(capacity * sizeof(TCellAndRowRecordList));
    // Past its first chunks the store is a big one being filled: map the chunk in one call.
    if (chunks_.size() > 2) chunks_.back().Prefault();
    capacity_ = capacity;
    used_ = 0;
  }
  // TLargeBlock memory is zeroed, which is the state of an empty slot.
  TCellAndRowRecordList* slots = static_cast<TCellAndRowRecordList*>(chunks_.back().Data()) + used_;
  used_ += count;
  return slots;
}

TCellAndRowRecordList& TCellList::TRowBlock::Insert(int offset, bool previousFull, TSlotArena& arena) {
  const int word = offset >> 6;
  const uint64_t bit = uint64_t{1} << (offset & 63);
  const int index = Before[word] + RowsBelow(Present[word], bit);
  if (Count == Capacity) {
    // Rows mostly arrive in order and fill a block from its start, so doubling wastes little in a dense
    // sheet and a lone row pays for two slots. A block that the full block before it continues gets all
    // its slots at once.
    const int first = previousFull ? kRowBlockSize : 2;
    const int capacity = std::min(Capacity == 0 ? first : Capacity * 2, kRowBlockSize);
    TCellAndRowRecordList* grown = arena.Allocate(static_cast<size_t>(capacity));
    std::copy(Slots, Slots + Count, grown);
    Slots = grown;
    Capacity = static_cast<uint16_t>(capacity);
  }
  std::copy_backward(Slots + index, Slots + Count, Slots + Count + 1);
  Slots[index] = TCellAndRowRecordList();
  Present[word] |= bit;
  for (int later = word + 1; later < kRowBlockSize / 64; ++later) ++Before[later];
  ++Count;
  return Slots[index];
}

int TCellList::TRowBlock::NextWithCells(int offset) const {
  int word = offset >> 6;
  uint64_t bits = Present[word] & (~uint64_t{0} << (offset & 63));
  int index = Before[word] + std::popcount(Present[word] & ~(~uint64_t{0} << (offset & 63)));
  for (;;) {
    for (; bits != 0; bits &= bits - 1, ++index) {
      if (Slots[index].count_ > 0) return word * 64 + std::countr_zero(bits);
    }
    if (++word == kRowBlockSize / 64) return kRowBlockSize;
    bits = Present[word];
  }
}

template <class Visit>
void TCellList::ForEachSlot(Visit visit) const {
  for (const std::unique_ptr<TRowGroup>& group : rowGroups_) {
    if (!group) continue;
    for (const TRowBlock& block : group->Blocks) {
      for (int slot = 0; slot < block.Count; ++slot) visit(block.Slots[slot]);
    }
  }
}

TCellList::~TCellList() {
  ForEachSlot([](const TCellAndRowRecordList& cells) {
    for (int i = cells.count_ - 1; i >= 0; --i) cells.cells_[i].ReleaseRecord();
  });
}

const TCellAndRowRecordList& TCellList::Row(int row) const {
  static const TCellAndRowRecordList kNoCells;
  const TCellAndRowRecordList* cells = FindRow(row);
  return cells ? *cells : kNoCells;
}

TCellAndRowRecordList& TCellList::AddRow(int row) {
  if (row < 0 || row > MaxRowIndex()) throw XlsError(xlserr::kInvalidRow, row);
  const size_t groupIndex = static_cast<size_t>(row) >> kRowGroupShift;
  std::unique_ptr<TRowGroup>& group = rowGroups_[groupIndex];
  if (!group) group = std::make_unique<TRowGroup>();
  TRowBlock& block = group->Blocks[(row >> kRowBlockShift) & (kBlocksPerGroup - 1)];
  const TRowBlock* previous = row >= kRowBlockSize ? FindBlock(row - kRowBlockSize) : nullptr;
  TCellAndRowRecordList& cells =
      block.Insert(row & (kRowBlockSize - 1), previous && previous->Count == kRowBlockSize, slotArena_);
  if (row == rowCount_ && row > 0) {
    // The next row of a sheet filled in order starts with the size of the row above.
    const TCellAndRowRecordList* above = FindRow(row - 1);
    const uint16_t capacity = above ? above->count_ : 0;
    if (capacity) {
      cells.cells_ = arena_.Allocate(capacity);
      cells.capacity_ = capacity;
    }
  }
  if (row >= rowCount_) rowCount_ = row + 1;
  lastRow_ = row;
  lastRowSlot_ = &cells;
  return cells;
}

TCellAndRowRecordList& TCellList::EnsureRow(int row) {
  if (row == lastRow_) return *lastRowSlot_;
  if (TCellAndRowRecordList* cells = FindRow(row)) {
    lastRow_ = row;
    lastRowSlot_ = cells;
    return *cells;
  }
  return AddRow(row);
}

void TCellList::Grow(TCellAndRowRecordList& cells) {
  const size_t capacity = cells.capacity_;
  size_t next;
  if (capacity == 0)
    next = 4;
  else if (capacity < 1000)
    next = capacity * 2;
  else
    next = capacity + 1000;
  cells.cells_ = arena_.Resize(cells.cells_, capacity, next);
  cells.capacity_ = static_cast<uint16_t>(next);
}

void TCellList::TrimRow(TCellAndRowRecordList& cells) {
  if (cells.capacity_ == cells.count_) return;
  cells.cells_ = arena_.Resize(cells.cells_, cells.capacity_, cells.count_);
  cells.capacity_ = cells.count_;
}

void TCellList::FinishPreviousRow(int row) {
  if (row == previousRow_) return;
  if (TCellAndRowRecordList* previous = FindRow(previousRow_)) TrimRow(*previous);
  previousRow_ = row;
}

void TCellList::InsertAt(int row, int index, const TCell& cell) {
  TCellAndRowRecordList& cells = EnsureRow(row);
  if (index < 0 || index > cells.count_) ThrowIndexOutOfBounds();
  NoteStored(cell);
  if (cells.count_ == cells.capacity_) Grow(cells);
  TCell* at = cells.cells_ + index;
  if (index < cells.count_)
    std::memmove(static_cast<void*>(at + 1), at, (cells.count_ - index) * sizeof(TCell));
  std::memcpy(static_cast<void*>(at), &cell, sizeof cell);
  ++cells.count_;
}

void TCellList::ReplaceAt(int row, int index, const TCell& cell) {
  if (!FindRow(row)) ThrowIndexOutOfBounds();
  TCellAndRowRecordList& cells = RowAt(row);
  if (index < 0 || index >= cells.count_) ThrowIndexOutOfBounds();
  NoteStored(cell);
  TCell& slot = cells.cells_[index];
  const TCell old = slot;
  slot = cell;
  // Re-adding the very same owned object must not free it; shared entries always drop the old reference.
  if (old.IsInlineNumber() || old.Payload != cell.Payload || old.Record()->RecordId() == recid::kLabelSst)
    old.ReleaseRecord();
}

TCell TCellList::DeleteAt(int row, int index) {
  if (!FindRow(row)) ThrowIndexOutOfBounds();
  TCellAndRowRecordList& cells = RowAt(row);
  if (index < 0 || index >= cells.count_) ThrowIndexOutOfBounds();
  const TCell removed = cells.cells_[index];
  TCell* at = cells.cells_ + index;
  std::memmove(static_cast<void*>(at), at + 1, (cells.count_ - index - 1) * sizeof(TCell));
  --cells.count_;
  return removed;
}

void TCellList::AddOrReplace(int row, const TCell& cell) {
  TCellAndRowRecordList& cells = EnsureRow(row);
  // Cells mostly arrive in column order: appending is the common case.
  const int n = cells.count_;
  if (n == 0 || cells.cells_[n - 1].Column() < cell.Column()) {
    NoteStored(cell);
    if (n == cells.capacity_) Grow(cells);
    std::memcpy(static_cast<void*>(cells.cells_ + n), &cell, sizeof cell);
    cells.count_ = static_cast<uint16_t>(n + 1);
    return;
  }
  int index;
  if (cells.Find(cell.Column(), index))
    ReplaceAt(row, index, cell);
  else
    InsertAt(row, index, cell);
}

void TCellList::MergeIntoFormula(TCellAndRowRecordList& cells, int index, int row, const TCell& cell) {
  auto* formula = static_cast<TFormulaRecord*>(cells.cells_[index].Record());
  TCellValue value;
  GetEntryValue(row, cell, value, TFormulaReferenceStyle::A1, true);
  switch (value.Kind) {
    case TCellValueType::Number:
    case TCellValueType::DateTime:
      formula->CachedResult = TSingleFormulaValue::MakeNumber(value.Number);
      break;
    case TCellValueType::StringValue:
      formula->CachedResult = TSingleFormulaValue::MakeString(std::move(value.Text.Value));
      break;
    case TCellValueType::Boolean:
      formula->CachedResult = TSingleFormulaValue::MakeBoolean(value.Number != 0);
      break;
    case TCellValueType::Error:
      formula->CachedResult = TSingleFormulaValue::MakeError(static_cast<int>(value.Number));
      break;
    default:
      formula->CachedResult = TSingleFormulaValue();
      break;
  }
  TCell& existing = cells.cells_[index];
  if (existing.XF() != cell.XF()) existing.Header = (existing.Header & ~0xFFFFu) | cell.XF();
  cell.ReleaseRecord();
}

void TCellList::AddAnyCell(const TCell& cell, int row, bool mergeIntoArrayFormulas, TSST* sharedStrings) {
  if (row < 0 || row > MaxRowIndex()) {
    cell.ReleaseRecord();  // the store owns the record from here, even when it refuses the row
    throw XlsError(xlserr::kInvalidRow, row);
  }
  if (mergeIntoArrayFormulas && !cell.IsEmptyEntry()) {
    TCellAndRowRecordList& cells = EnsureRow(row);
    int index;
    if (cells.Find(cell.Column(), index)) {
      const TCell& existing = cells.cells_[index];
      if (!existing.IsInlineNumber() && existing.Record()->IsFormula())
        MergeIntoFormula(cells, index, row, cell);
      else
        ReplaceAt(row, index, cell);
    } else {
      InsertAt(row, index, cell);
    }
  } else if (sharedStrings && !cell.IsInlineNumber() && cell.Record()->RecordId() == recid::kLabel) {
    TCellValue value;
    cell.Record()->GetValue(value, TCellValueContext{this, row, cell.Column()});
    TCellRecord* entry = sharedStrings->AddString(value.Text.Value);
    TCell shared;
    shared.Header = cell.Header;
    std::memcpy(&shared.Payload, &entry, sizeof entry);
    AddOrReplace(row, shared);
    cell.Record()->Release();
  } else {
    AddOrReplace(row, cell);
  }
  FinishPreviousRow(row);
}

void TCellList::AddMultipleCells(const TMultipleValueRecord& record, int row) {
  const size_t count = record.XF.size();
  if (!record.IsBlank && record.Rk.size() != count) throw XlsError(xlserr::kFileInvalid);
  TCellRecord* blank = TBlankRecord::Shared();
  for (size_t i = 0; i < count; ++i) {
    const int column = record.FirstColumn + static_cast<int>(i);
    const TCell cell = record.IsBlank ? TCell::MakeCell(column, record.XF[i], blank)
                                      : TCell::MakeInlineNumberCell(column, record.XF[i], record.Rk[i]);
    AddCell(cell, row);
  }
}

void TCellList::SetRowRecord(int row, const TRowRecord& record) {
  TCellAndRowRecordList& cells = EnsureRow(row);
  if (cells.rowRecord_ != 0) return;  // a second row record for the same row is dropped
  // Loaders make a record for every row element, and most rows of a sheet have the same one: such a run of
  // rows shares one record.
  const auto same = [](const TRowRecord& a, const TRowRecord& b) {
    return a.Height == b.Height && a.XF == b.XF && a.Options == b.Options && a.HasFormat == b.HasFormat;
  };
  if (rowRecords_.empty() || !same(rowRecords_.back(), record)) rowRecords_.push_back(record);
  cells.rowRecord_ = static_cast<uint32_t>(rowRecords_.size());
}

const TRowRecord* TCellList::RowRecord(int row) const {
  const TCellAndRowRecordList* cells = FindRow(row);
  const uint32_t index = cells ? cells->rowRecord_ : 0;
  return index ? &rowRecords_[index - 1] : nullptr;
}

int TCellList::NextRowWithCells(int row) const {
  for (row = std::max(row, 0); row < rowCount_;) {
    if (!rowGroups_[static_cast<size_t>(row) >> kRowGroupShift]) {
      row = (row | ((1 << kRowGroupShift) - 1)) + 1;
      continue;
    }
    if (const TRowBlock* block = FindBlock(row)) {
      const int offset = block->NextWithCells(row & (kRowBlockSize - 1));
      if (offset < kRowBlockSize) return (row & ~(kRowBlockSize - 1)) + offset;
    }
    row = (row | (kRowBlockSize - 1)) + 1;
  }
  return rowCount_;
}

int TCellList::ColCount() const {
  int result = 0;
  ForEachSlot([&result](const TCellAndRowRecordList& cells) {
    if (cells.count_ > 0) result = std::max(result, cells.cells_[cells.count_ - 1].Column() + 1);
  });
  return result;
}

void TCellList::GetEntryValue(int row, const TCell& cell, TCellValue& value, TFormulaReferenceStyle style,
                              bool ignoreFormulaText) const {
  if (cell.IsInlineNumber()) {
    value = TCellValue::MakeNumber(cell.InlineNumber());
    return;
  }
  cell.Record()->GetValue(value, TCellValueContext{this, row, cell.Column(), style, ignoreFormulaText});
}

TCellValue TCellList::GetCellValue(int row, int column, TFormulaReferenceStyle style, bool ignoreFormulaText,
                                   int& xf) const {
  TCellValue value;
  GetCellValue(row, column, style, ignoreFormulaText, xf, value);
  return value;
}

void TCellList::GetCellValue(int row, int column, TFormulaReferenceStyle style, bool ignoreFormulaText,
                             int& xf, TCellValue& value) const {
  if (row < 0 || row > MaxRowIndex()) throw XlsError(xlserr::kInvalidRow, row);
  if (column < 0 || column > MaxColumnIndex()) throw XlsError(xlserr::kInvalidColumn, column);
  xf = -1;
  int index;
  const TCellAndRowRecordList* cells = FindRow(row);
  if (!cells || !cells->Find(column, index)) {
    value.Clear();
    return;
  }
  const TCell& cell = (*cells)[index];
  xf = cell.XF();
  if (cell.IsInlineNumber()) {
    value.Clear();
    value.Kind = TCellValueType::Number;
    value.Number = cell.InlineNumber();
  } else {
    cell.Record()->GetValue(value, TCellValueContext{this, row, cell.Column(), style, ignoreFormulaText});
  }
}

TFormulaRecord* TCellList::FormulaAt(int row, int column) const {
  const TCellAndRowRecordList* cells = FindRow(row);
  int index;
  if (!cells || !cells->Find(column, index)) return nullptr;
  const TCell& cell = (*cells)[index];
  if (cell.IsInlineNumber() || !cell.Record()->IsFormula()) return nullptr;
  return static_cast<TFormulaRecord*>(cell.Record());
}

bool TCellList::TryGetArrayRecord(int row, int column, const TArrayRecord*& record) const {
  const TFormulaRecord* formula = FormulaAt(row, column);
  if (!formula || !formula->ArrayRecord) return false;
  record = formula->ArrayRecord.get();
  return true;
}

bool TCellList::TryGetTableRecord(int row, int column, const TTableRecord*& record) const {
  const TFormulaRecord* formula = FormulaAt(row, column);
  if (!formula || !formula->TableRecord) return false;
  record = formula->TableRecord.get();
  return true;
}

namespace {
const TFormulaRecord& StrictFormulaAt(const TCellList& cells, int row, int column) {
  if (row < 0 || row > MaxRowIndex()) throw XlsError(xlserr::kInvalidRow, row);
  if (column < 0 || column > MaxColumnIndex()) throw XlsError(xlserr::kInvalidColumn, column);
  const TFormulaRecord* formula = cells.FormulaAt(row, column);
  if (!formula) throw XlsError(xlserr::kNoSharedFormula);
  return *formula;
}
}  // namespace

const TArrayRecord& TCellList::GetArrayRecord(int row, int column) const {
  const TFormulaRecord& formula = StrictFormulaAt(*this, row, column);
  if (!formula.ArrayRecord) throw XlsError(xlserr::kInvalidFormula, row + 1, column + 1);
  return *formula.ArrayRecord;
}

const TTableRecord& TCellList::GetTableRecord(int row, int column) const {
  const TFormulaRecord& formula = StrictFormulaAt(*this, row, column);
  if (!formula.TableRecord) throw XlsError(xlserr::kInvalidFormula, row + 1, column + 1);
  return *formula.TableRecord;
}

}  // namespace tabulix
