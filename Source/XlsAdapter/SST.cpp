#include "SST.h"

#include <algorithm>
#include <functional>
#include <new>

#include "CellList.h"
#include "Exceptions.h"
#include "Workbook.h"

namespace tabulix {

uint64_t TSST::HashOf(std::string_view text, const std::vector<TStoredRun>& runs) {
  uint64_t h = std::hash<std::string_view>{}(text);
  for (const TStoredRun& run : runs) h = h * 31 + (static_cast<uint64_t>(run.FirstChar) << 16 | run.FontIndex);
  return h;
}

const std::vector<TStoredRun> TSSTEntry::kNoRuns;
const std::vector<unsigned char> TSSTEntry::kNoPhonetic;

void TSSTEntry::GetValue(TCellValue& destination, const TCellValueContext& context) const {
  MakeValue(Text, Runs(), context.Cells ? context.Cells->GetWorkbookGlobals() : nullptr, destination);
}

void TSSTEntry::MakeValue(std::string_view text, const std::vector<TStoredRun>& runs,
                          const TWorkbookGlobals* globals, TCellValue& destination) {
  if (runs.empty()) {
    destination.Clear();
    destination.Kind = TCellValueType::StringValue;
    destination.Text.Value.assign(text);
    return;
  }
  TRichString rich;
  rich.Value = text;
  rich.Runs.reserve(runs.size());
  for (const TStoredRun& run : runs) {
    rich.Runs.push_back(TRTFRun{run.FirstChar, globals ? globals->FontForRun(run.FontIndex) : TFont{}});
  }
  destination = TCellValue::MakeString(std::move(rich));
}

namespace {
bool Matches(const TSSTEntry& entry, std::string_view text, const std::vector<TStoredRun>& runs,
             const std::vector<unsigned char>& phonetic) {
  return entry.Text == text && entry.Runs() == runs && entry.Phonetic() == phonetic;
}
}  // namespace

TSST::~TSST() {
  for (TEntryChunk& chunk : chunks_) {
    for (size_t i = 0; i < chunk.Used; ++i) chunk.Entries()[i].~TSSTEntry();
  }
}

void TSST::GrowIndex(size_t minimumSlots) {
  size_t slots = slotCount_ == 0 ? 1024 : slotCount_;
  while (slots < minimumSlots) slots *= 2;
  if (slots == slotCount_) return;
  TLargeBlock grown(slots * sizeof(TSlot));
  TSlot* target = static_cast<TSlot*>(grown.Data());
  const size_t mask = slots - 1;
  const TSlot* source = Slots();
  for (size_t s = 0; s < slotCount_; ++s) {
    if (!source[s].Entry) continue;
    size_t i = static_cast<size_t>(source[s].Hash) & mask;
    while (target[i].Entry) i = (i + 1) & mask;
    target[i] = source[s];
  }
  index_ = std::move(grown);
  slotCount_ = slots;
}

TSSTEntry* TSST::Find(std::string_view text, const std::vector<TStoredRun>& runs,
                      const std::vector<unsigned char>& phonetic, uint64_t hash) const {
  if (slotCount_ == 0) return nullptr;
  const TSlot* slots = Slots();
  const size_t mask = slotCount_ - 1;
  for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
    const TSlot& slot = slots[i];
    if (!slot.Entry) return nullptr;
    if (slot.Hash == hash && Matches(*slot.Entry, text, runs, phonetic)) return slot.Entry;
  }
}

TSSTEntry* TSST::Insert(std::string_view text, std::vector<TStoredRun> runs, std::vector<unsigned char> phonetic,
                        uint64_t hash) {
  if ((entryCount_ + 1) * 2 > slotCount_) GrowIndex(slotCount_ == 0 ? 1024 : slotCount_ * 2);
  if (chunks_.empty() || chunks_.back().Used == chunks_.back().Capacity) {
    const size_t capacity = chunks_.empty() ? 64 : std::min<size_t>(chunks_.back().Capacity * 2, 65536);
    chunks_.push_back(TEntryChunk{TLargeBlock(capacity * sizeof(TSSTEntry)), capacity, 0});
  }
  TEntryChunk& chunk = chunks_.back();
  TSSTEntry& entry =
      *new (chunk.Entries() + chunk.Used) TSSTEntry(std::string(text), std::move(runs), std::move(phonetic));
  ++chunk.Used;
  ++entryCount_;
  TSlot* slots = Slots();
  const size_t mask = slotCount_ - 1;
  size_t i = static_cast<size_t>(hash) & mask;
  while (slots[i].Entry) i = (i + 1) & mask;
  slots[i] = TSlot{hash, &entry};
  return &entry;
}

TSSTEntry* TSST::AddString(std::string_view text, const std::vector<TStoredRun>& runs,
                           const std::vector<unsigned char>& phonetic) {
  const uint64_t hash = HashOf(text, runs);
  TSSTEntry* entry = Find(text, runs, phonetic, hash);
  if (!entry) entry = Insert(text, runs, phonetic, hash);
  entry->AddRef();
  return entry;
}

TSSTEntry* TSST::AddString(std::string_view text, const std::vector<TStoredRun>& runs, uint64_t hash) {
  TSSTEntry* entry = Find(text, runs, {}, hash);
  if (!entry) entry = Insert(text, runs, {}, hash);
  entry->AddRef();
  return entry;
}

void TSST::AddLoadedString(std::string_view text, std::vector<TStoredRun> runs,
                           std::vector<unsigned char> phonetic) {
  const uint64_t hash = HashOf(text, runs);
  TSSTEntry* entry = Find(text, runs, phonetic, hash);
  if (!entry) entry = Insert(text, std::move(runs), std::move(phonetic), hash);
  loadOrder_.push_back(entry);
}

TSSTEntry* TSST::EntryAt(int64_t index) {
  if (index < 0 || static_cast<uint64_t>(index) >= loadOrder_.size()) throw XlsError(xlserr::kFileInvalid);
  TSSTEntry* entry = loadOrder_[static_cast<size_t>(index)];
  entry->AddRef();
  return entry;
}

}  // namespace tabulix
