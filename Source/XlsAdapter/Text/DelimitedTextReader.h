// A delimited text file read as one sheet of text cells: the dialect found from its first lines, then its
// records handed to a cell sink (the store of a full load, or a reader that keeps nothing) row by row.
#pragma once

#include "CellSink.h"
#include "DelimitedParser.h"
#include "Stream.h"
#include "XlsFile.h"

namespace tabulix {

class TDelimitedTextReader {
 public:
  // Reads the first lines of the stream (from its current position) to find the dialect: the options'
  // delimiter, else the one the lines show, else a comma. The stream must outlive the reader.
  TDelimitedTextReader(TStream& stream, const TTextOptions& options);

  const TDelimitedDialect& Dialect() const { return dialect_; }

  // Reads the whole text from its start: the record of row r (0-based) becomes row r, field c column c; empty
  // fields make no cell. Fails with the numbered text errors (line, and encoding when the bytes are not
  // valid). Cells of rows the sink does not want are passed over unconverted.
  void ReadCells(ICellSink& sink, TSST& sharedStrings);

  // How much of the text the dialect is found from.
  static constexpr size_t kSampleBytes = 64 * 1024;

 private:
  TStream& stream_;
  int64_t start_;
  std::string encoding_;
  TDelimitedDialect dialect_;
};

}  // namespace tabulix
