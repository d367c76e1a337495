// A grid of texts with a fixed header row, standing for the window's string grids. Cells are addressed
// (column, row) like the window's grids; row 0 is the header.
#pragma once

#include <string>
#include <vector>

namespace xlimport {

class TStringGrid {
 public:
  explicit TStringGrid(std::vector<std::string> header) : colCount_(static_cast<int>(header.size())) {
    rows_.push_back(std::move(header));
  }

  int ColCount() const { return colCount_; }
  int RowCount() const { return static_cast<int>(rows_.size()); }
  // Rows beyond the new count are dropped; new rows start empty. The header row always stays.
  void SetRowCount(int count) {
    rows_.resize(count < 1 ? 1 : static_cast<size_t>(count), std::vector<std::string>(colCount_));
    if (Row >= RowCount()) Row = RowCount() - 1;
  }
  const std::string& Cell(int column, int row) const {
    return rows_.at(static_cast<size_t>(row)).at(static_cast<size_t>(column));
  }
  void SetCell(int column, int row, std::string text) {
    rows_.at(static_cast<size_t>(row)).at(static_cast<size_t>(column)) = std::move(text);
  }

  // The current (selected) row; 0 means the header row, where the grid's double-click actions do nothing.
  int Row = 0;

 private:
  int colCount_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace xlimport
