// The shared string table. It owns its entries; every string cell points at an entry, which counts its
// holders.
#pragma once

#include <cstdint>
#include <cstring>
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
// entry, holders add and drop references; the entry is not freed when the count reaches 0. The text lives
// in the table's text pool; so do the runs and phonetic data that few strings have: a pointer to them is
// kept just before the text. 24 bytes.
class TSSTEntry final : public TCellRecord {
 public:
  struct TExtras {
    std::vector<TStoredRun> Runs;
    std::vector<unsigned char> Phonetic;
  };
  // pooledText is preceded in the pool by the pointer to extras when extras is not null.
  TSSTEntry(std::string_view pooledText, const TExtras* extras)
      : text_(pooledText.data()),
        length_(static_cast<uint32_t>(pooledText.size()) | (extras ? kHasExtras : 0u)) {}
  ~TSSTEntry() override { delete Extras(); }
  TSSTEntry(const TSSTEntry&) = delete;
  TSSTEntry& operator=(const TSSTEntry&) = delete;

  int RecordId() const override { return recid::kLabelSst; }
  void Release() override { --RefCount; }
  void AddRef() { ++RefCount; }
  void GetValue(TCellValue& destination, const TCellValueContext& context) const override;
  // The value of a cell that shows this text with these runs (their fonts from globals when given): what
  // GetValue gives, for strings that are not kept in a table.
  static void MakeValue(std::string_view text, const std::vector<TStoredRun>& runs,
                        const TWorkbookGlobals* globals, TCellValue& destination);

  std::string_view Text() const { return {text_, length_ & ~kHasExtras}; }  // UTF-8
  // Whether the entry is this text without runs or phonetic data: what Text() == text with empty Runs()
  // and Phonetic() tells, in fewer steps for the short texts most cells hold.
  bool IsPlainText(std::string_view text) const;
  const std::vector<TStoredRun>& Runs() const {
    const TExtras* extras = Extras();
    return extras ? extras->Runs : kNoRuns;
  }
  const std::vector<unsigned char>& Phonetic() const {
    const TExtras* extras = Extras();
    return extras ? extras->Phonetic : kNoPhonetic;
  }
  static constexpr size_t kLongestText = 0x7FFFFFFF;

 private:
  static constexpr uint32_t kHasExtras = 0x80000000u;
  const TExtras* Extras() const {
    if (!(length_ & kHasExtras)) return nullptr;
    const TExtras* extras;
    std::memcpy(&extras, text_ - sizeof extras, sizeof extras);
    return extras;
  }
  static const std::vector<TStoredRun> kNoRuns;
  static const std::vector<unsigned char> kNoPhonetic;

  const char* text_;
  uint32_t length_;  // with kHasExtras

 public:
  int32_t RefCount = 0;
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
  // The later steps for a batch of strings whose slots were prefetched some time before: the entry the
  // first slot names when its hash matches (the string is probably there already), then that entry's text.
  void PrefetchEntry(uint64_t hash) const;
  void PrefetchEntryText(uint64_t hash) const;
  // Like AddString, and appends the entry to the load-order index (used while loading a string table).
  void AddLoadedString(std::string_view text, std::vector<TStoredRun> runs = {},
                       std::vector<unsigned char> phonetic = {});
  // The same with the hash from HashOf (see Prefetch).
  void AddLoadedString(std::string_view text, std::vector<TStoredRun> runs,
                       std::vector<unsigned char> phonetic, uint64_t hash);
  // The entry at a load-order index with one more reference; error 4 when the index is not below LoadedCount.
  TSSTEntry* EntryAt(int64_t index);
  size_t LoadedCount() const { return loadedCount_; }
  // Sizes the table for count strings about to be loaded, whose texts take about textBytes (0: unknown,
  // and then only the index is sized). The numbers only size memory: more or fewer strings may come.
  void ReserveLoaded(size_t count, size_t textBytes = 0);
  void DropLoadIndex() {
    loadOrder_ = {};
    loadedCount_ = 0;
    loadedInOrder_ = true;
  }
  size_t DistinctCount() const { return entryCount_; }

 private:
  uint32_t Find(std::string_view text, const std::vector<TStoredRun>& runs,
                const std::vector<unsigned char>& phonetic, uint64_t hash) const;
  // The number of the first entry in the hash's probe sequence that matches, or 0.
  template <class TMatch>
  uint32_t Probe(uint64_t hash, TMatch matches) const;
  uint32_t Insert(std::string_view text, std::vector<TStoredRun> runs, std::vector<unsigned char> phonetic,
                  uint64_t hash);
  void GrowIndex(size_t minimumSlots);
  TSSTEntry& Entry(uint32_t number) const;
  // A copy of the text in the pool, preceded by the pointer to extras when there are any.
  std::string_view PoolText(std::string_view text, const TSSTEntry::TExtras* extras);

  // Open addressing with linear probing over a power-of-two table kept at most half full. A slot is the
  // entry's number (1-based; 0 is a free slot) and the lower half of its hash, which places the entry when
  // the table grows and lets a probe skip nearly every entry it does not match: 8 bytes a slot.
  struct TSlot {
    uint32_t HashLow = 0;
    uint32_t Number = 0;
  };
  // Entries live in chunks that never move: 64 entries, then twice as many in each chunk up to 65,536, so
  // that a small table stays small and an entry's number gives its chunk without a search.
  struct TEntryChunk {
    TSSTEntry* Base = nullptr;  // in Memory, or in the reserved entry memory
    size_t Capacity = 0;
    size_t Used = 0;
    TLargeBlock Memory;
    TSSTEntry* Entries() const { return Base; }
  };
  std::vector<TEntryChunk> chunks_;
  // Chunks for the strings a loader announced, in one block: huge pages instead of a fault per page.
  TLargeBlock reservedEntries_;
  size_t reservedEntriesUsed_ = 0;  // bytes
  size_t entryCount_ = 0;
  TSlot* Slots() const { return static_cast<TSlot*>(index_.Data()); }
  TLargeBlock index_;  // slotCount_ slots, all zero when empty
  size_t slotCount_ = 0;
  // Load order -> entry number. While every loaded string has been a new entry, entry n + 1 is the string
  // loaded n-th and the list is not kept: writers store each string once.
  size_t loadedCount_ = 0;
  bool loadedInOrder_ = true;
  size_t loadReserve_ = 0;
  std::vector<uint32_t> loadOrder_;
  // The texts of the entries, back to back in chunks that never move.
  std::vector<TLargeBlock> textChunks_;
  size_t textChunkFree_ = 0;
  char* textChunkNext_ = nullptr;
  size_t textChunkBytes_ = 0;
};

}  // namespace tabulix
