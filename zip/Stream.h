// Seekable read-only byte streams. Every reader of the workbook container formats (ZIP archive, XML parts)
// reads through this interface so that any source - a file, a buffer in memory, a decrypted package - can be
// handed in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tabulix {

enum class TSeekOrigin { Begin, Current, End };

class TStream {
 public:
  virtual ~TStream() = default;
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Reads up to count bytes; returns how many were read (0 at the end of the stream).
  virtual size_t Read(void* buffer, size_t count) = 0;
  // Moves the position and returns the new one. Streams refuse targets they cannot reach with an exception.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t Size() = 0;
  virtual int64_t Position() { return Seek(0, TSeekOrigin::Current); }

  // Reads exactly count bytes or fails with "Stream read error".
  void ReadExact(void* buffer, size_t count);
};

// A file opened for reading. Small reads are served from an internal buffer.
class TFileStream final : public TStream {
 public:
  // Fails with std::runtime_error naming the file when it cannot be opened.
  explicit TFileStream(const std::string& fileName);
  ~TFileStream() override;

  size_t Read(void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return size_; }
  int64_t Position() override { return position_; }

 private:
  int fd_ = -1;
  int64_t size_ = 0;
  int64_t position_ = 0;
  // buffer_ holds the file bytes from bufferStart_ to bufferStart_ + bufferFill_.
  std::vector<unsigned char> buffer_;
  int64_t bufferStart_ = 0;
  size_t bufferFill_ = 0;
};

// A stream over bytes in memory: either borrowed (the bytes must outlive the stream) or owned.
class TMemoryStream final : public TStream {
 public:
  TMemoryStream(const void* data, size_t size)
      : data_(static_cast<const unsigned char*>(data)), size_(size) {}
  explicit TMemoryStream(std::vector<unsigned char> bytes)
      : owned_(std::move(bytes)), data_(owned_.data()), size_(owned_.size()) {}
  explicit TMemoryStream(const std::string& bytes)
      : TMemoryStream(std::vector<unsigned char>(bytes.begin(), bytes.end())) {}

  size_t Read(void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(size_); }
  int64_t Position() override { return static_cast<int64_t>(position_); }

 private:
  std::vector<unsigned char> owned_;
  const unsigned char* data_;
  size_t size_;
  size_t position_ = 0;
};

// Wraps a source stream (borrowed) and answers size and position queries from values cached at creation and
// kept up to date after each read and seek, so that the many position queries of the ZIP parser cost nothing.
// Nothing else may move the source while the wrapper is in use.
class TBufferedReadStream final : public TStream {
 public:
  explicit TBufferedReadStream(TStream& source);

  size_t Read(void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return size_; }
  int64_t Position() override { return position_; }

 private:
  TStream& source_;
  int64_t size_;
  int64_t position_;
};

}  // namespace tabulix
