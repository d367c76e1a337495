#include "CellList.h"

#include <bit>
#include <cmath>
#include <stdexcept>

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

std::optional<int32_t> EncodeRk(double value) {
  if (std::isnan(value) || std::isinf(value) || value > 1e300 || value < -1e300) return std::nullopt;
  if (value == 0) value = 0;  // negative zero becomes zero
  for (int multiplierBit = 0; multiplierBit <= 1; ++multiplierBit) {
    const double scaled = multiplierBit ? value * 100 : value;
    const uint64_t bits = std::bit_cast<uint64_t>(scaled);
    if ((bits & 0xFFFFFFFFu) == 0 && ((bits >> 32) & 3u) == 0)
      return static_cast<int32_t>(static_cast<uint32_t>(bits >> 32) + static_cast<uint32_t>(multiplierBit));
    if (scaled == std::floor(scaled) && scaled >= -536870912.0 && scaled <= 536870911.0)
      return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(scaled)) * 4u + 2u +
                                  static_cast<uint32_t>(multiplierBit));
  }
  return std::nullopt;
}

TCell TCell::MakeCell(int column, int xf, TCellRecord* record) {
  if (record->StorageKind() == TStorageKind::InlineRk) {
    const int32_t rk = static_cast<TRKRecord*>(record)->Rk;
    delete record;
    return MakeInlineNumberCell(column, xf, rk);
  }
  TCell cell;
  cell.Header = MakeHeader(column, xf);
  std::memcpy(&cell.Payload, &record, sizeof record);
  return cell;
}

namespace {
void ReleaseEntry(const TCell& cell) {
  if (!cell.IsInlineNumber() && !cell.IsEmptyEntry()) cell.Record()->Release();
}
[[noreturn]] void ThrowIndexOutOfBounds() {
  throw std::out_of_range("Index out of bounds");
}
}  // namespace

TCellAndRowRecordList::~TCellAndRowRecordList() {
  for (auto it = cells_.rbegin(); it != cells_.rend(); ++it) ReleaseEntry(*it);
}

bool TCellAndRowRecordList::Find(int column, int& index) const {
  int lo = 0;
  int hi = Count() - 1;
  int p = column;  // where the entry would be in a row without gaps
  const TCell* cells = cells_.data();
  for (;;) {
    if (p > hi) p = hi;
    if (p < lo) p = lo;
    if (hi < lo) {
      index = p;
      return false;
    }
    const int c = cells[p].Column();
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

void TCellAndRowRecordList::Grow() {
  const size_t capacity = cells_.capacity();
  size_t next;
  if (capacity == 0)
    next = 4;
  else if (capacity < 1000)
    next = capacity * 2;
  else
    next = capacity + 1000;
  cells_.reserve(next);
}

void TCellAndRowRecordList::AddOrReplace(const TCell& cell) {
  // Cells mostly arrive in column order: appending is the common case.
  const int n = Count();
  if (n == 0 || cells_[static_cast<size_t>(n - 1)].Column() < cell.Column()) {
    if (cells_.size() == cells_.capacity()) Grow();
    cells_.push_back(cell);
    return;
  }
  int index;
  if (Find(cell.Column(), index))
    ReplaceAt(index, cell);
  else
    InsertAt(index, cell);
}

void TCellAndRowRecordList::InsertAt(int index, const TCell& cell) {
  if (index < 0 || index > Count()) ThrowIndexOutOfBounds();
  if (cells_.size() == cells_.capacity()) Grow();
  cells_.insert(cells_.begin() + index, cell);
}

void TCellAndRowRecordList::ReplaceAt(int index, const TCell& cell) {
  if (index < 0 || index >= Count()) ThrowIndexOutOfBounds();
  TCell& slot = cells_[static_cast<size_t>(index)];
  const TCell old = slot;
  slot = cell;
  // Re-adding the very same owned object must not free it; shared entries always drop the old reference.
  if (old.IsInlineNumber() || old.Payload != cell.Payload || old.Record()->RecordId() == recid::kLabelSst)
    ReleaseEntry(old);
}

void TCellAndRowRecordList::DeleteAt(int index) {
  if (index < 0 || index >= Count()) ThrowIndexOutOfBounds();
  cells_.erase(cells_.begin() + index);
}

TCellList::~TCellList() = default;

TCellAndRowRecordList& TCellList::EnsureRow(int row) {
  while (RowCount() <= row) {
    const size_t capacity = rows_.empty() ? 0 : static_cast<size_t>(rows_.back()->Count());
    rows_.push_back(std::make_unique<TCellAndRowRecordList>(capacity));
  }
  return *rows_[static_cast<size_t>(row)];
}

void TCellList::FinishPreviousRow(int row) {
  if (row == previousRow_) return;
  if (previousRow_ >= 0 && previousRow_ < RowCount())
    rows_[static_cast<size_t>(previousRow_)]->TrimCapacity();
  previousRow_ = row;
}

void TCellList::AddCell(const TCell& cell, int row, bool mergeIntoArrayFormulas, TSST* sharedStrings) {
  TCellAndRowRecordList& cells = EnsureRow(row);
  if (mergeIntoArrayFormulas && !cell.IsEmptyEntry()) {
    int index;
    if (cells.Find(cell.Column(), index)) {
      const TCell& existing = cells[index];
      if (!existing.IsInlineNumber() && existing.Record()->IsFormula()) {
        auto* formula = static_cast<TFormulaRecord*>(existing.Record());
        TCellValue value;
        if (cell.IsInlineNumber()) {
          value = TCellValue::MakeNumber(DecodeRk(cell.RkValue()));
        } else {
          cell.Record()->GetValue(value, TCellValueContext{this, row, cell.Column()});
        }
        switch (value.Kind) {
          case TCellValueType::Number:
          case TCellValueType::DateTime:
            formula->CachedResult = TSingleFormulaValue::MakeNumber(value.Number);
            break;
          case TCellValueType::StringValue:
            formula->CachedResult = TSingleFormulaValue::MakeString(value.Text.Value);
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
        if (existing.XF() != cell.XF()) cells.SetXFAt(index, cell.XF());
        ReleaseEntry(cell);
      } else {
        cells.ReplaceAt(index, cell);
      }
    } else {
      cells.InsertAt(index, cell);
    }
  } else if (sharedStrings && !cell.IsInlineNumber() && cell.Record()->RecordId() == recid::kLabel) {
    TCellValue value;
    cell.Record()->GetValue(value, TCellValueContext{this, row, cell.Column()});
    TSSTEntry* entry = sharedStrings->AddString(value.Text.Value);
    TCell shared;
    shared.Header = cell.Header;
    TCellRecord* record = entry;
    std::memcpy(&shared.Payload, &record, sizeof record);
    cells.AddOrReplace(shared);
    cell.Record()->Release();
  } else {
    cells.AddOrReplace(cell);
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

void TCellList::SetRowRecord(int row, std::unique_ptr<TRowRecord> record) {
  if (row < RowCount()) {
    TCellAndRowRecordList& cells = *rows_[static_cast<size_t>(row)];
    if (!cells.RowRecord()) cells.SetRowRecord(std::move(record));
    return;  // a second row record for the same row is dropped
  }
  EnsureRow(row).SetRowRecord(std::move(record));
}

int TCellList::ColCount() const {
  int result = 0;
  for (const auto& row : rows_) {
    if (row->Count() > 0) result = std::max(result, (*row)[row->Count() - 1].Column() + 1);
  }
  return result;
}

void TCellList::GetEntryValue(int row, const TCell& cell, TCellValue& value, TFormulaReferenceStyle style,
                              bool ignoreFormulaText) const {
  if (cell.IsInlineNumber()) {
    value = TCellValue::MakeNumber(DecodeRk(cell.RkValue()));
    return;
  }
  cell.Record()->GetValue(value, TCellValueContext{this, row, cell.Column(), style, ignoreFormulaText});
}

TCellValue TCellList::GetCellValue(int row, int column, TFormulaReferenceStyle style, bool ignoreFormulaText,
                                   int& xf) const {
  if (row < 0 || row > MaxRowIndex()) throw XlsError(xlserr::kInvalidRow, row);
  if (column < 0 || column > MaxColumnIndex()) throw XlsError(xlserr::kInvalidColumn, column);
  xf = -1;
  TCellValue value;
  if (row >= RowCount()) return value;
  const TCellAndRowRecordList& cells = *rows_[static_cast<size_t>(row)];
  int index;
  if (!cells.Find(column, index)) return value;
  const TCell& cell = cells[index];
  xf = cell.XF();
  GetEntryValue(row, cell, value, style, ignoreFormulaText);
  return value;
}

TFormulaRecord* TCellList::FormulaAt(int row, int column) const {
  if (row < 0 || row >= RowCount()) return nullptr;
  const TCellAndRowRecordList& cells = *rows_[static_cast<size_t>(row)];
  int index;
  if (!cells.Find(column, index)) return nullptr;
  const TCell& cell = cells[index];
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
