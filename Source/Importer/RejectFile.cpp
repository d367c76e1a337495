/*
 * Opens a CSV file on demand and adds one line to it per rejected row. The first Add opens the
 * stream and, unless it continues a file that already has content, writes the heading; later calls
 * find the stream open and go straight to the row. Texts pass through CsvField on their way out,
 * and a stream failure is thrown from the Add that notices it.
 */
#include "RejectFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace xlimport {

std::string CsvField(std::string_view text) {
  const bool quoted = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                      (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quoted) return std::string(text);
  std::string field = "\"";
  for (char c : text) {
    // A quote inside a quoted field is doubled, so a"b is written as "a""b".
    if (c == '"') field += '"';
    field += c;
  }
  field += '"';
  return field;
}

TRejectFile::TRejectFile(std::string path, std::vector<std::string> cellHeaders, std::string secret,
                         bool append)
    : path_(std::move(path)),
      cellHeaders_(std::move(cellHeaders)),
      secret_(std::move(secret)),
      append_(append) {}

bool TRejectFile::Add(int row, std::string_view column, const std::vector<std::string>& cells,
                      std::string_view message) {
  const bool opening = !out_.is_open();
  if (opening) {
    std::error_code error;
    // For a missing file, file_size sets error and returns the largest value, which passes the > 0
    // test, so !error is what rejects it. An empty file also counts as new and gets the heading.
    const bool continuing = append_ && std::filesystem::file_size(path_, error) > 0 && !error;
    out_.open(path_, std::ios::binary | (continuing ? std::ios::app : std::ios::trunc));
    if (!out_)
      throw std::runtime_error("cannot write the reject file " + path_ + ": " + std::strerror(errno));
    if (!continuing) {
      line_ = "row,column";
      for (const std::string& header : cellHeaders_) line_.append(",").append(CsvField(header));
      line_ += ",message\r\n";
      out_ << line_;
    }
  }
  std::string text(message);
  // The data layer already hides the password in its messages; this keeps a message from any other source
  // from carrying it into a file that is meant to be passed around.
  if (!secret_.empty())
    for (auto at = text.find(secret_); at != std::string::npos; at = text.find(secret_, at + 3))
      text.replace(at, secret_.size(), "***");
  // Assigning drops the heading or the previous row still held in line_.
  line_ = std::to_string(row);
  line_.append(",").append(CsvField(column));
  for (const std::string& cell : cells) line_.append(",").append(CsvField(cell));
  line_.append(",").append(CsvField(text)).append("\r\n");
  out_ << line_;
  if (!out_) throw std::runtime_error("cannot write the reject file " + path_ + ": " + std::strerror(errno));
  return opening;
}

void TRejectFile::Flush() {
  if (out_.is_open()) out_.flush();
}

}  // namespace xlimport
