// The rows an import could not send, as CSV (RFC 4180, UTF-8): the worksheet row, the column letters of the
// failing cell where known, the row's mapped cells as the preview shows them, and the message. The file is
// created at the first row, so a run without rejects leaves no file behind.
#pragma once

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace xlimport {

// One CSV field: quoted when it holds a comma, a quote, a line break or leading/trailing blanks.
std::string CsvField(std::string_view text);

class TRejectFile {
 public:
  // cellHeaders name the cell columns of the file (the worksheet column letters of the mapped cells). append:
  // continue an existing file (a resumed import) instead of starting it anew. Every occurrence of secret in a
  // message is written as "***".
  TRejectFile(std::string path, std::vector<std::string> cellHeaders, std::string secret, bool append);

  // Writes one row; returns true when this call created or opened the file. Throws std::runtime_error when
  // the file cannot be written.
  bool Add(int row, std::string_view column, const std::vector<std::string>& cells, std::string_view message);
  void Flush();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::vector<std::string> cellHeaders_;
  std::string secret_;
  bool append_;
  std::ofstream out_;
  std::string line_;
};

}  // namespace xlimport
