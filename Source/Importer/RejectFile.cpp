#include "RejectFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <stdexcept>
#include <utility>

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

std::uint64_t KeepRejectRecords(const std::string& path, std::uint64_t records) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return 0;
  // Every record ends with CRLF outside quotes (fields holding a line break are quoted), the header too.
  std::uint64_t ends = 0;
  const std::uint64_t wanted = records + 1;
  bool quoted = false;
  char previous = 0;
  off_t offset = 0;
  off_t keep = 0;  // the end of the header and the records kept
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buffer[i];
      if (c == '"') quoted = !quoted;
      if (!quoted && previous == '\r' && c == '\n' && ++ends == wanted) keep = offset + i + 1;
      previous = c;
    }
    offset += n;
  }
  std::uint64_t cut = 0;
  if (ends > wanted) {
    cut = ends - wanted;
    if (ftruncate(fd, keep) != 0) {
      const int code = errno;
      close(fd);
      throw std::runtime_error("cannot cut the reject file " + path + ": " + std::strerror(code));
    }
  }
  close(fd);
  return cut;
}

TRejectFile::TRejectFile(std::string path, std::vector<std::string> cellHeaders, std::string secret,
                         bool append)
    : path_(std::move(path)),
      cellHeaders_(std::move(cellHeaders)),
      secret_(std::move(secret)),
      append_(append) {}

TRejectFile::~TRejectFile() {
  if (fd_ >= 0) close(fd_);
}

void TRejectFile::Append(const std::string& text) {
  // Another import may append to the same file at the same time: the lock keeps the header check and
  // each record whole.
  while (flock(fd_, LOCK_EX) != 0)
    if (errno != EINTR)
      throw std::runtime_error("cannot lock the reject file " + path_ + ": " + std::strerror(errno));
  std::string out;
  struct stat status {};
  if (fstat(fd_, &status) == 0 && status.st_size == 0) {
    out = "row,column";
    for (const std::string& header : cellHeaders_) out.append(",").append(CsvField(header));
    out += ",message\r\n";
  }
  out += text;
  const char* data = out.data();
  std::size_t left = out.size();
  int code = 0;
  while (left > 0) {
    const ssize_t written = write(fd_, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      code = errno;
      break;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  flock(fd_, LOCK_UN);
  if (code != 0)
    throw std::runtime_error("cannot write the reject file " + path_ + ": " + std::strerror(code));
}

bool TRejectFile::Add(int row, std::string_view column, const std::vector<std::string>& cells,
                      std::string_view message) {
  const bool opening = fd_ < 0;
  if (opening) {
    fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ < 0)
      throw std::runtime_error("cannot write the reject file " + path_ + ": " + std::strerror(errno));
    if (!append_ && ftruncate(fd_, 0) != 0)
      throw std::runtime_error("cannot write the reject file " + path_ + ": " + std::strerror(errno));
  }
  std::string text(message);
  // The data layer already hides the password in its messages; this keeps a message from any other source
  // from carrying it into a file that is meant to be passed around.
  if (!secret_.empty())
    for (auto at = text.find(secret_); at != std::string::npos; at = text.find(secret_, at + 3))
      text.replace(at, secret_.size(), "***");
  line_ = std::to_string(row);
  line_.append(",").append(CsvField(column));
  for (const std::string& cell : cells) line_.append(",").append(CsvField(cell));
  line_.append(",").append(CsvField(text)).append("\r\n");
  Append(line_);
  return opening;
}

}  // namespace xlimport
