// Seekable byte streams that the container readers read from. A stream is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tabulix {

class TStream {
 public:
  virtual ~TStream() = default;
  // Reads up to count bytes at the current position and advances; returns how many were read (fewer only at
  // the end).
  virtual size_t Read(void* buffer, size_t count) = 0;
  // Moves to an absolute position; a position beyond the end is allowed (reads there return 0).
  virtual void Seek(int64_t position) = 0;
  virtual int64_t Position() const = 0;
  virtual int64_t Size() const = 0;
  // The file name when the stream reads a file, else empty.
  virtual std::string FileName() const { return {}; }

  int64_t Remaining() const {
    const int64_t left = Size() - Position();
    return left > 0 ? left : 0;
  }
  // Reads exactly count bytes or throws std::runtime_error("Stream read error").
  void ReadExactly(void* buffer, size_t count);
};

// A file opened for reading with sharing allowed. Reads are buffered.
class TFileStream final : public TStream {
 public:
  // Throws std::runtime_error with the system's reason when the file cannot be opened.
  explicit TFileStream(const std::string& fileName);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  size_t Read(void* buffer, size_t count) override;
  void Seek(int64_t position) override;
  int64_t Position() const override { return position_; }
  int64_t Size() const override { return size_; }
  std::string FileName() const override { return fileName_; }

 private:
  std::string fileName_;
  int fd_ = -1;
  int64_t size_ = 0;
  int64_t position_ = 0;
  std::vector<unsigned char> buffer_;
  int64_t bufferStart_ = 0;  // file position of buffer_[0]
  size_t bufferLength_ = 0;
};

// A stream over bytes in memory: either owned, or borrowed (the bytes must outlive the stream).
class TMemoryStream final : public TStream {
 public:
  explicit TMemoryStream(std::vector<unsigned char> owned) : owned_(std::move(owned)), data_(owned_) {}
  explicit TMemoryStream(std::span<const unsigned char> borrowed) : data_(borrowed) {}

  size_t Read(void* buffer, size_t count) override;
  void Seek(int64_t position) override { position_ = position < 0 ? 0 : position; }
  int64_t Position() const override { return position_; }
  int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
  std::span<const unsigned char> Bytes() const { return data_; }

 private:
  std::vector<unsigned char> owned_;
  std::span<const unsigned char> data_;
  int64_t position_ = 0;
};

}  // namespace tabulix
