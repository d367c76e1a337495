// The shared string table. It owns its entries; every string cell points at an entry, which counts its
// holders.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "LargeBlock.h"
#include "Records.h"

namespace tabulix {

// A formatting run as stored in a file: first character (UTF-16 units) and font number.
struct TStoredRun {
  uint16_t FirstChar = 0;
  uint16_t FontIndex = 0;
  bool operator==(const TStoredRun&) const = default;
};

// A shared string and the cell record of every cell that shows it. Reference-counted: the table owns the
// entry, holders add and drop references; the entry is not freed when the count reaches 0.
class TSSTEntry final : public TCellRecord {
 public:
  TSSTEntry(std::string text, std::vector<TStoredRun> runs, std::vector<unsigned char> phonetic = {})
      : Text(std::move(text)) {
    // Most strings carry neither runs nor phonetic data; only those pay for them.
    if (!runs.empty() || !phonetic.empty())
      extras_ = std::make_unique<const TExtras>(TExtras{std::move(runs), std::move(phonetic)});
  }
  int RecordId() const override { return recid::kLabelSst; }
  void Release() override { --RefCount; }
  void AddRef() { ++RefCount; }
  void GetValue(TCellValue& destination, const TCellValueContext& context) const override;
  // The value of a cell that shows this text with these runs (their fonts from globals when given): what
  // GetValue gives, for strings that are not kept in a table.
  static void MakeValue(std::string_view text, const std::vector<TStoredRun>& runs,
                        const TWorkbookGlobals* globals, TCellValue& destination);

  const std::vector<TStoredRun>& Runs() const { return extras_ ? extras_->Runs : kNoRuns; }
  const std::vector<unsigned char>& Phonetic() const { return extras_ ? extras_->Phonetic : kNoPhonetic; }

  const std::string Text;  // UTF-8
  int32_t RefCount = 0;

 private:
  struct TExtras {
    std::vector<TStoredRun> Runs;
    std::vector<unsigned char> Phonetic;
  };
  static const std::vector<TStoredRun> kNoRuns;
  static const std::vector<unsigned char> kNoPhonetic;
  std::unique_ptr<const TExtras> extras_;
};

class TSST {
 public:
  TSST() = default;
  ~TSST();
  TSST(const TSST&) = delete;
  TSST& operator=(const TSST&) = delete;

  // The entry for this text and runs, created when no equal entry exists; one more reference.
  TSSTEntry* AddString(std::string_view text, const std::vector<TStoredRun>& runs = {},
                       const std::vector<unsigned char>& phonetic = {});
  // The same with the key's hash from HashOf. A reader that knows a string some time before it adds it
  // calls Prefetch first, so that the index probe does not wait for memory.
  TSSTEntry* AddString(std::string_view text, const std::vector<TStoredRun>& runs, uint64_t hash);
  static uint64_t HashOf(std::string_view text, const std::vector<TStoredRun>& runs);
  void Prefetch(uint64_t hash) const {
    if (slotCount_ != 0) __builtin_prefetch(Slots() + (static_cast<size_t>(hash) & (slotCount_ - 1)));
  }
  // Like AddString, and appends the entry to the load-order index (used while loading a string table).
  void AddLoadedString(std::string_view text, std::vector<TStoredRun> runs = {},
                       std::vector<unsigned char> phonetic = {});
  // The entry at a load-order index with one more reference; error 4 when the index is not below LoadedCount.
  TSSTEntry* EntryAt(int64_t index);
  size_t LoadedCount() const { return loadOrder_.size(); }
  void ReserveLoaded(size_t count) {
    loadOrder_.reserve(count);
    GrowIndex(count * 2);
  }
  void DropLoadIndex() { loadOrder_ = {}; }
  size_t DistinctCount() const { return entryCount_; }

 private:
  TSSTEntry* Find(std::string_view text, const std::vector<TStoredRun>& runs,
                  const std::vector<unsigned char>& phonetic, uint64_t hash) const;
  TSSTEntry* Insert(std::string_view text, std::vector<TStoredRun> runs, std::vector<unsigned char> phonetic,
                    uint64_t hash);
  void GrowIndex(size_t minimumSlots);

  // Open addressing with linear probing over a power-of-two table kept at most half full; a slot keeps the
  // full hash so that a probe rarely has to look at an entry it does not match.
  struct TSlot {
    uint64_t Hash = 0;
    TSSTEntry* Entry = nullptr;
  };
  // Entries live in chunks that never move; chunk sizes double so that a small table stays small.
  struct TEntryChunk {
    TLargeBlock Memory;
    size_t Capacity = 0;
    size_t Used = 0;
    TSSTEntry* Entries() const { return static_cast<TSSTEntry*>(Memory.Data()); }
  };
  std::vector<TEntryChunk> chunks_;
  size_t entryCount_ = 0;
  TSlot* Slots() const { return static_cast<TSlot*>(index_.Data()); }
  TLargeBlock index_;  // slotCount_ slots, all zero when empty
  size_t slotCount_ = 0;
  std::vector<TSSTEntry*> loadOrder_;
};

}  // namespace tabulix
