// Reader of ZIP archives (PKWARE format): lists the entries from the central directory and hands out each
// entry's bytes as a read-only stream, inflating deflated entries as they are read. Spanned archives,
// encryption, and compression methods other than stored (0) and deflate (8) are not supported. The CRC-32
// of an entry is checked when its data has been read to the end (see ZipEntryStreams.h).
//
// Entries must not overlap: the local entries (local header, data) lie one after the other before the
// central directory, as every writer puts them. An archive whose directory points two entries into the
// same bytes (the trick of "overlap" bombs, which inflate one big entry many times over) is refused when
// it is opened, and an entry whose local header makes it reach into the next one when it is opened.
//
// Failures are std::runtime_error with these texts: "Invalid zip file.", "Invalid local header in the zip
// file.", "Compression mode not supported.", "Trying to read after the end of the stream.", "Stream read
// error", "The zip file has no entry "NAME".", "The zip entries "A" and "B" overlap.", "The zip entry "A"
// overlaps the central directory.", "The zip entry "A" overlaps the entry after it.", the CRC-32 mismatch of
// ZipEntryStreams.h; an archive of 2 GiB or more raises std::range_error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Stream.h"

namespace tabulix {

struct TZipFileInfo {
  std::string EntryName;  // UTF-8, backslashes turned into slashes
  int64_t LocalHeaderOffset = 0;
  uint32_t CompressionMethod = 0;
  double Modified = 0;  // days since 30 December 1899
  uint32_t Crc32 = 0;
  int64_t CompressedSize = 0;
  int64_t UncompressedSize = 0;
  // Where the next local entry (or the central directory) starts: this entry's data must end there.
  int64_t NextEntryOffset = 0;
};

// Entries in central-directory order plus an index by name; when a name is added twice the index points at
// the later entry.
class TZipFileList {
 public:
  explicit TZipFileList(bool caseInsensitive) : caseInsensitive_(caseInsensitive) {}

  void Add(TZipFileInfo entry);
  void Clear();
  bool Contains(std::string_view name) const;
  // Sets each entry's NextEntryOffset; fails with the overlap messages when two entries share bytes or one
  // reaches directoryStart. Every local entry takes at least its 30-byte header and its compressed data.
  void CheckLayout(int64_t directoryStart);
  // Fails with "The zip file has no entry "NAME".".
  const TZipFileInfo& FindEntry(std::string_view name) const;
  int Count() const { return static_cast<int>(entries_.size()); }
  // Fails with "Index out of bounds" outside 0 .. Count() - 1.
  const TZipFileInfo& Items(int index) const;

 private:
  std::string Key(std::string_view name) const;

  bool caseInsensitive_;
  std::vector<TZipFileInfo> entries_;
  std::unordered_map<std::string, size_t> index_;
};

class TZippyReader {
 public:
  explicit TZippyReader(bool caseInsensitiveNames);
  ~TZippyReader();
  TZippyReader(const TZippyReader&) = delete;
  TZippyReader& operator=(const TZippyReader&) = delete;

  // Fails with "Invalid zip file." when TryOpenArchive yields false.
  void OpenArchive(TStream& archive);
  void OpenArchive(std::unique_ptr<TStream> archive);
  // Closes what was open, then reads the central directory. False when the archive is not a readable ZIP
  // archive; other errors (a short read, a bad date, the 2 GiB limit) close the reader and pass on.
  bool TryOpenArchive(TStream& archive);
  bool TryOpenArchive(std::unique_ptr<TStream> archive);
  void Close();

  bool Contains(std::string_view name) const { return entries_.Contains(name); }
  const TZipFileList& Entries() const { return entries_; }

  // The entry's bytes as a new stream (stored: a window onto the archive; deflated: inflated as read,
  // reporting the directory's uncompressed size). Backslashes in the name are taken as slashes. The stream
  // borrows the archive stream: free it before closing or destroying the reader.
  std::unique_ptr<TStream> OpenEntry(std::string_view name);
  std::unique_ptr<TStream> OpenEntry(const TZipFileInfo& entry);

 private:
  bool Parse();

  TZipFileList entries_;
  TStream* archive_ = nullptr;
  std::unique_ptr<TStream> ownedArchive_;
};

// Converts a DOS date and time into days since 30 December 1899 (fields clamped; an impossible day fails).
double DosDateTimeToDays(uint16_t date, uint16_t time);

}  // namespace tabulix
