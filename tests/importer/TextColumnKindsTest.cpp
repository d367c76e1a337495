// The column types a created table gets from a delimited text file, whose cells are all text: the text a
// typed field takes counts as that kind, the same in a streamed reading and in a loaded file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CellValue.h"
#include "TableCreation.h"
#include "XlsFile.h"

using namespace xlimport;

TEST(TextColumnKinds, TextThatATypedFieldTakesCountsAsItsKind) {
  const TTextCellKinds text{true, {"dd/mm/yyyy"}};
  const struct {
    std::vector<const char*> Cells;
    TColumnKind Kind;
  } cases[] = {
      {{"1", " -7 ", "+3", "", "9007199254740993"}, TColumnKind::Integer},
      {{"1", "2.5", "1e3"}, TColumnKind::Float},
      {{"2024-02-29", "29/02/2024", "2024-02-29T13:45:30", "13:45", " "}, TColumnKind::DateTime},
      {{"1", "2024-02-29"}, TColumnKind::Text},
      {{"1", "x"}, TColumnKind::Text},
      {{"true", "false"}, TColumnKind::Text},  // a boolean column would take them; no kind holds them
      {{"1,5"}, TColumnKind::Text},            // not a number with the decimal point in effect
      {{"inf", "nan"}, TColumnKind::Text},
      {{"", "  "}, TColumnKind::Text},  // no value at all
  };
  for (const auto& c : cases) {
    TColumnKindInference withText(&text), plain;
    for (const char* cell : c.Cells) {
      withText.Add(tabulix::TCellValue::MakeString(std::string(cell)), false);
      plain.Add(tabulix::TCellValue::MakeString(std::string(cell)), false);
    }
    SCOPED_TRACE(c.Cells.front());
    EXPECT_EQ(withText.Kind(), c.Kind);
    EXPECT_EQ(plain.Kind(), TColumnKind::Text);  // text cells of workbooks stay text
  }
}

TEST(TextColumnKinds, StreamedAndLoadedReadingsAgree) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("text_kinds_" + std::to_string(::getpid()) + ".csv"))
          .string();
  std::ofstream(path, std::ios::binary)
      << "id;amount;day;note\n1;2.5;2024-02-29;x\n2;3;;\n;-1e2;2024-03-01 10:00;7\n";
  const TTextCellKinds text{true, {}};
  const std::vector<int> columns = {1, 2, 3, 4};
  const std::vector<TColumnKind> expected = {TColumnKind::Integer, TColumnKind::Float, TColumnKind::DateTime,
                                             TColumnKind::Text};
  tabulix::TXlsFile loaded;
  loaded.Open(path);
  std::vector<TColumnKind> fromLoaded;
  for (int column : columns)
    fromLoaded.push_back(InferColumnKind(loaded, column, 2, loaded.RowCount(), false, &text));
  EXPECT_EQ(fromLoaded, expected);
  tabulix::TXlsFile streamed;
  streamed.VirtualMode = true;
  streamed.Open(path);
  EXPECT_EQ(ReadColumnKinds(streamed, 1, columns, 2, 0, false, &text), expected);
  std::filesystem::remove(path);
}
