/*
 * Drives the importer's mapping grid against a SQLite table: filling it by name or by double
 * click, saving it as JSON, loading it back and importing with it. SetUp creates a table of five
 * fields, and connecting to it lays out one grid row per field below the header row, with the
 * source columns still empty. Open does the loading and connecting, after which the tests change
 * the grid or a file and compare the grid's rows, the files' text and the host's log. Where a test
 * connects again, it does so to get back to that empty grid.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "MappingFile.h"
#include "TestSupport.h"

using namespace xlimport;
using namespace xlimport::test;

namespace {

// Binary mode keeps the bytes as they are for exact comparison. A file that cannot be opened gives
// an empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces what the file held. The stream is closed on return, so the caller can load the file at
// once.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// An importer connected to a SQLite table, with a workbook whose header is given.
class MappingTest : public testing::Test {
 protected:
  void SetUp() override {
    target = SqliteTarget();
    auto db = OpenDirect(target);
    Recreate(*db, "map_t", "ORDER_NO INTEGER, Name VARCHAR(20), 名称 TEXT, \"ÄBC\" TEXT, other TEXT");
    // The blanks around the name are deliberate: the importer has to find the table and derive
    // "map_t.json" from it all the same.
    target.Settings.TableName = " map_t ";
  }
  void Open(const std::vector<std::string>& header) {
    TBookBuilder book;
    book.Sheet("S").Header(header);
    LoadBook(importer, book);
    // ASSERT leaves only this helper when connecting fails, so the test that called it still runs
    // on.
    ASSERT_TRUE(importer.Connect(target.Settings)) << host.Last();
  }
  // The four cells are the column's letters, its header text, the field and the field's type.
  // Cell() takes the column first, then the row.
  std::vector<std::string> Row(int r) {
    std::vector<std::string> cells;
    for (int c = 0; c < 4; ++c) cells.push_back(importer.sgMapping.Cell(c, r));
    return cells;
  }

  TTarget target;
  TRecordingHost host;
  // Declared after host because it is built from it: members are constructed in this order and
  // destroyed in reverse.
  TImporter importer{host};
};

}  // namespace

// Two headers fit the field Name, "NAME" in column B and "name" in column E, and the first one
// wins. "äbc" does not match "ÄBC", because only the letters A to Z are compared without regard to
// case.
TEST_F(MappingTest, MatchByNameFoldsAsciiLettersOnlyAndTakesTheFirstColumn) {
  Open({"order_no", "NAME", "名称", "äbc", "name"});
  importer.sgMapping.SetCell(0, 5, "Z");  // "other" matches nothing and keeps what it had
  importer.MatchByName();
  EXPECT_EQ(Row(1), (std::vector<std::string>{"A", "order_no", "ORDER_NO", "Integer"}));
  EXPECT_EQ(Row(2), (std::vector<std::string>{"B", "NAME", "Name", "WideString"}));
  EXPECT_EQ(Row(3), (std::vector<std::string>{"C", "名称", "名称", "WideMemo"}));
  EXPECT_EQ(Row(4), (std::vector<std::string>{"", "", "ÄBC", "WideMemo"}));
  EXPECT_EQ(importer.sgMapping.Cell(0, 5), "Z");
  // Matching again must not move the field on to the second fitting column.
  const auto before = Row(2);
  importer.MatchByName();
  EXPECT_EQ(Row(2), before);
}

TEST_F(MappingTest, DoubleClicksMapAndUnmap) {
  Open({"a", "b"});
  // Row 0 is the header in both grids, so row 2 is the workbook's second column, "b" with the
  // letter B.
  importer.sgExcel.Row = 2;
  importer.sgMapping.Row = 0;  // the header row: nothing happens
  importer.ExcelDblClick();
  EXPECT_EQ(importer.sgMapping.Cell(0, 0), "№");
  importer.sgMapping.Row = 3;
  importer.ExcelDblClick();
  EXPECT_EQ(Row(3), (std::vector<std::string>{"B", "b", "名称", "WideMemo"}));
  // Now the source side points at its header row, so the double click must leave field row 1
  // unmapped.
  importer.sgExcel.Row = 0;
  importer.sgMapping.Row = 1;
  importer.ExcelDblClick();
  EXPECT_EQ(Row(1)[0], "");
  importer.sgMapping.Row = 3;
  // Unmapping clears the letters and the header text but keeps the field and its type, so the row
  // can be mapped again.
  importer.MappingDblClick();
  EXPECT_EQ(Row(3), (std::vector<std::string>{"", "", "名称", "WideMemo"}));
}

TEST_F(MappingTest, SaveWritesCompactUtf8AndLoadRestoresTheGrid) {
  Open({"order_no", "名称"});
  importer.MatchByName();
  EXPECT_EQ(importer.DefaultMappingFileName(), "map_t.json");
  const std::string path = TempPath("map_t.json");
  importer.SaveMapping(path);
  EXPECT_EQ(host.Last(), "配置文件已保存为：" + path);
  // Fields without a column are written too, with two empty texts, and the grid's header row is
  // left out. That way loading can restore every row at its place.
  EXPECT_EQ(ReadFile(path),
            "[[\"A\",\"order_no\",\"ORDER_NO\",\"Integer\"],[\"\",\"\",\"Name\",\"WideString\"],"
            "[\"B\",\"名称\",\"名称\",\"WideMemo\"],[\"\",\"\",\"ÄBC\",\"WideMemo\"],"
            "[\"\",\"\",\"other\",\"WideMemo\"]]");
  std::vector<std::vector<std::string>> saved;
  for (int r = 1; r < importer.sgMapping.RowCount(); ++r) saved.push_back(Row(r));

  // Without this, the rows compared below could simply be left over from before the save.
  importer.Connect(target.Settings);  // a fresh probe empties the mapping
  EXPECT_EQ(Row(1)[0], "");
  importer.LoadMapping(path);
  ASSERT_EQ(importer.sgMapping.RowCount(), 6);
  for (int r = 1; r < 6; ++r) EXPECT_EQ(Row(r), saved[static_cast<size_t>(r - 1)]);
}

TEST_F(MappingTest, LoadTakesNumbersAndBooleansAsTextAndReplacesFieldsToo) {
  Open({"a"});
  const std::string path = TempPath("other.json");
  // The letters must name a column (see MappingFileTest.LettersThatNameNoColumnAreRefused); the other items
  // may be numbers or booleans.
  WriteFile(path, "\xEF\xBB\xBF [[\"A\", \"h\", \"F1\", \"Integer\"], [\"XFD\", 2.5, true, false], [\"C\"]]");
  // The file's third row has only one item. Loading overwrites just that cell, so this text and
  // the table's own field name remain beside it.
  importer.sgMapping.SetCell(1, 3, "kept");
  importer.LoadMapping(path);
  // Three rows and the header: the grid shrinks from six rows to what the file holds.
  ASSERT_EQ(importer.sgMapping.RowCount(), 4);
  EXPECT_EQ(Row(1), (std::vector<std::string>{"A", "h", "F1", "Integer"}));
  EXPECT_EQ(Row(2), (std::vector<std::string>{"XFD", "2.5", "true", "false"}));
  EXPECT_EQ(Row(3), (std::vector<std::string>{"C", "kept", "名称", "WideMemo"}));
}

TEST_F(MappingTest, BrokenFiles) {
  Open({"a"});
  const std::string path = TempPath("broken.json");
  const auto original = Row(1);
  struct Case {
    const char* text;
    const char* logged;  // nullptr: the load fails with an exception
    int rowCount;        // the grid's row count afterwards
  };
  // A blank file and one that is not an array of rows leave all six grid rows alone. With a wrong
  // element the grid is still resized to the number of elements and the header: three elements
  // give 4 rows, two give 3. A null row is valid for the reader, so it ends in a logged line
  // instead of an exception.
  const Case cases[] = {
      {"", "无效的配置文件", 6},
      {" \r\n\t ", "无效的配置文件", 6},
      {"[[\"A\"", nullptr, 6},
      {"{\"a\": 1}", nullptr, 6},
      {"[[\"B\",\"x\",\"F\",\"Integer\"], 5, [\"C\"]]", nullptr, 4},
      {"[[\"B\",\"x\",\"F\",\"Integer\"], null, [\"C\"]]", "无效的配置文件", 4},
      {"[[\"B\",\"x\",\"F\",\"Integer\"], [\"D\", {\"o\": 1}]]", nullptr, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Brings back the six unmapped rows that the case before may have replaced. The log is cleared
    // afterwards, so that only lines from the load are compared.
    importer.Connect(target.Settings);
    host.Lines.clear();
    WriteFile(path, c.text);
    if (c.logged) {
      importer.LoadMapping(path);
      EXPECT_EQ(host.Lines, std::vector<std::string>{c.logged + path});
    } else {
      EXPECT_THROW(importer.LoadMapping(path), std::exception);
      // When the load throws, it logs nothing itself, which leaves the report to its caller.
      EXPECT_TRUE(host.Lines.empty());
    }
    EXPECT_EQ(importer.sgMapping.RowCount(), c.rowCount);
    if (c.rowCount == 6) {
      EXPECT_EQ(Row(1), original);
    } else {
      // The rows read before the wrong element do reach the grid.
      EXPECT_EQ(Row(1)[0], "B");
    }
  }
}

TEST_F(MappingTest, SaveAndLoadNeedASheetAnOpenProbeAndFields) {
  const std::string path = TempPath("never.json");
  std::filesystem::remove(path);
  // Run before Open on purpose: without a workbook, saving must return quietly and create no file.
  importer.SaveMapping(path);  // nothing open yet
  EXPECT_FALSE(std::filesystem::exists(path));
  Open({"a"});
  target.Settings.TableName = "no_such_table";
  importer.Connect(target.Settings);  // the probe fails and stays closed
  host.Lines.clear();
  importer.SaveMapping(path);
  // A file that could be read is put in place, so the silence below comes from the closed table
  // and not from a missing file.
  WriteFile(path, "[]");
  importer.LoadMapping(path);
  EXPECT_TRUE(host.Lines.empty());
  EXPECT_EQ(ReadFile(path), "[]");
}

TEST_F(MappingTest, SavingToAnUnwritablePlaceFails) {
  Open({"a"});
  EXPECT_THROW(importer.SaveMapping("/nonexistent-dir/x.json"), std::runtime_error);
}

TEST_F(MappingTest, ImportOptionsFollowTheRowsAsOneObject) {
  Open({"order_no", "名称"});
  importer.MatchByName();
  const std::string path = TempPath("options.json");
  struct Case {
    TMappingOptions Options;
    const char* Written;
  };
  // Keys are written in alphabetical order. The text mode and the list of displayed fields appear
  // only when they differ from their defaults, as the first two cases show.
  const Case cases[] = {
      {{TErrorPolicy::Skip, 0}, R"({"maxRejects":0,"onError":"skip"})"},
      {{TErrorPolicy::Stop, 1000}, R"({"maxRejects":1000,"onError":"stop"})"},
      {{TErrorPolicy::Stop, 1000, TTextMode::Displayed}, R"({"maxRejects":1000,"onError":"stop","text":"displayed"})"},
      {{TErrorPolicy::Stop, 1000, TTextMode::Value, {"ZIP", "名称"}},
       R"({"displayedFields":["ZIP","名称"],"maxRejects":1000,"onError":"stop"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Written);
    // Called directly because the importer's own SaveMapping writes no options.
    SaveMappingFile(path, importer.sgMapping, c.Options);
    const std::string text = ReadFile(path);
    // The 2 stands for the comma before the object and the bracket after it, so the object must be
    // the last thing in the array.
    EXPECT_EQ(text.substr(text.size() - std::strlen(c.Written) - 2), std::string(",") + c.Written + "]");
    const auto content = LoadMappingFile(path);
    ASSERT_TRUE(content);
    EXPECT_EQ(content->Options, c.Options);
    ASSERT_EQ(content->Rows.size(), 5u);
    EXPECT_EQ(*content->Rows[0], Row(1));
  }
  // The importer's load takes the rows only; a file without the object has no options.
  importer.Connect(target.Settings);
  importer.LoadMapping(path);
  ASSERT_EQ(importer.sgMapping.RowCount(), 6);
  EXPECT_EQ(Row(1)[0], "A");
  SaveMappingFile(path, importer.sgMapping);
  EXPECT_EQ(LoadMappingFile(path)->Options, std::nullopt);
  // Keys a later version may add are passed over.
  WriteFile(path, R"([["A"],{"later":[1],"onError":"skip"}])");
  // The limit on rejects is not in the file and falls back to 1000.
  EXPECT_EQ(LoadMappingFile(path)->Options, (TMappingOptions{TErrorPolicy::Skip, 1000}));
}

TEST_F(MappingTest, WrongOptionsOrAnObjectBeforeTheLastRowAreRefused) {
  const std::string path = TempPath("bad_options.json");
  struct Case {
    const char* Text;
    size_t RowsBefore;    // rows delivered with the failure
    size_t ElementCount;  // the rows the grid is given
  };
  // The options object at the end is in neither count. In the case where a row follows it, it
  // counts as a wrong element, so one row is delivered out of three elements.
  const Case cases[] = {
      {R"([["A"],["B"],{"onError":"maybe"}])", 2, 2}, {R"([["A"],{"onError":1}])", 1, 1},
      {R"([["A"],{"maxRejects":-1}])", 1, 1},         {R"([["A"],{"maxRejects":2.5}])", 1, 1},
      {R"([["A"],{"maxRejects":"10"}])", 1, 1},       {R"([["A"],{"onError":"skip"},["B"]])", 1, 3},
      {R"([["A"],{"text":"shown"}])", 1, 1},          {R"([["A"],{"displayedFields":"ZIP"}])", 1, 1},
      {R"([["A"],{"displayedFields":[1]}])", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    WriteFile(path, c.Text);
    try {
      LoadMappingFile(path);
      ADD_FAILURE() << "loaded";
    } catch (const EMappingFileError& e) {
      EXPECT_EQ(e.Partial.Rows.size(), c.RowsBefore);
      EXPECT_EQ(e.ElementCount, c.ElementCount);
    }
  }
}

TEST_F(MappingTest, AFieldMappedTwiceUnknownOrWithoutAColumnFailsTheImportInOneShortLine) {
  TBookBuilder book;
  book.Sheet("S").Header({"order_no", "name"}).Number(2, 1, 7).Text(2, 2, "x");
  LoadBook(importer, book);
  const std::string path = TempPath("prepare.json");
  struct Case {
    std::string Text;  // the mapping file; empty: the grid's letters are changed instead
    std::string Logged;
  };
  // Together with the 7 characters of "Field '" in front, 193 letters of this name fill the 200
  // that are kept.
  const std::string longName(100000, 'n');
  // The first case differs only in case, so a field counts as mapped twice whatever its spelling.
  const Case cases[] = {
      {R"([["A","a","ORDER_NO","Integer"],["B","b","order_no","Integer"]])",
       "数据导入失败[Prepare]Field 'ORDER_NO' is mapped more than once"},
      {R"([["A","a",")" + longName + R"(","Integer"]])",
       // The message, field name and all, is cut after 200 characters.
       "数据导入失败[Prepare]Field '" + std::string(193, 'n') + "..."},
      {"", "数据导入失败[Prepare]mapping row 1: \"a\" is not the letters of a worksheet column"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Logged);
    ASSERT_TRUE(importer.Connect(target.Settings));
    // LoadMapping would already refuse the letter "a", so it is put into the grid directly to
    // reach the check made by the import.
    if (c.Text.empty()) {
      importer.sgMapping.SetCell(0, 1, "a");
    } else {
      WriteFile(path, c.Text);
      // Loading does not compare the fields with the table, so even the unknown field gets this
      // far and is first refused by Import().
      ASSERT_TRUE(importer.LoadMapping(path));
    }
    host.Lines.clear();
    EXPECT_FALSE(importer.Import());
    ASSERT_FALSE(host.Lines.empty());
    EXPECT_EQ(host.Lines[0], c.Logged);
    // size() counts bytes, and each Chinese character in front takes three, hence a bound well
    // above 200.
    for (const std::string& line : host.Lines) EXPECT_LT(line.size(), 400u);
  }
}
