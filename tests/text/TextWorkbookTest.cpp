#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "ScratchFolder.h"
#include "TextErrors.h"
#include "VirtualReading.h"
#include "XlsFile.h"

using namespace tabulix;

namespace {

std::string WriteFile(const std::string& name, const std::string& bytes) {
  const std::string path = xlimport::testing_support::ScratchPath("text_tests_", name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// The cells as "row,column=text" in reading order.
std::vector<std::string> StoredCells(const TXlsFile& file) {
  std::vector<std::string> cells;
  for (int row = 1; row <= file.RowCount(); ++row)
    for (int index = 1; index <= file.CellCountInRow(row); ++index) {
      int xf = 0;
      const TCellValue value = file.GetCellValueIndexed(row, index, xf);
      EXPECT_EQ(value.Kind, TCellValueType::StringValue);
      cells.push_back(std::to_string(row) + "," + std::to_string(file.ColFromIndex(row, index)) + "=" +
                      value.Text.Value);
    }
  return cells;
}

class TCellsRead final : public IVirtualCellReader {
 public:
  explicit TCellsRead(int stopAfter = 0) : stopAfter_(stopAfter) {}
  bool ReadCell(const TVirtualCell& cell) override {
    Cells.push_back(std::to_string(cell.Row) + "," + std::to_string(cell.Column) + "=" +
                    cell.Value->Text.Value);
    return stopAfter_ == 0 || static_cast<int>(Cells.size()) < stopAfter_;
  }
  bool ReadRow(int, int row) override {
    Rows.push_back(row);
    return true;
  }
  std::vector<std::string> Cells;
  std::vector<int> Rows;

 private:
  int stopAfter_;
};

int OpenFailure(TXlsFile& file, const std::string& path, std::string& message) {
  try {
    file.Open(path);
  } catch (const ETabulixException& e) {
    message = e.what();
    return e.ErrorCode();
  }
  return -1;
}

const std::string kSemicolons = "id;name\r\n1;\"Smith; J\"\r\n\r\n3;\"two\nlines\"\r\n";
const std::vector<std::string> kSemicolonCells = {"1,1=id",       "1,2=name", "2,1=1",
                                                  "2,2=Smith; J", "4,1=3",    "4,2=two\nlines"};

}  // namespace

TEST(TextWorkbook, OpensByNameAsOneSheetOfTextCells) {
  TXlsFile file;
  file.Open(WriteFile("Q1[old].csv", kSemicolons));
  EXPECT_EQ(file.FileFormat(), TFileFormats::Text);
  ASSERT_EQ(file.SheetCount(), 1);
  EXPECT_EQ(file.GetSheetName(1), "Q1_old_");
  EXPECT_EQ(file.ActiveSheet(), 1);
  EXPECT_EQ(file.RowCount(), 4);
  EXPECT_EQ(StoredCells(file), kSemicolonCells);
}

TEST(TextWorkbook, NamesAndOptionsChooseTheReading) {
  const struct {
    const char* Name;
    const char* Bytes;
    TTextOptions Options;
    std::vector<std::string> Cells;
  } cases[] = {
      {"a.TSV", "a,b\tc\n", {}, {"1,1=a,b", "1,2=c"}},
      {"a.txt", "a|b\n1|2\n", {}, {"1,1=a", "1,2=b", "2,1=1", "2,2=2"}},
      {"given.csv", "a;b\n1;2\n", {false, ',', ""}, {"1,1=a;b", "2,1=1;2"}},
      {"data.dat", "a,b\n", {true, 0, ""}, {"1,1=a", "1,2=b"}},
      {"latin.csv", "\xE4,\xF6\n", {false, 0, "ISO-8859-1"}, {"1,1=\xC3\xA4", "1,2=\xC3\xB6"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TXlsFile file;
    file.Text = c.Options;
    file.Open(WriteFile(c.Name, c.Bytes));
    EXPECT_EQ(StoredCells(file), c.Cells);
  }
}

TEST(TextWorkbook, ContentComesBeforeTheName) {
  TXlsFile file;
  const std::string xlsx = std::string(XLIMPORT_SOURCE_DIR) + "/tests/fixtures/openxml/libreoffice.xlsx";
  const std::string renamed = xlimport::testing_support::ScratchPath("text_tests_", "package.csv");
  std::filesystem::copy_file(xlsx, renamed, std::filesystem::copy_options::overwrite_existing);
  file.Open(renamed);
  EXPECT_EQ(file.FileFormat(), TFileFormats::Xlsx);
}

TEST(TextWorkbook, FailuresOfOpening) {
  const struct {
    const char* Name;
    const char* Bytes;
    TTextOptions Options;
    int Code;
    const char* Message;
  } cases[] = {
      {"notes.dat", "a,b\n", {}, xlserr::kUnknownFormat, nullptr},
      {"empty.csv", "", {}, xlserr::kZeroBytes, "The file has zero bytes."},
      {"open.csv", "a\n\"b\n", {}, texterr::kUnterminatedQuote, nullptr},
      {"bytes.csv",
       "a\nb\nc\xFF\n",
       {},
       texterr::kInvalidBytes,
       "Line 3 of the text holds bytes that are not valid UTF-8."},
      {"ascii.csv",
       "a\n\"b\n\xE4\"\n",
       {false, 0, "ASCII"},
       texterr::kInvalidBytes,
       "Line 3 of the text holds bytes that are not valid ASCII."},
      {"nowhere.csv", "a\n", {false, 0, "X-NONE"}, texterr::kUnknownEncoding, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TXlsFile file;
    file.Text = c.Options;
    std::string message;
    EXPECT_EQ(OpenFailure(file, WriteFile(c.Name, c.Bytes), message), c.Code) << message;
    if (c.Message) {
      EXPECT_EQ(message, c.Message);
    }
  }
}

TEST(TextWorkbook, VirtualReadingGivesTheLoadedCells) {
  const std::string path = WriteFile("streamed.csv", kSemicolons);
  TXlsFile file;
  file.VirtualMode = true;
  file.Open(path);
  EXPECT_EQ(file.RowCount(), 0);  // nothing stored
  EXPECT_TRUE(file.SheetRowsAscending(1));
  TCellsRead all;
  file.ReadSheetCells(1, all);
  EXPECT_EQ(all.Cells, kSemicolonCells);
  EXPECT_EQ(all.Rows, (std::vector<int>{1, 2, 4}));
  // Rows outside the range are reported, their cells not converted; a reader may stop; reading again
  // starts again.
  TCellsRead later;
  file.ReadSheetCells(1, later, 2, 2);
  EXPECT_EQ(later.Cells, (std::vector<std::string>{"2,1=1", "2,2=Smith; J"}));
  EXPECT_EQ(later.Rows, (std::vector<int>{1, 2, 4}));
  TCellsRead three(3);
  file.ReadSheetCells(1, three);
  EXPECT_EQ(three.Cells.size(), 3u);
}

TEST(TextWorkbook, VirtualReadingFailsWithTheLineAndRefusesAChangedFile) {
  const std::string path = WriteFile("late.csv", "a\nb\n\"c\n");
  TXlsFile file;
  file.VirtualMode = true;
  file.Open(path);  // the first lines are read at once; the rest when the cells are read
  TCellsRead cells;
  try {
    file.ReadSheetCells(1, cells);
    ADD_FAILURE();
  } catch (const ETabulixException& e) {
    EXPECT_EQ(e.ErrorCode(), texterr::kUnterminatedQuote);
    EXPECT_NE(std::string(e.what()).find("Line 3 "), std::string::npos) << e.what();
  }
  EXPECT_EQ(cells.Cells, (std::vector<std::string>{"1,1=a", "2,1=b"}));
  std::ofstream(path, std::ios::app) << "more\n";
  TCellsRead again;
  EXPECT_THROW(file.ReadSheetCells(1, again), ETabulixException);
}
