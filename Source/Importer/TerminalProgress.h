// The import's progress as one line on a terminal, redrawn in place: rows done of the total, rows per second
// and the time left. Until the sheet's end has been read, the total is the estimate the sheet records of its
// used range, marked "~".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

#include "ImporterHost.h"

namespace xlimport {

class TTerminalProgress final : public IImportProgress {
 public:
  // to: a terminal. columns 0: as wide as the terminal is at each redraw.
  explicit TTerminalProgress(std::FILE* to, int columns = 0) : to_(to), columns_(columns) {}

  // The estimated number of rows, shown until the real total is known.
  void Estimate(std::size_t rows) { estimate_ = rows; }

  void Start(std::size_t totalRows) override;
  void TotalKnown(std::size_t totalRows) override;
  bool Update(std::size_t rowsDone) override;
  void End() override;

  // The line for rowsDone after seconds, at most columns - 1 characters (the last column is left free, so
  // the terminal never wraps the line).
  std::string Line(std::size_t rowsDone, double seconds, int columns) const;

 private:
  void Draw(std::size_t done);
  int Columns() const;

  std::FILE* to_;
  int columns_;
  std::size_t total_ = 0;
  std::size_t estimate_ = 0;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace xlimport
