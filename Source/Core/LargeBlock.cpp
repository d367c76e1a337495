#include "LargeBlock.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace tabulix {

namespace {
constexpr std::size_t kHugePage = 2 * 1024 * 1024;
constexpr std::size_t kPage = 4096;
// From this size on a block is mapped on its own: its pages come from the system already zeroed, where heap
// memory handed back and taken again would be cleared by hand, a page fault for every page.
constexpr std::size_t kOwnMapping = 64 * 1024;
}  // namespace

TLargeBlock::TLargeBlock(std::size_t bytes) : bytes_(bytes) {
  if (bytes == 0) return;
  if (bytes >= kOwnMapping) {
    const bool huge = bytes >= kHugePage;
    const std::size_t unit = huge ? kHugePage : kPage;
    const std::size_t mapped = (bytes + unit - 1) / unit * unit;
    void* memory = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    if (huge)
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
  const auto start = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) / kPage * kPage;
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) / kPage * kPage;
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
