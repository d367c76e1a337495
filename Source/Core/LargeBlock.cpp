#include "LargeBlock.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace tabulix {

namespace {
constexpr std::size_t kHugePage = 2 * 1024 * 1024;
}

TLargeBlock::TLargeBlock(std::size_t bytes) : bytes_(bytes) {
  if (bytes == 0) return;
  if (bytes >= kHugePage) {
    const std::size_t mapped = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* memory = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    ::madvise(memory, mapped, MADV_HUGEPAGE);  // a hint: without huge pages the block works the same
    data_ = memory;
    mapped_ = mapped;
    return;
  }
  data_ = std::calloc(1, bytes);
  if (!data_) throw std::bad_alloc();
}

void TLargeBlock::Prefault() const noexcept {
  PrefaultPages(data_, bytes_);
}

void TLargeBlock::PrefaultPages(void* data, std::size_t bytes) noexcept {
  const std::size_t page = 4096;
  const auto start = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) / page * page;
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}

TLargeBlock::~TLargeBlock() {
  Release();
}

void TLargeBlock::Release() noexcept {
  if (!data_) return;
  if (mapped_)
    ::munmap(data_, mapped_);
  else
    std::free(data_);
  data_ = nullptr;
}

}  // namespace tabulix
