// Reader of compound documents (the container of binary workbooks): a small file system of fixed-size sectors
// chained through an allocation table, with a directory of named streams. One named stream at a time is
// exposed as a sequential byte source.
//
// Every sector number, chain and size read from the file is checked before use: chains that loop, leave the
// table or end before the stream's size is covered fail with error 4; reading past a stream's size fails with
// error 13. Memory use is bounded by the bytes of the source, whatever the header declares.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Stream.h"

namespace tabulix {

class TOle2File {
 public:
  // Reads the header and the allocation tables at the source's current position (the container may start
  // anywhere). With tryOnly, a source that is not a compound document sets NotCompoundDocument and puts the
  // source position back; without it, that fails with message 7's text (no code). The source must outlive
  // the reader.
  TOle2File(TStream& source, bool tryOnly);
  ~TOle2File();
  TOle2File(const TOle2File&) = delete;
  TOle2File& operator=(const TOle2File&) = delete;

  bool NotCompoundDocument() const { return notCompound_; }

  // Finds a directory entry by name (case ignored) and selects it with position 0. When none matches: false
  // with tryOnly, else error 7.
  bool SelectStream(std::string_view name, bool tryOnly);
  // For a source that is not a compound document: selects the source itself, from where the reader was made
  // to its end, as the stream (bare worksheet streams of the oldest versions).
  void SelectWholeSource();
  // Copies exactly count bytes from the position and advances; a null buffer skips them. Error 13 past the
  // selected stream's size.
  void Read(void* buffer, size_t count);
  // The next count bytes without a copy, when they lie in one block read from the source (nullptr
  // otherwise, and nothing moves); advances past them. The bytes stay valid until the next Read, Borrow,
  // SkipTo or Seek.
  const unsigned char* Borrow(size_t count) {
    if (!selected_ || position_ + static_cast<int64_t>(count) > selected_->size) return nullptr;
    const int64_t bufferStart = bufferedUnit_ << selected_->unitShift;
    if (bufferedUnit_ < 0 || position_ < bufferStart ||
        position_ >= bufferStart + static_cast<int64_t>(bufferedLength_)) {
      LoadUnit(static_cast<size_t>(position_ >> selected_->unitShift));
      return Borrow(count);
    }
    const size_t at = static_cast<size_t>(position_ - bufferStart);
    if (count > bufferedLength_ - at) return nullptr;
    position_ += static_cast<int64_t>(count);
    return unitBuffer_.data() + at;
  }
  // Moves forward to an absolute position; error 4 for a position before the current one.
  void SkipTo(int64_t position);
  // Sets the position; error 12 when negative or beyond StreamSize.
  void Seek(int64_t position);
  int64_t Position() const { return position_; }
  int64_t StreamSize() const { return selected_ ? selected_->objectType == 2 ? selected_->size : 0 : 0; }
  // True when fewer than n + 1 bytes remain.
  bool EndReached(int64_t n) const { return position_ + n >= StreamSize(); }

  // Names of all stream entries of the directory, in directory order (for diagnostics and tests).
  std::vector<std::string> StreamNames();

 private:
  struct DirEntry {
    std::string name;  // UTF-8
    uint8_t objectType = 0;
    uint32_t startSector = 0;
    int64_t size = 0;
  };
  // Units of a stream that lie next to each other in the source, from the stream's unit firstUnit on.
  struct Extent {
    int64_t firstUnit = 0;
    int64_t sourceOffset = 0;
  };
  struct SelectedStream : DirEntry {
    bool inMiniStream = false;
    int unitShift = 0;  // log2 of the unit (sector or mini sector) size
    // Where the units lie, in stream order: a stream written in one piece is one extent, however long.
    std::vector<Extent> extents;
    int64_t unitCount = 0;
    void AppendUnit(int64_t sourceOffset) {
      if (extents.empty() ||
          sourceOffset != extents.back().sourceOffset + ((unitCount - extents.back().firstUnit) << unitShift))
        extents.push_back({unitCount, sourceOffset});
      ++unitCount;
    }
  };

  void ReadHeaderBlock(int64_t offset, void* buffer, size_t count);
  void LoadFat(const unsigned char* header);
  void LoadMiniFat();
  uint32_t NextSectorChecked(uint32_t sector) const;
  int64_t SectorOffset(uint32_t sector) const {
    return start_ + (static_cast<int64_t>(sector) + 1) * sectorSize_;
  }
  // Sectors of a chain in the main table, at most maxCount of them; loops and bad sectors fail with error 4.
  std::vector<uint32_t> WalkChain(uint32_t first, size_t maxCount) const;
  template <typename Visit>
  void ForEachDirEntry(Visit&& visit);
  static DirEntry ParseDirEntry(const unsigned char* raw);
  void BuildUnits(SelectedStream& stream);
  void LoadUnit(size_t unit);

  TStream& source_;
  int64_t start_ = 0;
  int64_t sourceEnd_ = 0;
  bool notCompound_ = false;

  int sectorShift_ = 9;
  int64_t sectorSize_ = 512;
  int miniShift_ = 6;
  uint32_t miniCutoff_ = 4096;
  uint32_t fatSectorCount_ = 0;
  uint32_t firstDirSector_ = 0;
  uint32_t firstMiniFatSector_ = 0;
  uint32_t miniFatSectorCount_ = 0;
  uint32_t firstDifatSector_ = 0;
  uint32_t difatSectorCount_ = 0;

  std::vector<uint32_t> fat_;
  std::vector<bool> fatBad_;
  std::vector<uint32_t> miniFat_;
  std::vector<bool> miniFatBad_;
  DirEntry root_;
  std::vector<int64_t> rootUnitOffsets_;  // computed on first use of the mini stream
  bool rootUnitsReady_ = false;

  std::unique_ptr<SelectedStream> selected_;
  size_t extentHint_ = 0;  // the extent LoadUnit found last: reads go forward
  int64_t position_ = 0;
  std::vector<unsigned char> unitBuffer_;
  int64_t bufferedUnit_ = -1;
  size_t bufferedLength_ = 0;
};

}  // namespace tabulix
