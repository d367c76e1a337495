#include "ZipReader.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "Exceptions.h"
#include "ZipEntryStreams.h"

namespace tabulix {

namespace {

constexpr int64_t kReadAheadMinimum = 256 * 1024;  // compressed bytes

// A second handle on the file the archive stream reads, or nullptr when it reads no file or the file now
// found under that name differs in size.
std::unique_ptr<TStream> ReopenArchiveFile(TStream& archive) {
  const std::string name = archive.FileName();
  if (name.empty()) return nullptr;
  try {
    auto file = std::make_unique<TFileStream>(name);
    if (file->Size() != archive.Size()) return nullptr;
    return file;
  } catch (const std::runtime_error&) {
    return nullptr;
  }
}
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr uint32_t kZip64EndSignature = 0x06064B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr int64_t kEndRecordSize = 22;
constexpr int kSearchBlock = 1024;
constexpr int64_t kMaxComment = 65535;

uint16_t U16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t U32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t U64(const unsigned char* p) {
  return U32(p) | (static_cast<uint64_t>(U32(p + 4)) << 32);
}

// Signals a structural fault that makes the archive "not a ZIP archive" (TryOpenArchive yields false).
struct TNotAZip {};

// UTF-8 of each code page 437 byte, built once. Without an IBM437 converter bytes above 0x7F become "?".
class TCodePage437 {
 public:
  TCodePage437() {
    for (int b = 0; b < 128; ++b) table_[b] = std::string(1, static_cast<char>(b));
    iconv_t cd = iconv_open("UTF-8", "IBM437");
    for (int b = 128; b < 256; ++b) {
      table_[b].assign(1, '?');
      if (cd == reinterpret_cast<iconv_t>(-1)) continue;
      char in = static_cast<char>(b);
      char out[8];
      char* inp = &in;
      char* outp = out;
      size_t inLeft = 1, outLeft = sizeof out;
      if (iconv(cd, &inp, &inLeft, &outp, &outLeft) != static_cast<size_t>(-1)) {
        table_[b].assign(out, static_cast<size_t>(outp - out));
      }
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
  std::string Decode(const unsigned char* p, size_t n) const {
    std::string s;
    s.reserve(n);
    for (size_t i = 0; i < n; ++i) s += table_[p[i]];
    return s;
  }

 private:
  std::array<std::string, 256> table_;
};

const TCodePage437 kCodePage437;

// Copies UTF-8, replacing each malformed sequence with U+FFFD.
std::string SanitizeUtf8(const unsigned char* p, size_t n) {
  std::string s;
  s.reserve(n);
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      s.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    size_t len = 0;
    uint32_t cp = 0, min = 0;
    if (c >= 0xC2 && c <= 0xDF)
      len = 2, cp = c & 0x1F, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF)
      len = 3, cp = c & 0x0F, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4)
      len = 4, cp = c & 0x07, min = 0x10000;
    size_t k = 1;
    if (len != 0) {
      for (; k < len && i + k < n && (p[i + k] & 0xC0) == 0x80; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (len == 0 || k != len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      s += "\xEF\xBF\xBD";
      i += std::max<size_t>(1, len == 0 ? 1 : k);
      continue;
    }
    s.append(reinterpret_cast<const char*>(p + i), len);
    i += len;
  }
  return s;
}

void Slashes(std::string& name) {
  std::replace(name.begin(), name.end(), '\\', '/');
}

// Reads a region of the archive front to back through a buffer, never past limit.
class TDirectoryCursor {
 public:
  TDirectoryCursor(TStream& archive, int64_t start, int64_t limit)
      : archive_(archive), pos_(start), limit_(limit) {}

  // Reads exactly n bytes; a read that would pass the limit makes the archive invalid.
  const unsigned char* Take(size_t n) {
    if (static_cast<int64_t>(n) > limit_ - pos_) throw TNotAZip{};
    if (n > fill_ - at_) Load(n);
    const unsigned char* p = buffer_.data() + at_;
    at_ += n;
    pos_ += static_cast<int64_t>(n);
    return p;
  }
  void Skip(size_t n) {
    if (static_cast<int64_t>(n) > limit_ - pos_) throw TNotAZip{};
    const size_t inBuffer = std::min(n, fill_ - at_);
    at_ += inBuffer;
    if (n > inBuffer) at_ = fill_ = 0;  // the rest is beyond the buffer: reload at the new position
    pos_ += static_cast<int64_t>(n);
  }

 private:
  void Load(size_t need) {
    // Keep the unread tail and append what follows in the archive.
    if (fill_ > at_) std::memmove(buffer_.data(), buffer_.data() + at_, fill_ - at_);
    fill_ -= at_;
    at_ = 0;
    const size_t capacity = std::max<size_t>(64 * 1024, need);
    if (buffer_.size() < capacity) buffer_.resize(capacity);
    const int64_t from = pos_ + static_cast<int64_t>(fill_);
    const size_t want =
        static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(capacity - fill_), limit_ - from));
    if (archive_.Position() != from) archive_.Seek(from, TSeekOrigin::Begin);
    archive_.ReadExact(buffer_.data() + fill_, want);
    fill_ += want;
  }

  TStream& archive_;
  int64_t pos_;
  int64_t limit_;
  std::vector<unsigned char> buffer_;
  size_t at_ = 0, fill_ = 0;
};

int64_t DaysFromCivil(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

double DosDateTimeToDays(uint16_t date, uint16_t time) {
  const int year = std::clamp(1980 + (date >> 9), 1980, 9999);
  const int month = std::clamp((date >> 5) & 0x0F, 1, 12);
  const int day = std::clamp(date & 0x1F, 1, 31);
  const int hour = std::clamp(time >> 11, 0, 23);
  const int minute = std::clamp((time >> 5) & 0x3F, 0, 59);
  const int second = std::clamp((time & 0x1F) * 2, 0, 59);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int monthDays = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day > monthDays) throw std::runtime_error("Invalid date in the zip file.");
  const int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
                       DaysFromCivil(1899, 12, 30);
  return static_cast<double>(days) + (hour * 3600 + minute * 60 + second) / 86400.0;
}

std::string TZipFileList::Key(std::string_view name) const {
  std::string key(name);
  if (caseInsensitive_) {
    for (char& c : key) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
  }
  return key;
}

void TZipFileList::Add(TZipFileInfo entry) {
  std::string key = Key(entry.EntryName);
  entries_.push_back(std::move(entry));
  index_[std::move(key)] = entries_.size() - 1;
}

void TZipFileList::Clear() {
  entries_.clear();
  index_.clear();
}

bool TZipFileList::Contains(std::string_view name) const {
  return index_.count(Key(name)) != 0;
}

const TZipFileInfo& TZipFileList::FindEntry(std::string_view name) const {
  const auto it = index_.find(Key(name));
  if (it == index_.end()) throw std::runtime_error("The zip file has no entry \"" + QuotedName(name) + "\".");
  return entries_[it->second];
}

void TZipFileList::CheckLayout(int64_t directoryStart) {
  constexpr int64_t kLocalHeaderSize = 30;
  std::vector<size_t> order(entries_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) {
    return entries_[a].LocalHeaderOffset < entries_[b].LocalHeaderOffset;
  });
  for (size_t k = 0; k < order.size(); ++k) {
    TZipFileInfo& entry = entries_[order[k]];
    const int64_t next = k + 1 < order.size() ? entries_[order[k + 1]].LocalHeaderOffset : directoryStart;
    // Offsets and sizes are below 2^63 each (Parse), so the sum cannot overflow.
    const uint64_t leastEnd = static_cast<uint64_t>(entry.LocalHeaderOffset) + kLocalHeaderSize +
                              static_cast<uint64_t>(entry.CompressedSize);
    if (leastEnd > static_cast<uint64_t>(next)) {
      if (k + 1 == order.size())
        throw std::runtime_error("The zip entry \"" + QuotedName(entry.EntryName) +
                                 "\" overlaps the central directory.");
      throw std::runtime_error("The zip entries \"" + QuotedName(entry.EntryName) + "\" and \"" +
                               QuotedName(entries_[order[k + 1]].EntryName) + "\" overlap.");
    }
    entry.NextEntryOffset = next;
  }
}

const TZipFileInfo& TZipFileList::Items(int index) const {
  if (index < 0 || index >= Count()) throw std::out_of_range("Index out of bounds");
  return entries_[static_cast<size_t>(index)];
}

TZippyReader::TZippyReader(bool caseInsensitiveNames) : entries_(caseInsensitiveNames) {}

TZippyReader::~TZippyReader() {
  Close();
}

void TZippyReader::Close() {
  entries_.Clear();
  archive_ = nullptr;
  ownedArchive_.reset();
}

void TZippyReader::OpenArchive(TStream& archive) {
  if (!TryOpenArchive(archive)) throw std::runtime_error("Invalid zip file.");
}

void TZippyReader::OpenArchive(std::unique_ptr<TStream> archive) {
  if (!TryOpenArchive(std::move(archive))) throw std::runtime_error("Invalid zip file.");
}

bool TZippyReader::TryOpenArchive(TStream& archive) {
  Close();
  archive_ = &archive;
  return Parse();
}

bool TZippyReader::TryOpenArchive(std::unique_ptr<TStream> archive) {
  Close();
  ownedArchive_ = std::move(archive);
  archive_ = ownedArchive_.get();
  return Parse();
}

bool TZippyReader::Parse() {
  try {
    TStream& in = *archive_;
    const int64_t size = in.Size();
    if (size >= (int64_t{1} << 31)) throw std::range_error("Range check error");

    // 1. The end record, searched backwards in 1 KiB blocks that overlap by 21 bytes.
    int64_t endAt = -1;
    unsigned char block[kSearchBlock];
    int64_t blockEnd = size;
    while (endAt < 0) {
      const int64_t blockStart = std::max<int64_t>(0, blockEnd - kSearchBlock);
      if (blockEnd - blockStart < kEndRecordSize) break;
      if (size - kEndRecordSize - (blockEnd - kEndRecordSize) > kMaxComment) break;
      in.Seek(blockStart, TSeekOrigin::Begin);
      in.ReadExact(block, static_cast<size_t>(blockEnd - blockStart));
      for (int64_t at = blockEnd - kEndRecordSize; at >= blockStart; --at) {
        const int64_t commentLength = size - kEndRecordSize - at;
        if (commentLength > kMaxComment) break;
        const unsigned char* p = block + (at - blockStart);
        if (U32(p) == kEndSignature && U16(p + 20) == commentLength) {
          endAt = at;
          break;
        }
      }
      blockEnd = blockStart + kEndRecordSize - 1;
    }
    if (endAt < 0) throw TNotAZip{};

    unsigned char end[kEndRecordSize];
    in.Seek(endAt, TSeekOrigin::Begin);
    in.ReadExact(end, sizeof end);
    const uint16_t count16 = U16(end + 10);
    const uint32_t offset32 = U32(end + 16);
    uint64_t count = count16;
    uint64_t directory = offset32;

    // 2. ZIP64 end records.
    if (offset32 == 0xFFFFFFFFu || count16 == 0xFFFF) {
      if (endAt < 20) throw TNotAZip{};
      unsigned char locator[20];
      in.Seek(endAt - 20, TSeekOrigin::Begin);
      in.ReadExact(locator, sizeof locator);
      if (U32(locator) != kZip64LocatorSignature) throw TNotAZip{};
      const uint64_t zip64EndAt = U64(locator + 8);
      if (zip64EndAt > static_cast<uint64_t>(size) - 56 || static_cast<uint64_t>(size) < 56) throw TNotAZip{};
      unsigned char zip64End[56];
      in.Seek(static_cast<int64_t>(zip64EndAt), TSeekOrigin::Begin);
      in.ReadExact(zip64End, sizeof zip64End);
      if (U32(zip64End) != kZip64EndSignature) throw TNotAZip{};
      if (count16 == 0xFFFF) count = U64(zip64End + 32);
      if (offset32 == 0xFFFFFFFFu) directory = U64(zip64End + 48);
    }

    // 3. The central directory, which must end before the end record. Every record takes at least 46 bytes,
    // so a count the directory cannot hold is refused before anything is read.
    const int64_t limit = endAt;
    if (directory > static_cast<uint64_t>(limit)) throw TNotAZip{};
    if (count > static_cast<uint64_t>(limit - static_cast<int64_t>(directory)) / 46) throw TNotAZip{};
    entries_.Clear();
    TDirectoryCursor cursor(in, static_cast<int64_t>(directory), limit);
    for (uint64_t n = 0; n < count; ++n) {
      // 4. One central-directory record.
      const unsigned char* head = cursor.Take(6);
      if (U32(head) != kCentralSignature) throw TNotAZip{};
      unsigned char fixed[26];
      std::memcpy(fixed, cursor.Take(26), 26);
      const uint16_t versionNeeded = U16(fixed + 0);
      const uint16_t flags = U16(fixed + 2);
      const uint16_t method = U16(fixed + 4);
      const uint16_t time = U16(fixed + 6);
      const uint16_t date = U16(fixed + 8);
      const uint32_t crc = U32(fixed + 10);
      const uint32_t compressed32 = U32(fixed + 14);
      const uint32_t uncompressed32 = U32(fixed + 18);
      const uint16_t nameLength = U16(fixed + 22);
      const uint16_t extraLength = U16(fixed + 24);
      const unsigned char* tail = cursor.Take(14);
      const uint16_t commentLength = U16(tail + 0);
      const uint32_t localOffset32 = U32(tail + 10);

      TZipFileInfo entry;
      const unsigned char* name = cursor.Take(nameLength);
      entry.EntryName =
          (flags & 0x0800) ? SanitizeUtf8(name, nameLength) : kCodePage437.Decode(name, nameLength);
      Slashes(entry.EntryName);

      uint64_t uncompressed = uncompressed32, compressed = compressed32, localOffset = localOffset32;
      const unsigned char* extra = cursor.Take(extraLength);
      if (versionNeeded >= 45) {
        size_t at = 0;
        while (extraLength - at >= 5) {
          const uint16_t id = U16(extra + at);
          const uint16_t dataSize = U16(extra + at + 2);
          if (at + 4 + dataSize > extraLength) break;
          if (id == 0x0001) {
            const unsigned char* data = extra + at + 4;
            size_t used = 0;
            auto take = [&](uint64_t& value, uint32_t field) {
              if (field != 0xFFFFFFFFu) return;
              if (used + 8 <= dataSize) value = U64(data + used);
              used += 8;
            };
            take(uncompressed, uncompressed32);
            take(compressed, compressed32);
            take(localOffset, localOffset32);
          }
          at += 4 + dataSize;
        }
      }
      cursor.Skip(commentLength);
      // Sizes and offsets beyond what a signed 64-bit position can hold cannot be real.
      if (uncompressed > INT64_MAX || compressed > INT64_MAX || localOffset > INT64_MAX) throw TNotAZip{};
      entry.UncompressedSize = static_cast<int64_t>(uncompressed);
      entry.CompressedSize = static_cast<int64_t>(compressed);
      entry.LocalHeaderOffset = static_cast<int64_t>(localOffset);
      entry.CompressionMethod = method;
      entry.Crc32 = crc;
      entry.Modified = DosDateTimeToDays(date, time);
      entries_.Add(std::move(entry));
    }
    entries_.CheckLayout(static_cast<int64_t>(directory));
    return true;
  } catch (const TNotAZip&) {
    Close();
    return false;
  } catch (...) {
    Close();
    throw;
  }
}

std::unique_ptr<TStream> TZippyReader::OpenEntry(std::string_view name) {
  std::string key(name);
  Slashes(key);
  return OpenEntry(entries_.FindEntry(key));
}

std::unique_ptr<TStream> TZippyReader::OpenEntry(const TZipFileInfo& entry) {
  if (archive_ == nullptr) throw std::runtime_error("The zip file is not open.");
  TStream& in = *archive_;
  const int64_t size = in.Size();
  const auto badHeader = [] { throw std::runtime_error("Invalid local header in the zip file."); };
  if (entry.LocalHeaderOffset < 0 || entry.LocalHeaderOffset > size - 30) badHeader();
  unsigned char header[30];
  in.Seek(entry.LocalHeaderOffset, TSeekOrigin::Begin);
  in.ReadExact(header, sizeof header);
  if (U32(header) != kLocalSignature) badHeader();
  const int64_t dataStart = entry.LocalHeaderOffset + 30 + U16(header + 26) + U16(header + 28);
  if (dataStart > size) badHeader();
  // The names and extra fields of the local header may be longer than the directory's: the data must
  // still end before the next entry.
  if (entry.CompressedSize > entry.NextEntryOffset - dataStart)
    throw std::runtime_error("The zip entry \"" + QuotedName(entry.EntryName) +
                             "\" overlaps the entry after it.");
  TEntryCheck check{entry.EntryName, entry.Crc32};
  in.Seek(dataStart, TSeekOrigin::Begin);
  switch (entry.CompressionMethod) {
    case 0:
      return std::make_unique<TStoredStream>(in, dataStart, entry.CompressedSize, std::move(check));
    case 8:
      // Big entries (worksheets) inflate on a second thread while they are read, from a handle of its own.
      if (entry.CompressedSize >= kReadAheadMinimum && entry.CompressedSize <= size - dataStart) {
        if (auto file = ReopenArchiveFile(in)) {
          return std::make_unique<TReadAheadInflateStream>(std::move(file), dataStart, entry.CompressedSize,
                                                           entry.UncompressedSize, std::move(check));
        }
        // Not a file (or no longer the same one): a copy of the compressed bytes, which the archive's size
        // bounds.
        std::vector<unsigned char> compressed(static_cast<size_t>(entry.CompressedSize));
        in.ReadExact(compressed.data(), compressed.size());
        return std::make_unique<TReadAheadInflateStream>(
            std::make_unique<TMemoryStream>(std::move(compressed)), 0, entry.CompressedSize,
            entry.UncompressedSize, std::move(check));
      }
      return std::make_unique<TXDecompressStream>(in, dataStart, entry.CompressedSize, entry.UncompressedSize,
                                                  std::move(check));
    default:
      throw std::runtime_error("Compression mode not supported.");
  }
}

}  // namespace tabulix
