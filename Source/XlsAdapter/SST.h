// The shared string table. It owns its entries; every string cell points at an entry, which counts its
// holders.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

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
      : Text(std::move(text)), Runs(std::move(runs)), Phonetic(std::move(phonetic)) {}
  int RecordId() const override { return recid::kLabelSst; }
  void Release() override { --RefCount; }
  void AddRef() { ++RefCount; }
  void GetValue(TCellValue& destination, const TCellValueContext& context) const override;

  const std::string Text;  // UTF-8
  const std::vector<TStoredRun> Runs;
  const std::vector<unsigned char> Phonetic;
  int32_t RefCount = 0;
};

class TSST {
 public:
  TSST() = default;
  TSST(const TSST&) = delete;
  TSST& operator=(const TSST&) = delete;

  // The entry for this text and runs, created when no equal entry exists; one more reference.
  TSSTEntry* AddString(std::string_view text, const std::vector<TStoredRun>& runs = {},
                       const std::vector<unsigned char>& phonetic = {});
  // Like AddString, and appends the entry to the load-order index (used while loading a string table).
  void AddLoadedString(std::string_view text, std::vector<TStoredRun> runs = {},
                       std::vector<unsigned char> phonetic = {});
  // The entry at a load-order index with one more reference; error 4 when the index is not below LoadedCount.
  TSSTEntry* EntryAt(int64_t index);
  size_t LoadedCount() const { return loadOrder_.size(); }
  void ReserveLoaded(size_t count) {
    loadOrder_.reserve(count);
    byValue_.reserve(count);
  }
  void DropLoadIndex() { loadOrder_ = {}; }
  size_t DistinctCount() const { return entries_.size(); }

 private:
  // A lookup key that looks like an entry without building one.
  struct Probe {
    std::string_view Text;
    const std::vector<TStoredRun>& Runs;
    const std::vector<unsigned char>& Phonetic;
  };
  struct EntryHash {
    using is_transparent = void;
    size_t operator()(const TSSTEntry* e) const;
    size_t operator()(const Probe& p) const;
  };
  struct EntryEqual {
    using is_transparent = void;
    bool operator()(const TSSTEntry* a, const TSSTEntry* b) const;
    bool operator()(const Probe& a, const TSSTEntry* b) const;
    bool operator()(const TSSTEntry* a, const Probe& b) const { return (*this)(b, a); }
  };
  TSSTEntry* Find(std::string_view text, const std::vector<TStoredRun>& runs,
                  const std::vector<unsigned char>& phonetic);

  std::vector<std::unique_ptr<TSSTEntry>> entries_;
  std::unordered_set<TSSTEntry*, EntryHash, EntryEqual> byValue_;
  std::vector<TSSTEntry*> loadOrder_;
};

}  // namespace tabulix
