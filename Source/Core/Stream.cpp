#include "Stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tabulix {

namespace {
constexpr size_t kFileBufferSize = 64 * 1024;
}

void TStream::ReadExactly(void* buffer, size_t count) {
  if (Read(buffer, count) != count) throw std::runtime_error("Stream read error");
}

TFileStream::TFileStream(const std::string& fileName) : fileName_(fileName) {
  fd_ = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("Cannot open \"" + fileName + "\": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = errno;
    ::close(fd_);
    fd_ = -1;
    throw std::runtime_error("Cannot open \"" + fileName + "\": " +
                             (err != 0 && !S_ISDIR(st.st_mode) ? std::strerror(err) : "not a regular file"));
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
    const int64_t inBuffer = position_ - bufferStart_;
    if (inBuffer >= 0 && static_cast<size_t>(inBuffer) < bufferLength_) {
      const size_t take = std::min(count - done, bufferLength_ - static_cast<size_t>(inBuffer));
      std::memcpy(out + done, buffer_.data() + inBuffer, take);
      done += take;
      position_ += static_cast<int64_t>(take);
      continue;
    }
    if (count - done >= kFileBufferSize) {  // large reads bypass the buffer
      const ssize_t got = ::pread(fd_, out + done, count - done, position_);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<size_t>(got);
      position_ += got;
      continue;
    }
    const ssize_t got = ::pread(fd_, buffer_.data(), kFileBufferSize, position_);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bufferStart_ = position_;
    bufferLength_ = static_cast<size_t>(got);
  }
  return done;
}

void TFileStream::Seek(int64_t position) {
  position_ = position < 0 ? 0 : position;
}

size_t TMemoryStream::Read(void* buffer, size_t count) {
  if (position_ >= static_cast<int64_t>(data_.size())) return 0;
  const size_t take = std::min(count, data_.size() - static_cast<size_t>(position_));
  if (take) std::memcpy(buffer, data_.data() + position_, take);
  position_ += static_cast<int64_t>(take);
  return take;
}

}  // namespace tabulix
