#include "Stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "Exceptions.h"

namespace tabulix {

namespace {
constexpr size_t kFileBufferSize = 64 * 1024;

int64_t SeekTarget(int64_t offset, TSeekOrigin origin, int64_t position, int64_t size) {
  int64_t base = origin == TSeekOrigin::Begin ? 0 : origin == TSeekOrigin::Current ? position : size;
  int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) {
    throw std::runtime_error("Invalid stream position.");
  }
  return target;
}
}  // namespace

void TStream::ReadExact(void* buffer, size_t count) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (count > 0) {
    const size_t got = Read(out, count);
    if (got == 0) throw std::runtime_error("Stream read error");
    out += got;
    count -= got;
  }
}

TFileStream::TFileStream(const std::string& fileName) : fileName_(fileName) {
  fd_ = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0)
    throw std::runtime_error("Cannot open file \"" + QuoteFileText(fileName) + "\": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = errno;
    ::close(fd_);
    fd_ = -1;
    throw std::runtime_error("Cannot open file \"" + QuoteFileText(fileName) + "\": " +
                             (S_ISDIR(st.st_mode) ? "it is a folder"
                              : err               ? std::strerror(err)
                                                  : "not a regular file"));
  }
  size_ = st.st_size;
  buffer_.resize(kFileBufferSize);
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

size_t TFileStream::Read(void* buffer, size_t count) {
  auto* out = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < count && position_ < size_) {
    if (position_ >= bufferStart_ && position_ < bufferStart_ + static_cast<int64_t>(bufferFill_)) {
      const size_t at = static_cast<size_t>(position_ - bufferStart_);
      const size_t n = std::min(count - done, bufferFill_ - at);
      std::memcpy(out + done, buffer_.data() + at, n);
      done += n;
      position_ += static_cast<int64_t>(n);
      continue;
    }
    const size_t want = count - done;
    if (want >= kFileBufferSize) {
      // Large reads go straight to the caller's buffer.
      const ssize_t got = ::pread(fd_, out + done, want, position_);
      if (got < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error(std::string("Stream read error: ") + std::strerror(errno));
      }
      if (got == 0) break;
      done += static_cast<size_t>(got);
      position_ += got;
      continue;
    }
    const ssize_t got = ::pread(fd_, buffer_.data(), kFileBufferSize, position_);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("Stream read error: ") + std::strerror(errno));
    }
    if (got == 0) break;
    bufferStart_ = position_;
    bufferFill_ = static_cast<size_t>(got);
  }
  return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  position_ = SeekTarget(offset, origin, position_, size_);
  return position_;
}

size_t TMemoryStream::Read(void* buffer, size_t count) {
  if (position_ >= size_) return 0;
  const size_t n = std::min(count, size_ - position_);
  std::memcpy(buffer, data_ + position_, n);
  position_ += n;
  return n;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  position_ = static_cast<size_t>(
      SeekTarget(offset, origin, static_cast<int64_t>(position_), static_cast<int64_t>(size_)));
  return static_cast<int64_t>(position_);
}

TBufferedReadStream::TBufferedReadStream(TStream& source)
    : source_(source), size_(source.Size()), position_(source.Position()) {}

size_t TBufferedReadStream::Read(void* buffer, size_t count) {
  const size_t got = source_.Read(buffer, count);
  position_ += static_cast<int64_t>(got);
  return got;
}

int64_t TBufferedReadStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (offset == 0 && origin == TSeekOrigin::Current) return position_;
  position_ = source_.Seek(offset, origin);
  return position_;
}

}  // namespace tabulix
