// The rows an import could not send, as CSV (RFC 4180, UTF-8): the worksheet row, the column letters of the
// failing cell where known, the row's mapped cells as the preview shows them, and the message. The file is
// created at the first row, so a run without rejects leaves no file behind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace xlimport {

// One CSV field: quoted when it holds a comma, a quote, a line break or leading/trailing blanks.
std::string CsvField(std::string_view text);

// Cuts the reject file at path after its header line and its first `records` records. A run that stopped
// between writing a rejected row and committing the progress that counts it leaves such records behind; the
// resumed run reads those rows again and rejects them once more. Nothing happens when the file is missing or
// holds no more records than that. Returns the number of records cut; throws std::runtime_error when the
// file cannot be cut.
std::uint64_t KeepRejectRecords(const std::string& path, std::uint64_t records);

class TRejectFile {
 public:
  // cellHeaders name the cell columns of the file (the worksheet column letters of the mapped cells). append:
  // continue an existing file (a resumed import, or a file named by the user that other imports may share)
  // instead of starting it anew. Every occurrence of secret in a
  // message is written as "***".
  TRejectFile(std::string path, std::vector<std::string> cellHeaders, std::string secret, bool append);
  ~TRejectFile();
  TRejectFile(const TRejectFile&) = delete;
  TRejectFile& operator=(const TRejectFile&) = delete;

  // Writes one row; returns true when this call created or opened the file. Each record is one write under
  // an exclusive lock of the file (flock), appended at its end, so that imports sharing a reject file never
  // mix their records; the file is created readable by its owner only (0600). Throws std::runtime_error
  // when the file cannot be written.
  bool Add(int row, std::string_view column, const std::vector<std::string>& cells, std::string_view message);
  // Records are written as they come; nothing is held back.
  void Flush() {}
  const std::string& Path() const { return path_; }

 private:
  // Appends text to the file under its lock; the header first when the file is empty.
  void Append(const std::string& text);

  std::string path_;
  std::vector<std::string> cellHeaders_;
  std::string secret_;
  bool append_;
  int fd_ = -1;
  std::string line_;
};

}  // namespace xlimport
