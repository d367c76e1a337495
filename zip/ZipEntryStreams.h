// Streams over the data of one ZIP entry. Both borrow the archive stream and may share it with other entry
// streams: each one moves the archive to its own position before it reads.
//
// Each stream checks the CRC-32 of the data it hands out once it has been read to its end in one pass from
// the start (the usual way): a mismatch fails with "The zip entry "NAME" is damaged: its CRC-32 does not
// match its data.". Data read out of order is not checked.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "RawInflater.h"
#include "Stream.h"

namespace tabulix {

// What an entry's data must match once read whole.
struct TEntryCheck {
  std::string Name;  // for the message
  uint32_t Crc32 = 0;
};

// An entry name for a message: quoted, at most 100 bytes of it, so that two fit one line.
std::string QuotedName(std::string_view name);

// Fails with the damaged-entry message above.
[[noreturn]] void ThrowCrcMismatch(const TEntryCheck& check);

// A window of a stored entry: size bytes from start of the archive stream.
class TStoredStream final : public TStream {
 public:
  TStoredStream(TStream& archive, int64_t start, int64_t size, TEntryCheck check)
      : archive_(archive), start_(start), size_(size), check_(std::move(check)) {}

  size_t Read(void* buffer, size_t count) override;
  // A target outside 0 .. Size() fails with "Trying to read after the end of the stream.".
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return size_; }
  int64_t Position() override { return offset_; }

 private:
  TStream& archive_;
  int64_t start_;
  int64_t offset_ = 0;
  int64_t size_;
  TEntryCheck check_;
  uint32_t crc_ = 0;  // of bytes 0 .. crcEnd_ - 1
  int64_t crcEnd_ = 0;
};

// A deflated entry, inflated (raw deflate, no zlib or gzip header) as it is read. Size() is the uncompressed
// size the central directory declares. The entry never yields more than that size: deflate data that would
// inflate beyond it, corrupt deflate data and compressed data cut short fail with "Invalid zip file.".
// Compressed input is read in chunks, never beyond the entry's compressed size.
class TXDecompressStream final : public TStream {
 public:
  TXDecompressStream(TStream& archive, int64_t dataStart, int64_t compressedSize, int64_t uncompressedSize,
                     TEntryCheck check);
  ~TXDecompressStream() override;

  size_t Read(void* buffer, size_t count) override;
  // Forward seeks inflate and drop the bytes in between; backward seeks start again from the entry's start.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return uncompressedSize_; }
  int64_t Position() override { return produced_; }

 private:
  size_t Inflate(unsigned char* out, size_t count);
  void Restart();

  TStream& archive_;
  int64_t dataStart_;
  int64_t compressedSize_;
  int64_t uncompressedSize_;
  int64_t compressedRead_ = 0;
  int64_t produced_ = 0;
  bool streamEnded_ = false;
  TEntryCheck check_;
  TRawInflater inflater_;
  std::unique_ptr<unsigned char[]> input_;
};

// A large deflated entry, inflated on a second thread a few blocks ahead of the reader, so that inflating
// and reading the data overlap. The thread never touches the archive stream, which other entry streams may
// move meanwhile: it reads a source of its own, either a second handle on the archive's file or a copy of
// the compressed bytes. Sizes, seeks and failures are those of TXDecompressStream; a failure reaches the
// reader when it gets to the data that failed.
class TReadAheadInflateStream final : public TStream {
 public:
  // source holds the compressed data from dataStart on; the stream owns it.
  TReadAheadInflateStream(std::unique_ptr<TStream> source, int64_t dataStart, int64_t compressedSize,
                          int64_t uncompressedSize, TEntryCheck check);
  ~TReadAheadInflateStream() override;

  size_t Read(void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return uncompressedSize_; }
  int64_t Position() override { return position_; }
  bool ReadableOnAnotherThread() const override { return true; }

 private:
  struct TBlock {
    std::unique_ptr<unsigned char[]> Data;
    size_t Size = 0;
  };
  void Work();
  void Stop();
  bool NextBlock();

  std::unique_ptr<TStream> source_;
  TXDecompressStream inflater_;  // used by the worker alone while it runs
  int64_t uncompressedSize_;
  int64_t position_ = 0;
  TBlock current_;
  size_t currentOffset_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<TBlock> ready_;
  std::vector<std::unique_ptr<unsigned char[]>> spare_;
  std::exception_ptr failure_;
  bool finished_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace tabulix
