#include "Ole2File.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "Exceptions.h"
#include "Utf16.h"

namespace tabulix {

namespace {

constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr uint32_t kEndOfChain = 0xFFFFFFFEu;
constexpr uint32_t kFreeSector = 0xFFFFFFFFu;
constexpr uint32_t kFirstSpecial = 0xFFFFFFFAu;  // values from here up are markers, not sector numbers
constexpr size_t kDirEntrySize = 128;
constexpr size_t kReadBlock = 64 * 1024;  // contiguous units are read from the source in blocks of up to this

bool IsSector(uint32_t value) {
  return value < kFirstSpecial;
}

[[noreturn]] void IndexOutOfBounds() {
  throw std::runtime_error("Index out of bounds");
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Marks sectors of an allocation table as bad while it loads: one that points to itself, beyond the
// detector's range, or to a sector something else already points to.
class TOleCycleDetector {
 public:
  explicit TOleCycleDetector(size_t bits) : seen_(bits, false) {}
  void MarkReferenced(uint32_t sector) {
    if (sector < seen_.size()) seen_[sector] = true;
  }
  void Check(size_t index, uint32_t value, std::vector<bool>& bad) {
    if (static_cast<int32_t>(value) < 0) return;
    if (value == index || value >= seen_.size() || seen_[value]) {
      if (bad.size() <= index) bad.resize(index + 1, false);
      bad[index] = true;
      return;
    }
    seen_[value] = true;
  }

 private:
  std::vector<bool> seen_;
};

}  // namespace

TOle2File::TOle2File(TStream& source, bool tryOnly) : source_(source) {
  start_ = source.Position();
  sourceEnd_ = source.Size();
  unsigned char header[512];
  const bool tooShort = sourceEnd_ - start_ < 76;
  size_t got = 0;
  if (!tooShort) got = source.Read(header, 76);
  if (tooShort || got < 76 || std::memcmp(header, kSignature, 8) != 0) {
    source.Seek(start_);
    if (tryOnly) {
      notCompound_ = true;
      return;
    }
    throw std::runtime_error(std::string(XlsAdapterMessageText(xlserr::kNotXls)));
  }
  // Sizes outside what any writer uses would make a single sector or table unboundedly large.
  sectorShift_ = biff::Get16(header + 30) & 31;
  miniShift_ = biff::Get16(header + 32) & 31;
  if (sectorShift_ < 7 || sectorShift_ > 16 || miniShift_ < 2 || miniShift_ >= sectorShift_)
    throw XlsError(xlserr::kFileInvalid);
  sectorSize_ = int64_t{1} << sectorShift_;
  fatSectorCount_ = biff::Get32(header + 44);
  firstDirSector_ = biff::Get32(header + 48);
  miniCutoff_ = biff::Get32(header + 56);
  firstMiniFatSector_ = biff::Get32(header + 60);
  miniFatSectorCount_ = biff::Get32(header + 64);
  firstDifatSector_ = biff::Get32(header + 68);
  difatSectorCount_ = biff::Get32(header + 72);

  ReadHeaderBlock(start_ + 76, header + 76, 436);
  LoadFat(header);
  LoadMiniFat();

  if (!IsSector(firstDirSector_)) throw XlsError(xlserr::kFileInvalid);
  unsigned char rootRaw[kDirEntrySize];
  ReadHeaderBlock(SectorOffset(firstDirSector_), rootRaw, kDirEntrySize);
  root_ = ParseDirEntry(rootRaw);
  unitBuffer_.resize(kReadBlock);
}

TOle2File::~TOle2File() = default;

void TOle2File::ReadHeaderBlock(int64_t offset, void* buffer, size_t count) {
  source_.Seek(offset);
  const size_t got = offset < sourceEnd_ ? source_.Read(buffer, count) : 0;
  if (got == 0 && count > 0)
    throw std::runtime_error(detail::Format("End of stream reached with {0} bytes left to read", count));
  if (got < count) std::memset(static_cast<unsigned char*>(buffer) + got, 0, count - got);
}

void TOle2File::LoadFat(const unsigned char* header) {
  const size_t entriesPerSector = static_cast<size_t>(sectorSize_ / 4);
  // The table never needs more entries than the source has sectors; what a header claims beyond that is
  // not loaded, so a lying header cannot make the table grow without bound.
  const size_t sourceSectors = static_cast<size_t>((sourceEnd_ - start_) / sectorSize_ + 1);
  const size_t maxEntries = sourceSectors + entriesPerSector;
  const uint64_t declaredBits = uint64_t{fatSectorCount_} * entriesPerSector + 125;
  TOleCycleDetector detector(static_cast<size_t>(std::min<uint64_t>(declaredBits, maxEntries + 125)));
  detector.MarkReferenced(firstDirSector_);
  if (static_cast<int32_t>(firstDifatSector_) > 0) detector.MarkReferenced(firstDifatSector_);
  if (static_cast<int32_t>(firstMiniFatSector_) > 0) detector.MarkReferenced(firstMiniFatSector_);

  fat_.reserve(
      static_cast<size_t>(std::min<uint64_t>(uint64_t{fatSectorCount_} * entriesPerSector, maxEntries)));
  std::vector<unsigned char> sector(static_cast<size_t>(sectorSize_));
  bool ended = false;
  auto appendFrom = [&](const unsigned char* slots, size_t slotCount) {
    for (size_t s = 0; s < slotCount && !ended; ++s) {
      if (fat_.size() >= maxEntries) {
        ended = true;
        return;
      }
      const uint32_t fatSector = biff::Get32(slots + 4 * s);
      if (fatSector == kEndOfChain) {
        ended = true;
        return;
      }
      const size_t base = fat_.size();
      if (fatSector == kFreeSector) {
        fat_.resize(base + entriesPerSector, kFreeSector);
        continue;
      }
      if (!IsSector(fatSector)) throw XlsError(xlserr::kFileInvalid);
      ReadHeaderBlock(SectorOffset(fatSector), sector.data(), sector.size());
      fat_.resize(base + entriesPerSector);
      for (size_t i = 0; i < entriesPerSector; ++i) {
        const uint32_t value = biff::Get32(sector.data() + 4 * i);
        fat_[base + i] = value;
        detector.Check(base + i, value, fatBad_);
      }
    }
  };
  appendFrom(header + 76, 109);

  // The DIFAT chain: each of its sectors holds FAT sector numbers and, in its last slot, the next DIFAT
  // sector.
  uint32_t difat = firstDifatSector_;
  std::vector<bool> visited;
  for (uint32_t n = 0; n < difatSectorCount_ && !ended; ++n) {
    if (difat == kEndOfChain || !IsSector(difat)) throw XlsError(xlserr::kFileInvalid);
    if (difat >= sourceSectors) throw XlsError(xlserr::kFileInvalid);
    if (visited.size() <= difat) visited.resize(static_cast<size_t>(difat) + 1, false);
    if (visited[difat]) throw XlsError(xlserr::kFileInvalid);  // a DIFAT chain that loops
    visited[difat] = true;
    std::vector<unsigned char> block(static_cast<size_t>(sectorSize_));
    ReadHeaderBlock(SectorOffset(difat), block.data(), block.size());
    appendFrom(block.data(), entriesPerSector - 1);
    difat = biff::Get32(block.data() + sectorSize_ - 4);
  }
  if (fatBad_.size() < fat_.size()) fatBad_.resize(fat_.size(), false);
}

uint32_t TOle2File::NextSectorChecked(uint32_t sector) const {
  if (sector >= fat_.size()) IndexOutOfBounds();
  if (fatBad_[sector]) throw XlsError(xlserr::kFileInvalid);
  return fat_[sector];
}

std::vector<uint32_t> TOle2File::WalkChain(uint32_t first, size_t maxCount) const {
  std::vector<uint32_t> chain;
  if (!IsSector(first) || maxCount == 0) return chain;
  maxCount = std::min(maxCount, fat_.size());
  chain.reserve(maxCount);
  std::vector<bool> visited(fat_.size(), false);
  uint32_t sector = first;
  while (IsSector(sector) && chain.size() < maxCount) {
    if (sector >= fat_.size()) IndexOutOfBounds();
    if (visited[sector]) throw XlsError(xlserr::kFileInvalid);  // the chain loops
    visited[sector] = true;
    chain.push_back(sector);
    if (chain.size() == maxCount) break;
    sector = NextSectorChecked(sector);
  }
  return chain;
}

void TOle2File::LoadMiniFat() {
  if (miniFatSectorCount_ == 0) return;
  const size_t entriesPerSector = static_cast<size_t>(sectorSize_ / 4);
  // A mini FAT chain shorter than declared keeps what is there: the workbook stream rarely lives in the mini
  // stream, and a read that needs a missing entry still fails.
  const std::vector<uint32_t> chain = WalkChain(firstMiniFatSector_, miniFatSectorCount_);
  TOleCycleDetector detector(chain.size() * entriesPerSector + 16);
  std::vector<unsigned char> sector(static_cast<size_t>(sectorSize_));
  miniFat_.reserve(chain.size() * entriesPerSector);
  for (uint32_t s : chain) {
    ReadHeaderBlock(SectorOffset(s), sector.data(), sector.size());
    for (size_t i = 0; i < entriesPerSector; ++i) {
      const uint32_t value = biff::Get32(sector.data() + 4 * i);
      detector.Check(miniFat_.size(), value, miniFatBad_);
      miniFat_.push_back(value);
    }
  }
  if (miniFatBad_.size() < miniFat_.size()) miniFatBad_.resize(miniFat_.size(), false);
}

TOle2File::DirEntry TOle2File::ParseDirEntry(const unsigned char* raw) {
  DirEntry entry;
  const unsigned nameBytes = raw[64];
  if (nameBytes >= 2 && nameBytes <= 64) biff::AppendUtf16Le(entry.name, raw, (nameBytes - 2) / 2);
  entry.objectType = raw[66];
  entry.startSector = biff::Get32(raw + 116);
  entry.size = biff::Get32(raw + 120);
  return entry;
}

template <typename Visit>
void TOle2File::ForEachDirEntry(Visit&& visit) {
  const std::vector<uint32_t> chain = WalkChain(firstDirSector_, fat_.size());
  std::vector<unsigned char> sector(static_cast<size_t>(sectorSize_));
  for (uint32_t s : chain) {
    ReadHeaderBlock(SectorOffset(s), sector.data(), sector.size());
    for (size_t off = 0; off + kDirEntrySize <= sector.size(); off += kDirEntrySize) {
      if (visit(ParseDirEntry(sector.data() + off))) return;
    }
  }
}

std::vector<std::string> TOle2File::StreamNames() {
  std::vector<std::string> names;
  ForEachDirEntry([&](const DirEntry& e) {
    if (e.objectType == 2) names.push_back(e.name);
    return false;
  });
  return names;
}

bool TOle2File::SelectStream(std::string_view name, bool tryOnly) {
  selected_.reset();
  extentHint_ = 0;
  position_ = 0;
  bufferedUnit_ = -1;
  bufferedLength_ = 0;
  std::unique_ptr<SelectedStream> found;
  ForEachDirEntry([&](const DirEntry& e) {
    if (!SameNameIgnoringCase(e.name, name)) return false;
    found = std::make_unique<SelectedStream>();
    static_cast<DirEntry&>(*found) = e;
    return true;
  });
  if (!found) {
    if (tryOnly) return false;
    throw XlsError(xlserr::kNotXls);
  }
  BuildUnits(*found);
  selected_ = std::move(found);
  return true;
}

void TOle2File::SelectWholeSource() {
  auto whole = std::make_unique<SelectedStream>();
  whole->objectType = 2;
  whole->size = std::max<int64_t>(0, sourceEnd_ - start_);
  whole->unitShift = 9;
  const int64_t units = (whole->size + 511) >> 9;
  if (units > 0) whole->extents.push_back({0, start_});
  whole->unitCount = units;
  selected_ = std::move(whole);
  extentHint_ = 0;
  position_ = 0;
  bufferedUnit_ = -1;
  bufferedLength_ = 0;
  if (unitBuffer_.size() < kReadBlock) unitBuffer_.resize(kReadBlock);
}

// Works out where each unit of the stream lies in the source. Chains are followed only as far as the stream's
// size needs, and never further than the tables reach, so the lists are bounded by the source's size.
void TOle2File::BuildUnits(SelectedStream& stream) {
  stream.inMiniStream = stream.size < static_cast<int64_t>(miniCutoff_);
  if (!stream.inMiniStream) {
    stream.unitShift = sectorShift_;
    const size_t needed = static_cast<size_t>((stream.size + sectorSize_ - 1) >> sectorShift_);
    for (uint32_t s : WalkChain(stream.startSector, needed)) stream.AppendUnit(SectorOffset(s));
    return;
  }
  stream.unitShift = miniShift_;
  if (!rootUnitsReady_) {
    const size_t rootNeeded = static_cast<size_t>((root_.size + sectorSize_ - 1) >> sectorShift_);
    for (uint32_t s : WalkChain(root_.startSector, rootNeeded)) rootUnitOffsets_.push_back(SectorOffset(s));
    rootUnitsReady_ = true;
  }
  const int64_t miniSize = int64_t{1} << miniShift_;
  const int perSectorShift = sectorShift_ - miniShift_;
  const size_t needed = static_cast<size_t>((stream.size + miniSize - 1) >> miniShift_);
  if (needed == 0 || !IsSector(stream.startSector)) return;
  std::vector<bool> visited(miniFat_.size(), false);
  uint32_t mini = stream.startSector;
  while (static_cast<size_t>(stream.unitCount) < needed) {
    if (mini >= miniFat_.size()) IndexOutOfBounds();
    if (visited[mini]) throw XlsError(xlserr::kFileInvalid);
    visited[mini] = true;
    const size_t holder = mini >> perSectorShift;
    if (holder >= rootUnitOffsets_.size()) throw XlsError(xlserr::kFileInvalid);
    stream.AppendUnit(rootUnitOffsets_[holder] +
                      (static_cast<int64_t>(mini & ((1u << perSectorShift) - 1)) << miniShift_));
    if (static_cast<size_t>(stream.unitCount) == needed) break;
    if (miniFatBad_[mini]) throw XlsError(xlserr::kFileInvalid);
    mini = miniFat_[mini];
    if (!IsSector(mini)) break;
  }
}

// Fills the buffer with the unit and the units after it that lie next to it in the source.
void TOle2File::LoadUnit(size_t unit) {
  const SelectedStream& s = *selected_;
  // A chain that ends before the stream's size is covered.
  if (static_cast<int64_t>(unit) >= s.unitCount) throw XlsError(xlserr::kFileInvalid);
  const int64_t wanted = static_cast<int64_t>(unit);
  const size_t extentCount = s.extents.size();  // not 0: the unit is there
  const auto holds = [&](size_t i) {
    return i < extentCount && s.extents[i].firstUnit <= wanted &&
           (i + 1 == extentCount || wanted < s.extents[i + 1].firstUnit);
  };
  size_t e = extentHint_;
  if (!holds(e)) {
    if (holds(e + 1)) {
      ++e;
    } else {
      const auto after = std::upper_bound(s.extents.begin(), s.extents.end(), wanted,
                                          [](int64_t u, const Extent& x) { return u < x.firstUnit; });
      e = static_cast<size_t>(after - s.extents.begin()) - 1;
    }
  }
  extentHint_ = e;
  const Extent& extent = s.extents[e];
  const int64_t extentEnd = e + 1 < s.extents.size() ? s.extents[e + 1].firstUnit : s.unitCount;
  const size_t unitSize = size_t{1} << s.unitShift;
  const size_t maxUnits = std::max<size_t>(1, kReadBlock >> s.unitShift);
  if (unitBuffer_.size() < unitSize) unitBuffer_.resize(unitSize);
  const size_t units = std::min(maxUnits, static_cast<size_t>(extentEnd - wanted));
  const size_t want = units * unitSize;
  const int64_t offset = extent.sourceOffset + ((wanted - extent.firstUnit) << s.unitShift);
  source_.Seek(offset);
  const size_t got = offset < sourceEnd_ ? source_.Read(unitBuffer_.data(), want) : 0;
  // A sector cut off by the end of the source reads as zeros, as its bytes are not there.
  if (got < want) std::memset(unitBuffer_.data() + got, 0, want - got);
  bufferedUnit_ = static_cast<int64_t>(unit);
  bufferedLength_ = want;
}

void TOle2File::Read(void* buffer, size_t count) {
  if (count == 0 || !selected_) return;
  const int64_t size = selected_->size;
  if (position_ + static_cast<int64_t>(count) > size)
    throw XlsError(xlserr::kEndOfOleStream, position_ + static_cast<int64_t>(count) - size);
  auto* out = static_cast<unsigned char*>(buffer);
  const int shift = selected_->unitShift;
  while (count > 0) {
    const int64_t bufferStart = bufferedUnit_ << shift;
    if (bufferedUnit_ < 0 || position_ < bufferStart ||
        position_ >= bufferStart + static_cast<int64_t>(bufferedLength_)) {
      LoadUnit(static_cast<size_t>(position_ >> shift));
      continue;
    }
    const size_t at = static_cast<size_t>(position_ - bufferStart);
    const size_t take = std::min(count, bufferedLength_ - at);
    if (out) {
      std::memcpy(out, unitBuffer_.data() + at, take);
      out += take;
    }
    position_ += static_cast<int64_t>(take);
    count -= take;
  }
}

void TOle2File::SkipTo(int64_t position) {
  if (position < position_) throw XlsError(xlserr::kFileInvalid);
  if (position == position_) return;
  Read(nullptr, static_cast<size_t>(position - position_));
}

void TOle2File::Seek(int64_t position) {
  if (position < 0 || position > StreamSize()) throw XlsError(xlserr::kOleStreamOperation, "");
  position_ = position;
}

}  // namespace tabulix
