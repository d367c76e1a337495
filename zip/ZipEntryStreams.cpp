#include "ZipEntryStreams.h"

#include <isa-l/crc.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "Exceptions.h"

namespace tabulix {

std::string QuotedName(std::string_view name) {
  return QuoteFileText(ShortPrefix(name, 100));
}

void ThrowCrcMismatch(const TEntryCheck& check) {
  throw std::runtime_error("The zip entry \"" + QuotedName(check.Name) +
                           "\" is damaged: its CRC-32 does not match its data.");
}

namespace {
constexpr size_t kInflateInputChunk = 64 * 1024;

[[noreturn]] void InvalidZip() {
  throw std::runtime_error("Invalid zip file.");
}

[[noreturn]] void BeyondTheEnd() {
  throw std::runtime_error("Trying to read after the end of the stream.");
}

// Where a seek lands in an entry of size bytes; outside 0 .. size it fails.
int64_t SeekTarget(int64_t offset, TSeekOrigin origin, int64_t position, int64_t size) {
  const int64_t base = origin == TSeekOrigin::Begin ? 0 : origin == TSeekOrigin::Current ? position : size;
  int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target) || target < 0 || target > size) BeyondTheEnd();
  return target;
}

// Inflated entries move forward by inflating and dropping the bytes in between.
void SkipForward(TStream& stream, int64_t target) {
  unsigned char scratch[4096];
  for (int64_t at = stream.Position(); at < target; at = stream.Position()) {
    if (stream.Read(scratch, static_cast<size_t>(std::min<int64_t>(target - at, sizeof scratch))) == 0)
      BeyondTheEnd();
  }
}
}  // namespace

size_t TStoredStream::Read(void* buffer, size_t count) {
  if (offset_ >= size_ || count == 0) return 0;
  const int64_t want = std::min<int64_t>(static_cast<int64_t>(count), size_ - offset_);
  if (archive_.Position() != start_ + offset_) archive_.Seek(start_ + offset_, TSeekOrigin::Begin);
  const size_t got = archive_.Read(buffer, static_cast<size_t>(want));
  if (offset_ == crcEnd_ && got > 0) {
    crc_ = crc32_gzip_refl(crc_, static_cast<const unsigned char*>(buffer), got);
    crcEnd_ += static_cast<int64_t>(got);
    if (crcEnd_ == size_ && crc_ != check_.Crc32) ThrowCrcMismatch(check_);
  }
  offset_ += static_cast<int64_t>(got);
  return got;
}

int64_t TStoredStream::Seek(int64_t offset, TSeekOrigin origin) {
  offset_ = SeekTarget(offset, origin, offset_, size_);
  archive_.Seek(start_ + offset_, TSeekOrigin::Begin);
  return offset_;
}

TXDecompressStream::TXDecompressStream(TStream& archive, int64_t dataStart, int64_t compressedSize,
                                       int64_t uncompressedSize, TEntryCheck check)
    : archive_(archive),
      dataStart_(dataStart),
      compressedSize_(compressedSize),
      uncompressedSize_(uncompressedSize),
      check_(std::move(check)),
      input_(new unsigned char[kInflateInputChunk]) {}

TXDecompressStream::~TXDecompressStream() = default;

void TXDecompressStream::Restart() {
  inflater_.Reset();
  compressedRead_ = 0;
  produced_ = 0;
  streamEnded_ = false;
}

// Inflates count bytes into out, fewer only at the end of the deflate stream.
size_t TXDecompressStream::Inflate(unsigned char* out, size_t count) {
  size_t done = 0;
  while (done < count && !streamEnded_) {
    if (inflater_.InputLeft() == 0) {
      const int64_t left = compressedSize_ - compressedRead_;
      if (left > 0) {
        const int64_t at = dataStart_ + compressedRead_;
        if (archive_.Position() != at) archive_.Seek(at, TSeekOrigin::Begin);
        const size_t got =
            archive_.Read(input_.get(), static_cast<size_t>(std::min<int64_t>(left, kInflateInputChunk)));
        compressedRead_ += static_cast<int64_t>(got);
        inflater_.SetInput(input_.get(), got);
      }
    }
    size_t produced = 0;
    switch (inflater_.Inflate(out + done, std::min<size_t>(count - done, 1u << 30), produced)) {
      case TRawInflater::TResult::Progress:
        break;
      case TRawInflater::TResult::Ended:
        streamEnded_ = true;
        // The inflater sums everything it produced since the entry's start, whatever was dropped by seeks.
        if (inflater_.Crc32() != check_.Crc32) ThrowCrcMismatch(check_);
        break;
      case TRawInflater::TResult::Stalled:  // the compressed data ended before the deflate stream did
      case TRawInflater::TResult::Corrupt:
        InvalidZip();
    }
    done += produced;
  }
  return done;
}

size_t TXDecompressStream::Read(void* buffer, size_t count) {
  if (count == 0) return 0;
  const int64_t left = uncompressedSize_ - produced_;
  if (left <= 0) {
    if (!streamEnded_) {
      // Declared size reached: the deflate stream must end here, else the entry lies about its size.
      unsigned char probe;
      if (Inflate(&probe, 1) != 0) InvalidZip();
    }
    return 0;
  }
  const size_t got = Inflate(static_cast<unsigned char*>(buffer),
                             static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(count))));
  produced_ += static_cast<int64_t>(got);
  return got;
}

int64_t TXDecompressStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t target = SeekTarget(offset, origin, produced_, uncompressedSize_);
  if (target < produced_) Restart();
  SkipForward(*this, target);
  return produced_;
}

namespace {
constexpr size_t kReadAheadBlock = 1 << 20;
constexpr size_t kReadAheadDepth = 4;
}  // namespace

TReadAheadInflateStream::TReadAheadInflateStream(std::unique_ptr<TStream> source, int64_t dataStart,
                                                 int64_t compressedSize, int64_t uncompressedSize,
                                                 TEntryCheck check)
    : source_(std::move(source)),
      inflater_(*source_, dataStart, compressedSize, uncompressedSize, std::move(check)),
      uncompressedSize_(uncompressedSize) {}

TReadAheadInflateStream::~TReadAheadInflateStream() {
  Stop();
}

void TReadAheadInflateStream::Work() {
  for (;;) {
    std::unique_ptr<unsigned char[]> buffer;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || ready_.size() < kReadAheadDepth; });
      if (stopping_) return;
      if (!spare_.empty()) {
        buffer = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    size_t filled = 0;
    std::exception_ptr failure;
    try {
      if (!buffer) buffer.reset(new unsigned char[kReadAheadBlock]);
      while (filled < kReadAheadBlock) {
        const size_t got = inflater_.Read(buffer.get() + filled, kReadAheadBlock - filled);
        if (got == 0) break;
        filled += got;
      }
    } catch (...) {
      failure = std::current_exception();
    }
    {
      // The data inflated before a failure is handed on first, as reading without the thread would.
      std::lock_guard lock(mutex_);
      if (filled > 0) ready_.push_back(TBlock{std::move(buffer), filled});
      if (failure) failure_ = failure;
      if (failure || filled < kReadAheadBlock) finished_ = true;
    }
    changed_.notify_all();
    std::lock_guard lock(mutex_);
    if (finished_) return;
  }
}

void TReadAheadInflateStream::Stop() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

// Moves to the next inflated block; false at the end of the data. Rethrows the worker's failure.
bool TReadAheadInflateStream::NextBlock() {
  if (!worker_.joinable() && !finished_) worker_ = std::thread([this] { Work(); });
  std::unique_lock lock(mutex_);
  if (current_.Data) spare_.push_back(std::move(current_.Data));
  current_ = TBlock();
  currentOffset_ = 0;
  changed_.notify_all();
  changed_.wait(lock, [this] { return !ready_.empty() || finished_; });
  if (ready_.empty()) {
    if (failure_) std::rethrow_exception(failure_);
    return false;
  }
  current_ = std::move(ready_.front());
  ready_.pop_front();
  changed_.notify_all();
  return true;
}

size_t TReadAheadInflateStream::Read(void* buffer, size_t count) {
  auto* out = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < count) {
    if (currentOffset_ == current_.Size) {
      bool more = false;
      try {
        more = NextBlock();
      } catch (...) {
        if (done == 0) throw;  // else the bytes before the failure go out first; the next read fails
      }
      if (!more) break;
    }
    const size_t take = std::min(count - done, current_.Size - currentOffset_);
    std::memcpy(out + done, current_.Data.get() + currentOffset_, take);
    currentOffset_ += take;
    done += take;
  }
  position_ += static_cast<int64_t>(done);
  return done;
}

int64_t TReadAheadInflateStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t target = SeekTarget(offset, origin, position_, uncompressedSize_);
  if (target < position_) {
    // Back to the start: the worker stops, the inflater starts over, and a new worker starts on the next
    // read.
    Stop();
    worker_ = std::thread();
    ready_.clear();
    spare_.clear();
    current_ = TBlock();
    currentOffset_ = 0;
    failure_ = nullptr;
    finished_ = false;
    stopping_ = false;
    inflater_.Seek(0, TSeekOrigin::Begin);
    position_ = 0;
  }
  SkipForward(*this, target);
  return position_;
}

}  // namespace tabulix
