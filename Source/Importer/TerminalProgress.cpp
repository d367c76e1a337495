/*
 * Draws the import's progress as one line that each redraw writes over the last. Start sets the
 * clock's origin and draws zero rows, so it must come before Update: rates and times left are
 * measured from there. Draw passes the elapsed time and the width from Columns to Line, which only
 * builds the text and writes nothing. TotalKnown just stores the total, which shows at the next
 * redraw.
 */
#include "TerminalProgress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace xlimport {

namespace {

std::string GroupThousands(std::size_t value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  grouped.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: 1234567 has 6 left at i = 1
    // and 3 at i = 4, giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

// "0:07", "12:30", "2:05:00".
std::string Duration(double seconds) {
  // Rounding comes before the split, so 59.6 shows as 1:00 and not as 0:60.
  const auto whole = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (whole >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  return text;
}

constexpr int kDefaultColumns = 80;
constexpr size_t kWidestBar = 30, kNarrowestBar = 10;

}  // namespace

void TTerminalProgress::Start(std::size_t totalRows) {
  total_ = totalRows;
  started_ = std::chrono::steady_clock::now();
  Draw(0);
}

void TTerminalProgress::TotalKnown(std::size_t totalRows) {
  total_ = totalRows;
}

bool TTerminalProgress::Update(std::size_t rowsDone) {
  Draw(rowsDone);
  return true;
}

void TTerminalProgress::End() {
  std::fputs("\n", to_);
}

int TTerminalProgress::Columns() const {
  if (columns_ > 0) return columns_;
  winsize size{};
  if (ioctl(fileno(to_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDefaultColumns;
}

std::string TTerminalProgress::Line(std::size_t done, double seconds, int columns) const {
  const bool exact = total_ > 0;
  // An estimate that proves short grows with the rows read.
  const std::size_t total = exact ? total_ : estimate_ > 0 ? std::max(estimate_, done) : 0;
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  auto counts = [&](std::size_t rows, std::size_t perSecond, const std::string& end) {
    std::string text = GroupThousands(rows);
    if (total > 0) text += (exact ? " / " : " / ~") + GroupThousands(total);
    text += " rows  " + GroupThousands(perSecond) + " rows/s";
    return end.empty() ? text : text + "  " + end;
  };
  std::string end;
  // Only an exact total can be done; an estimate that has been reached shows ETA 0:00 until the
  // real total is known.
  if (total > 0 && exact && done >= total)
    end = "done";
  else if (total > 0)
    end = rate > 0 ? "ETA " + Duration(static_cast<double>(total - std::min(done, total)) / rate) : "ETA --";
  const std::string text = counts(done, static_cast<std::size_t>(rate), end);
  const size_t usable = static_cast<size_t>(std::max(columns - 1, 1));
  std::string line;
  // The bar keeps its width while the numbers after it grow: room is kept for the widest of them.
  const size_t widest = total > 0 ? counts(total, 9999999, "ETA 99:59:59").size() : 0;
  // The 3 is for the brackets and the space. For an exact total of 1,000,000 the widest text is 58
  // characters, so 80 columns leave a bar of 79 - 58 - 3 = 18.
  if (total > 0 && widest + kNarrowestBar + 3 <= usable) {
    const size_t width = std::min(kWidestBar, usable - widest - 3);
    const size_t filled =
        std::min(width, static_cast<size_t>(static_cast<double>(std::min(done, total)) /
                                            static_cast<double>(total) * static_cast<double>(width)));
    // "[###.....] ", filled in place (concatenating the parts draws a false -Wrestrict from GCC 12).
    line.assign(width + 3, '.');
    line.front() = '[';
    std::fill_n(line.begin() + 1, filled, '#');
    line[width + 1] = ']';
    line[width + 2] = ' ';
  }
  line += text;
  // A wrapped line would leave its upper row behind, as \r goes back only to the start of the
  // current row.
  if (line.size() > usable) line.resize(usable);
  return line;
}

void TTerminalProgress::Draw(std::size_t done) {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  // Back to the line's start, the line, then the rest of the old line cleared.
  std::fprintf(to_, "\r%s\x1b[K", Line(done, seconds, Columns()).c_str());
  // The line has no newline, so a buffered stream could hold it back without this.
  std::fflush(to_);
}

}  // namespace xlimport
