// Seekable read-only byte streams. Every container reader (compound document, ZIP archive, XML parts) reads
// through this interface, so any source - a file, bytes in memory, a decrypted package - can be handed in.
// A stream is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tabulix {

enum class TSeekOrigin { Begin, Current, End };

class TStream {
 public:
  TStream() = default;
  virtual ~TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Reads up to count bytes at the current position and advances; returns how many were read (0 at the end).
  virtual size_t Read(void* buffer, size_t count) = 0;
  // Moves the position and returns the new one. A target before the start fails with std::runtime_error; a
  // target beyond the end is allowed (reads there return 0).
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t Size() = 0;
  virtual int64_t Position() { return Seek(0, TSeekOrigin::Current); }
  // The file name when the stream reads a file, else empty.
  virtual std::string FileName() const { return {}; }
  // Whether the stream may be read on another thread than the one that made it, while that thread goes on
  // using other streams: true only for streams that share no state (such as an archive's position) with any.
  virtual bool ReadableOnAnotherThread() const { return false; }

  void Seek(int64_t position) { Seek(position, TSeekOrigin::Begin); }
  int64_t Remaining() {
    const int64_t left = Size() - Position();
    return left > 0 ? left : 0;
  }
  // Reads exactly count bytes or fails with std::runtime_error("Stream read error").
  void ReadExact(void* buffer, size_t count);
  void ReadExactly(void* buffer, size_t count) { ReadExact(buffer, count); }
};

// A file opened for reading with sharing allowed. Small reads are served from an internal buffer.
class TFileStream final : public TStream {
 public:
  // Fails with std::runtime_error naming the file when it cannot be opened or is not a regular file.
  explicit TFileStream(const std::string& fileName);
  ~TFileStream() override;

  using TStream::Seek;
  size_t Read(void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return size_; }
  int64_t Position() override { return position_; }
  std::string FileName() const override { return fileName_; }

 private:
  std::string fileName_;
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
  explicit TMemoryStream(std::span<const unsigned char> borrowed)
      : TMemoryStream(borrowed.data(), borrowed.size()) {}
  explicit TMemoryStream(std::vector<unsigned char> bytes)
      : owned_(std::move(bytes)), data_(owned_.data()), size_(owned_.size()) {}
  explicit TMemoryStream(const std::string& bytes)
      : TMemoryStream(std::vector<unsigned char>(bytes.begin(), bytes.end())) {}

  using TStream::Seek;
  size_t Read(void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(size_); }
  int64_t Position() override { return static_cast<int64_t>(position_); }
  std::span<const unsigned char> Bytes() const { return {data_, size_}; }

 private:
  std::vector<unsigned char> owned_;
  const unsigned char* data_;
  size_t size_;
  size_t position_ = 0;
};

// Wraps a source stream (borrowed) and answers size and position queries from values cached at creation and
// kept up to date after each read and seek, so that frequent position queries cost nothing.
// Nothing else may move the source while the wrapper is in use.
class TBufferedReadStream final : public TStream {
 public:
  explicit TBufferedReadStream(TStream& source);

  using TStream::Seek;
  size_t Read(void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return size_; }
  int64_t Position() override { return position_; }
  std::string FileName() const override { return source_.FileName(); }

 private:
  TStream& source_;
  int64_t size_;
  int64_t position_;
};

}  // namespace tabulix
