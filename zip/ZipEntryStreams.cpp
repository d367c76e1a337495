#include "ZipEntryStreams.h"

#include <algorithm>
#include <stdexcept>

namespace tabulix {

namespace {
constexpr size_t kInflateInputChunk = 64 * 1024;

[[noreturn]] void InvalidZip() {
  throw std::runtime_error("Invalid zip file.");
}
}  // namespace

size_t TStoredStream::Read(void* buffer, size_t count) {
  if (offset_ >= size_ || count == 0) return 0;
  const int64_t want = std::min<int64_t>(static_cast<int64_t>(count), size_ - offset_);
  if (archive_.Position() != start_ + offset_) archive_.Seek(start_ + offset_, TSeekOrigin::Begin);
  const size_t got = archive_.Read(buffer, static_cast<size_t>(want));
  offset_ += static_cast<int64_t>(got);
  return got;
}

int64_t TStoredStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t base = origin == TSeekOrigin::Begin ? 0 : origin == TSeekOrigin::Current ? offset_ : size_;
  int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target) || target < 0 || target > size_) {
    throw std::runtime_error("Trying to read after the end of the stream.");
  }
  offset_ = target;
  archive_.Seek(start_ + offset_, TSeekOrigin::Begin);
  return offset_;
}

TXDecompressStream::TXDecompressStream(TStream& archive, int64_t dataStart, int64_t compressedSize,
                                       int64_t uncompressedSize)
    : archive_(archive),
      dataStart_(dataStart),
      compressedSize_(compressedSize),
      uncompressedSize_(uncompressedSize),
      input_(new unsigned char[kInflateInputChunk]) {
  if (inflateInit2(&zs_, -15) != Z_OK) throw std::runtime_error("Cannot initialise the inflater.");
}

TXDecompressStream::~TXDecompressStream() {
  inflateEnd(&zs_);
}

void TXDecompressStream::Restart() {
  inflateReset(&zs_);
  zs_.next_in = nullptr;
  zs_.avail_in = 0;
  compressedRead_ = 0;
  produced_ = 0;
  streamEnded_ = false;
}

// Inflates count bytes into out, fewer only at the end of the deflate stream.
size_t TXDecompressStream::Inflate(unsigned char* out, size_t count) {
  zs_.next_out = out;
  zs_.avail_out = static_cast<uInt>(std::min<size_t>(count, 1u << 30));
  const uInt asked = zs_.avail_out;
  while (zs_.avail_out > 0 && !streamEnded_) {
    if (zs_.avail_in == 0) {
      const int64_t left = compressedSize_ - compressedRead_;
      if (left > 0) {
        const int64_t at = dataStart_ + compressedRead_;
        if (archive_.Position() != at) archive_.Seek(at, TSeekOrigin::Begin);
        const size_t got =
            archive_.Read(input_.get(), static_cast<size_t>(std::min<int64_t>(left, kInflateInputChunk)));
        compressedRead_ += static_cast<int64_t>(got);
        zs_.next_in = input_.get();
        zs_.avail_in = static_cast<uInt>(got);
      }
    }
    const int rc = inflate(&zs_, Z_NO_FLUSH);
    // Z_BUF_ERROR means no progress was possible: the compressed data ended before the deflate stream did.
    if (rc == Z_STREAM_END) {
      streamEnded_ = true;
    } else if (rc != Z_OK) {
      InvalidZip();
    }
  }
  return asked - zs_.avail_out;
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
  const int64_t base = origin == TSeekOrigin::Begin     ? 0
                       : origin == TSeekOrigin::Current ? produced_
                                                        : uncompressedSize_;
  int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target) || target < 0 || target > uncompressedSize_) {
    throw std::runtime_error("Trying to read after the end of the stream.");
  }
  if (target == produced_) return produced_;
  if (target < produced_) Restart();
  unsigned char scratch[4096];
  while (produced_ < target) {
    const size_t got =
        Read(scratch, static_cast<size_t>(std::min<int64_t>(target - produced_, sizeof scratch)));
    if (got == 0) throw std::runtime_error("Trying to read after the end of the stream.");
  }
  return produced_;
}

}  // namespace tabulix
