// Zero-filled memory for big tables that are filled in bulk or probed at random. Blocks of 64 KiB and more
// are mapped on their own, those of 2 MiB and more with a transparent-huge-page hint: page faults and TLB
// misses otherwise dominate filling them.
#pragma once

#include <cstddef>
#include <utility>

namespace tabulix {

class TLargeBlock {
 public:
  TLargeBlock() noexcept = default;
  // Throws std::bad_alloc when the memory cannot be had.
  explicit TLargeBlock(std::size_t bytes);
  ~TLargeBlock();
  TLargeBlock(TLargeBlock&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        bytes_(std::exchange(other.bytes_, 0)),
        mapped_(std::exchange(other.mapped_, 0)) {}
  TLargeBlock& operator=(TLargeBlock&& other) noexcept {
    if (this != &other) {
      Release();
      data_ = std::exchange(other.data_, nullptr);
      bytes_ = std::exchange(other.bytes_, 0);
      mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
  }
  TLargeBlock(const TLargeBlock&) = delete;
  TLargeBlock& operator=(const TLargeBlock&) = delete;

  void* Data() const noexcept { return data_; }
  // Maps the whole pages of the block in one call instead of a page fault per page on first touch, for a
  // block that will be filled anyway. A hint: nothing changes when the system does not support it.
  void Prefault() const noexcept;
  // The same for the whole pages of bytes bytes from start, which lie in a block. Safe while another thread
  // writes to those pages: only missing pages are mapped, and what is written stays.
  static void PrefaultPages(void* start, std::size_t bytes) noexcept;
  std::size_t Size() const noexcept { return bytes_; }

 private:
  void Release() noexcept;

  void* data_ = nullptr;
  std::size_t bytes_ = 0;
  std::size_t mapped_ = 0;  // 0 when the block came from the heap
};

}  // namespace tabulix
