#include "SST.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <new>

#include "CellList.h"
#include "Exceptions.h"
#include "Workbook.h"

namespace tabulix {

namespace {
uint64_t Load64(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}
uint32_t Load32(const char* p) {
  uint32_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}
__extension__ typedef unsigned __int128 TWideProduct;
uint64_t Mix(uint64_t a, uint64_t b) {
  const TWideProduct product = static_cast<TWideProduct>(a) * b;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

// Cell texts are mostly a few characters long and are hashed once per cell: short texts are read in two
// overlapping loads instead of a loop, and each word is mixed with one wide multiplication. Every byte and
// the length reach every bit of the result, which linear probing needs in its low bits.
uint64_t HashText(std::string_view text) {
  constexpr uint64_t k0 = 0xa0761d6478bd642full, k1 = 0xe7037ed1a0b428dbull, k2 = 0x8ebc6af09c88c6e3ull;
  const char* p = text.data();
  const size_t n = text.size();
  uint64_t seed = k0 ^ (static_cast<uint64_t>(n) * k2);
  uint64_t a = 0, b = 0;
  if (n <= 16) {
    if (n >= 8) {
      a = Load64(p);
      b = Load64(p + n - 8);
    } else if (n >= 4) {
      a = Load32(p);
      b = Load32(p + n - 4);
    } else if (n > 0) {
      a = static_cast<uint64_t>(static_cast<unsigned char>(p[0])) << 16 |
          static_cast<uint64_t>(static_cast<unsigned char>(p[n >> 1])) << 8 |
          static_cast<unsigned char>(p[n - 1]);
    }
  } else {
    size_t i = 0;
    for (; n - i > 16; i += 16) seed = Mix(Load64(p + i) ^ k1, Load64(p + i + 8) ^ seed);
    a = Load64(p + n - 16);
    b = Load64(p + n - 8);
  }
  return Mix(k1 ^ n, Mix(a ^ k1, b ^ seed));
}
}  // namespace

uint64_t TSST::HashOf(std::string_view text, const std::vector<TStoredRun>& runs) {
  uint64_t h = HashText(text);
  for (const TStoredRun& run : runs)
    h = h * 31 + (static_cast<uint64_t>(run.FirstChar) << 16 | run.FontIndex);
  return h;
}

const std::vector<TStoredRun> TSSTEntry::kNoRuns;
const std::vector<unsigned char> TSSTEntry::kNoPhonetic;
static_assert(sizeof(TSSTEntry) == 24);

void TSSTEntry::GetValue(TCellValue& destination, const TCellValueContext& context) const {
  MakeValue(Text(), Runs(), context.Cells ? context.Cells->GetWorkbookGlobals() : nullptr, destination);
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
  return entry.Text() == text && entry.Runs() == runs && entry.Phonetic() == phonetic;
}

// n bytes at a and b alike; texts of 4 to 16 bytes in two overlapping loads each instead of a call.
bool SameBytes(const char* a, const char* b, size_t n) {
  if (n >= 8 && n <= 16) return Load64(a) == Load64(b) && Load64(a + n - 8) == Load64(b + n - 8);
  if (n >= 4 && n < 8) return Load32(a) == Load32(b) && Load32(a + n - 4) == Load32(b + n - 4);
  return n == 0 || std::memcmp(a, b, n) == 0;
}

constexpr size_t kFirstChunkEntries = 64;
constexpr size_t kDoublingChunks = 11;  // 64 .. 65,536 entries
constexpr size_t kLargestChunkEntries = kFirstChunkEntries << (kDoublingChunks - 1);
constexpr size_t kEntriesInDoublingChunks = kFirstChunkEntries * ((size_t{1} << kDoublingChunks) - 1);

size_t ChunkCapacity(size_t chunk) {
  return chunk < kDoublingChunks ? kFirstChunkEntries << chunk : kLargestChunkEntries;
}

constexpr size_t kFirstTextChunk = 4096;
constexpr size_t kLargestTextChunk = 1 << 20;
}  // namespace

bool TSSTEntry::IsPlainText(std::string_view text) const {
  // An entry with extras has runs or phonetic data: its length word, flag included, matches no text's
  // length up to kLongestText.
  return text.size() <= kLongestText && length_ == text.size() && SameBytes(text_, text.data(), text.size());
}

TSST::~TSST() {
  for (TEntryChunk& chunk : chunks_) {
    for (size_t i = 0; i < chunk.Used; ++i) chunk.Entries()[i].~TSSTEntry();
  }
}

TSSTEntry& TSST::Entry(uint32_t number) const {
  const size_t index = number - 1;
  if (index < kEntriesInDoublingChunks) {
    const size_t chunk = static_cast<size_t>(std::bit_width(index / kFirstChunkEntries + 1)) - 1;
    return chunks_[chunk].Entries()[index - kFirstChunkEntries * ((size_t{1} << chunk) - 1)];
  }
  const size_t beyond = index - kEntriesInDoublingChunks;
  return chunks_[kDoublingChunks + beyond / kLargestChunkEntries].Entries()[beyond % kLargestChunkEntries];
}

std::string_view TSST::PoolText(std::string_view text, const TSSTEntry::TExtras* extras) {
  const size_t prefix = extras ? sizeof extras : 0;
  const size_t bytes = prefix + text.size();
  if (bytes == 0) return {};
  // The pointer is read with memcpy, so it needs no alignment.
  if (bytes > textChunkFree_) {
    // A long text gets a chunk of its own; the chunk being filled stays the one to fill.
    if (bytes > kLargestTextChunk / 2) {
      textChunks_.emplace_back(bytes);
      char* own = static_cast<char*>(textChunks_.back().Data());
      if (prefix) std::memcpy(own, &extras, prefix);
      if (!text.empty()) std::memcpy(own + prefix, text.data(), text.size());
      return {own + prefix, text.size()};
    }
    textChunkBytes_ = std::min(std::max(textChunkBytes_ * 2, kFirstTextChunk), kLargestTextChunk);
    const size_t chunkBytes = std::max(textChunkBytes_, bytes);
    textChunks_.emplace_back(chunkBytes);
    // A table past its first chunks is a big one being filled: mapping the chunk in one call costs far less
    // than a fault per page.
    if (textChunks_.size() > 2) textChunks_.back().Prefault();
    textChunkNext_ = static_cast<char*>(textChunks_.back().Data());
    textChunkFree_ = chunkBytes;
  }
  char* pooled = textChunkNext_;
  if (prefix) std::memcpy(pooled, &extras, prefix);
  if (!text.empty()) std::memcpy(pooled + prefix, text.data(), text.size());
  textChunkNext_ += bytes;
  textChunkFree_ -= bytes;
  return {pooled + prefix, text.size()};
}

void TSST::GrowIndex(size_t minimumSlots) {
  size_t slots = slotCount_ == 0 ? 1024 : slotCount_;
  while (slots < minimumSlots) slots *= 2;
  if (slots == slotCount_) return;
  TLargeBlock grown(slots * sizeof(TSlot));
  // Probed at random and at most half full: every page of a big table gets written. Mapped in one call.
  grown.Prefault();
  TSlot* target = static_cast<TSlot*>(grown.Data());
  const size_t mask = slots - 1;
  const TSlot* source = Slots();
  for (size_t s = 0; s < slotCount_; ++s) {
    if (!source[s].Number) continue;
    size_t i = source[s].HashLow & mask;
    while (target[i].Number) i = (i + 1) & mask;
    target[i] = source[s];
  }
  index_ = std::move(grown);
  slotCount_ = slots;
}

void TSST::PrefetchEntry(uint64_t hash) const {
  if (slotCount_ == 0) return;
  const TSlot& slot = Slots()[static_cast<size_t>(hash) & (slotCount_ - 1)];
  if (slot.Number && slot.HashLow == static_cast<uint32_t>(hash)) __builtin_prefetch(&Entry(slot.Number));
}

void TSST::PrefetchEntryText(uint64_t hash) const {
  if (slotCount_ == 0) return;
  const TSlot& slot = Slots()[static_cast<size_t>(hash) & (slotCount_ - 1)];
  if (slot.Number && slot.HashLow == static_cast<uint32_t>(hash))
    __builtin_prefetch(Entry(slot.Number).Text().data());
}

template <class TMatch>
uint32_t TSST::Probe(uint64_t hash, TMatch matches) const {
  if (slotCount_ == 0) return 0;
  const TSlot* slots = Slots();
  const size_t mask = slotCount_ - 1;
  const uint32_t low = static_cast<uint32_t>(hash);
  for (size_t i = low & mask;; i = (i + 1) & mask) {
    const TSlot& slot = slots[i];
    if (!slot.Number) return 0;
    if (slot.HashLow == low && matches(Entry(slot.Number))) return slot.Number;
  }
}

uint32_t TSST::Find(std::string_view text, const std::vector<TStoredRun>& runs,
                    const std::vector<unsigned char>& phonetic, uint64_t hash) const {
  // Nearly every text has neither runs nor phonetic data: those are matched the cheaper way.
  if (runs.empty() && phonetic.empty())
    return Probe(hash, [text](const TSSTEntry& entry) { return entry.IsPlainText(text); });
  return Probe(hash, [&](const TSSTEntry& entry) { return Matches(entry, text, runs, phonetic); });
}

uint32_t TSST::Insert(std::string_view text, std::vector<TStoredRun> runs,
                      std::vector<unsigned char> phonetic, uint64_t hash) {
  // Entry numbers and slot positions take 32 bits.
  if (entryCount_ >= (size_t{1} << 31) || text.size() > TSSTEntry::kLongestText)
    throw XlsError(xlserr::kFileInvalid);
  if ((entryCount_ + 1) * 2 > slotCount_) GrowIndex(slotCount_ == 0 ? 1024 : slotCount_ * 2);
  if (chunks_.empty() || chunks_.back().Used == chunks_.back().Capacity) {
    const size_t capacity = ChunkCapacity(chunks_.size());
    const size_t bytes = capacity * sizeof(TSSTEntry);
    TEntryChunk chunk;
    chunk.Capacity = capacity;
    if (bytes <= reservedEntries_.Size() - reservedEntriesUsed_) {
      chunk.Base =
          reinterpret_cast<TSSTEntry*>(static_cast<char*>(reservedEntries_.Data()) + reservedEntriesUsed_);
      reservedEntriesUsed_ += bytes;
    } else {
      chunk.Memory = TLargeBlock(bytes);
      chunk.Base = static_cast<TSSTEntry*>(chunk.Memory.Data());
      if (chunks_.size() > 2) chunk.Memory.Prefault();  // filled in order: see the text chunks
    }
    chunks_.push_back(std::move(chunk));
  }
  TEntryChunk& chunk = chunks_.back();
  // Most strings carry neither runs nor phonetic data; only those pay for them.
  std::unique_ptr<TSSTEntry::TExtras> extras;
  if (!runs.empty() || !phonetic.empty())
    extras = std::make_unique<TSSTEntry::TExtras>(TSSTEntry::TExtras{std::move(runs), std::move(phonetic)});
  const std::string_view pooled = PoolText(text, extras.get());
  new (chunk.Entries() + chunk.Used) TSSTEntry(pooled, extras.release());
  ++chunk.Used;
  const uint32_t number = static_cast<uint32_t>(++entryCount_);
  TSlot* slots = Slots();
  const size_t mask = slotCount_ - 1;
  size_t i = static_cast<uint32_t>(hash) & mask;
  while (slots[i].Number) i = (i + 1) & mask;
  slots[i] = TSlot{static_cast<uint32_t>(hash), number};
  return number;
}

TSSTEntry* TSST::AddString(std::string_view text, const std::vector<TStoredRun>& runs,
                           const std::vector<unsigned char>& phonetic) {
  const uint64_t hash = HashOf(text, runs);
  uint32_t number = Find(text, runs, phonetic, hash);
  if (!number) number = Insert(text, runs, phonetic, hash);
  TSSTEntry& entry = Entry(number);
  entry.AddRef();
  return &entry;
}

TSSTEntry* TSST::AddString(std::string_view text, const std::vector<TStoredRun>& runs, uint64_t hash) {
  uint32_t number = Find(text, runs, {}, hash);
  if (!number) number = Insert(text, runs, {}, hash);
  TSSTEntry& entry = Entry(number);
  entry.AddRef();
  return &entry;
}

void TSST::AddLoadedString(std::string_view text, std::vector<TStoredRun> runs,
                           std::vector<unsigned char> phonetic) {
  const uint64_t hash = HashOf(text, runs);
  AddLoadedString(text, std::move(runs), std::move(phonetic), hash);
}

void TSST::AddLoadedString(std::string_view text, std::vector<TStoredRun> runs,
                           std::vector<unsigned char> phonetic, uint64_t hash) {
  uint32_t number = Find(text, runs, phonetic, hash);
  if (!number) number = Insert(text, std::move(runs), std::move(phonetic), hash);
  if (loadedInOrder_ && number == loadedCount_ + 1) {
    ++loadedCount_;
    return;
  }
  if (loadedInOrder_) {  // a repeated string (or strings before the load): from here the list is kept
    loadedInOrder_ = false;
    loadOrder_.reserve(std::max(loadReserve_, loadedCount_ + 1));
    for (size_t n = 1; n <= loadedCount_; ++n) loadOrder_.push_back(static_cast<uint32_t>(n));
  }
  loadOrder_.push_back(number);
  ++loadedCount_;
}

TSSTEntry* TSST::EntryAt(int64_t index) {
  if (index < 0 || static_cast<uint64_t>(index) >= loadedCount_) throw XlsError(xlserr::kFileInvalid);
  const size_t at = static_cast<size_t>(index);
  TSSTEntry& entry = Entry(loadedInOrder_ ? static_cast<uint32_t>(at + 1) : loadOrder_[at]);
  entry.AddRef();
  return &entry;
}

void TSST::ReserveLoaded(size_t count, size_t textBytes) {
  loadReserve_ = count;
  GrowIndex(count * 2);
  // Memory for the entries and texts of a big table at once, when nothing is stored yet; a small one
  // keeps growing chunk by chunk. Only a count backed by bytes already read (textBytes given) reserves
  // entries: a count merely declared in a file could ask for far more than the file holds.
  constexpr size_t kWorthReserving = 2 * 1024 * 1024;
  if (textBytes == 0 || !chunks_.empty() || !textChunks_.empty()) return;
  size_t entryBytes = 0;
  for (size_t chunk = 0, capacity = 0; capacity < count; ++chunk) {
    capacity += ChunkCapacity(chunk);
    entryBytes += ChunkCapacity(chunk) * sizeof(TSSTEntry);
  }
  if (entryBytes >= kWorthReserving) reservedEntries_ = TLargeBlock(entryBytes);
  if (textBytes >= kWorthReserving) {
    textChunks_.emplace_back(textBytes);
    textChunkNext_ = static_cast<char*>(textChunks_.back().Data());
    textChunkFree_ = textBytes;
    textChunkBytes_ = kLargestTextChunk;
  }
}

}  // namespace tabulix
