// The delimited text reader: the first byte chooses the encoding, the delimiter (given or found) and the
// piece size; the rest is the file. The text is loaded as a workbook, and split again in pieces, which must
// give the same records as the whole.
#include <cstdlib>
#include <string>
#include <vector>

#include "DelimitedParser.h"
#include "FuzzSupport.h"
#include "Stream.h"
#include "XlsFile.h"

namespace {

class TRecordText final : public tabulix::IDelimitedFields {
 public:
  void Field(int record, int field, std::string_view text) override {
    Text += std::to_string(record) + ':' + std::to_string(field) + '=' + std::string(text) + '\x1f';
  }
  void RecordEnd(int record, int fields) override {
    Text += std::to_string(record) + '/' + std::to_string(fields) + '\x1e';
  }
  std::string Text;
};

std::string SplitText(std::string_view text, const tabulix::TDelimitedDialect& dialect, size_t piece) {
  TRecordText records;
  tabulix::TDelimitedParser parser(dialect, records);
  try {
    if (piece == 0) {
      parser.Feed(text);
    } else {
      for (size_t at = 0; at < text.size(); at += piece) parser.Feed(text.substr(at, piece));
    }
    parser.Finish();
  } catch (const std::exception& e) {
    records.Text += std::string("failed: ") + e.what();
  }
  return records.Text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kEncodings[] = {"", "WINDOWS-1252", "SHIFT_JIS", "UTF-16LE"};
  static const char kDelimiters[] = {0, ',', ';', '\t'};
  const uint8_t choice = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  fuzzsupport::Refusable([&] {
    tabulix::TMemoryStream input(data + 1, size - 1);
    tabulix::TXlsFile file;
    file.Text.Encoding = kEncodings[choice & 3];
    file.Text.Delimiter = kDelimiters[(choice >> 2) & 3];
    file.Open(input, tabulix::TFileFormats::Text);
    for (int row = 1; row <= file.RowCount(); ++row)
      for (int index = 1; index <= file.CellCountInRow(row); ++index) {
        int xf = 0;
        (void)file.GetCellValueIndexed(row, index, xf);
      }
  });

  const tabulix::TDelimitedDialect dialect = tabulix::SniffDialect(text, true, 0, ',');
  const size_t piece = 1 + ((choice >> 4) & 7);
  if (SplitText(text, dialect, 0) != SplitText(text, dialect, piece)) std::abort();
  return 0;
}
