/*
 * Checks what the importer shows once a workbook is open: the sheet list, the header preview in
 * sgExcel and the worksheet side of sgMapping, along with the log lines and busy changes a
 * recording host collects. LoadBook hands over workbooks built in memory without calling
 * OpenWorkbook; the tests of a failed open and of undecodable formulas call it with a path. The
 * preview is turned on its side: a header cell becomes a grid row, with its column letter in grid
 * column 0 and its text in column 1.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Exceptions.h"
#include "TestSupport.h"

using namespace xlimport;
using namespace xlimport::test;
using tabulix::TCellValue;

namespace {
// Texts of one grid column from row 1 down, without the title row 0; a grid that has only the
// title row gives an empty list.
std::vector<std::string> Column(const TStringGrid& grid, int column) {
  std::vector<std::string> texts;
  for (int r = 1; r < grid.RowCount(); ++r) texts.push_back(grid.Cell(column, r));
  return texts;
}
}  // namespace

TEST(WorkbookPreview, ListsEverySheetAndPreviewsTheFirst) {
  TRecordingHost host;
  TImporter importer(host);
  TBookBuilder book;
  book.Sheet("订单").Header({"ID", "名称"}).Sheet("Empty").Sheet("Third").Text(1, 1, "x");
  LoadBook(importer, book, "/data/订单.xls");
  EXPECT_EQ(host.Lines, std::vector<std::string>{"Excel文件加载完成：/data/订单.xls"});
  EXPECT_EQ(importer.SheetNames(), (std::vector<std::string>{"订单", "Empty", "Third"}));
  EXPECT_EQ(importer.SelectedSheet(), 0);
  EXPECT_EQ(importer.sgExcel.RowCount(), 3);
  EXPECT_EQ(Column(importer.sgExcel, 0), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(Column(importer.sgExcel, 1), (std::vector<std::string>{"ID", "名称"}));
  EXPECT_EQ(importer.sgExcel.Cell(0, 0), "№");
  EXPECT_EQ(importer.sgExcel.Cell(1, 0), "Excel·Head");
}

TEST(WorkbookPreview, RunsToTheLastHeaderCellWithAText) {
  TRecordingHost host;
  TImporter importer(host);
  TBookBuilder book;
  // A blank header cell keeps its column, and the last one is not lost; blanks after the last text are no
  // columns.
  book.Sheet("S").Text(1, 1, "a").Text(1, 2, "b").Text(1, 4, "d").Blank(1, 5).Text(1, 6, " ").Text(2, 7,
                                                                                                   "data");
  LoadBook(importer, book);
  EXPECT_EQ(Column(importer.sgExcel, 0), (std::vector<std::string>{"A", "B", "C", "D"}));
  EXPECT_EQ(Column(importer.sgExcel, 1), (std::vector<std::string>{"a", "b", "", "d"}));

  // A second builder is needed because LoadInto moves the workbook out of the first. This header
  // has no text at all, so the four rows of the previous preview must go.
  TBookBuilder blanks;
  blanks.Sheet("S").Blank(1, 1).Blank(1, 2);
  LoadBook(importer, blanks);
  EXPECT_EQ(Column(importer.sgExcel, 1), (std::vector<std::string>{}));
}

TEST(WorkbookPreview, HeaderCellsOfAnyKindShowTheirText) {
  TRecordingHost host;
  TImporter importer(host);
  TBookBuilder book;
  tabulix::TFormula formula;
  // The preview takes Result, so the cell shows 2 and not =1+1.
  formula.Text = "=1+1";
  formula.Result = tabulix::TSingleFormulaValue::MakeNumber(2);
  book.Sheet("S")
      .Number(1, 1, 2021)
      .Set(1, 2, TCellValue::MakeBoolean(true))
      .Set(1, 3, TCellValue::MakeError(7))
      .Set(1, 4, TCellValue::MakeFormula(formula))
      .Text(1, 5, "Name");
  LoadBook(importer, book);
  EXPECT_EQ(Column(importer.sgExcel, 1), (std::vector<std::string>{"2021", "TRUE", "#DIV/0!", "2", "Name"}));
}

TEST(WorkbookPreview, PickingASheetClearsTheWorksheetSideOfTheMapping) {
  TRecordingHost host;
  TImporter importer(host);
  TBookBuilder book;
  book.Sheet("One").Header({"a", "b", "c"}).Sheet("Two").Header({"x"}).Sheet("Empty");
  LoadBook(importer, book);
  // Filled after the load, so only the SelectSheet calls below can change it. Columns 0 and 1 are
  // the worksheet side, which a new preview empties; 2 and 3 must survive.
  importer.sgMapping.SetRowCount(2);
  for (int c = 0; c < 4; ++c) importer.sgMapping.SetCell(c, 1, "v" + std::to_string(c));

  importer.SelectSheet(2);  // no rows: both grids stay
  // SelectSheet counts from 0 and ActiveSheet from 1. The empty sheet becomes active although the
  // preview still shows the three headers of One.
  EXPECT_EQ(importer.Xls().ActiveSheet(), 3);
  EXPECT_EQ(importer.sgExcel.RowCount(), 4);
  EXPECT_EQ(importer.sgMapping.Cell(0, 1), "v0");

  importer.SelectSheet(1);
  EXPECT_EQ(importer.sgExcel.RowCount(), 2);
  EXPECT_EQ(importer.sgExcel.Cell(1, 1), "x");
  EXPECT_EQ(importer.sgMapping.Cell(0, 1), "");
  EXPECT_EQ(importer.sgMapping.Cell(1, 1), "");
  EXPECT_EQ(importer.sgMapping.Cell(2, 1), "v2");
  EXPECT_EQ(importer.sgMapping.Cell(3, 1), "v3");
}

TEST(WorkbookPreview, AFailedOpenLeavesTheChooserEmptyAndTheCursorBack) {
  TRecordingHost host;
  TImporter importer(host);
  TBookBuilder book;
  book.Sheet("S").Header({"kept"});
  LoadBook(importer, book);
  // Drops the line logged by the load, so the check below sees only the failed open. BusyChanges
  // is not cleared: the pair true, false also shows that the busy state ends when OpenWorkbook
  // throws.
  host.Lines.clear();
  EXPECT_THROW(importer.OpenWorkbook(TempPath("does-not-exist.xls")), std::exception);
  EXPECT_TRUE(importer.SheetNames().empty());
  EXPECT_EQ(importer.SelectedSheet(), -1);
  EXPECT_TRUE(host.Lines.empty());
  EXPECT_EQ(host.BusyChanges, (std::vector<bool>{true, false}));
  EXPECT_EQ(importer.sgExcel.Cell(1, 1), "kept");
}

TEST(WorkbookPreview, FormulasThatCannotBeDecodedKeepTheirResultsAndAreCountedInOneLogLine) {
  const std::string file =
      std::string(XLIMPORT_SOURCE_DIR) + "/tests/fixtures/hostile/formula_nested_1000_parentheses.xlsx";
  {
    // A workbook loaded whole counts them when it opens.
    TRecordingHost host;
    TImporter importer(host);
    importer.StreamRows = false;
    importer.OpenWorkbook(file);
    EXPECT_EQ(importer.UndecodableFormulas(), 1);
    EXPECT_EQ(host.Lines,
              (std::vector<std::string>{"Excel文件加载完成：" + file, UndecodableFormulasText(1)}));
    EXPECT_EQ(importer.sgExcel.Cell(1, 1), "1");  // the header preview shows the cached result
  }
  // A streamed workbook has read no formula when it opens: the import counts those of the cells it read and
  // says so before its closing lines.
  TRecordingHost host;
  TImporter importer(host);
  importer.OpenWorkbook(file);
  EXPECT_EQ(importer.UndecodableFormulas(), 0);
  EXPECT_EQ(host.Lines, std::vector<std::string>{"Excel文件加载完成：" + file});
  EXPECT_EQ(importer.sgExcel.Cell(1, 1), "1");
  const std::string database = TempPath("undecodable.db");
  // A database left by an earlier run could already hold table t, and the import is meant to
  // create it.
  std::filesystem::remove(database);
  importer.CreateMissingTable = true;
  // The formula is in row 1, the row previewed as the header, so the import has to start there to
  // read and count it.
  importer.StartRow = 1;
  ASSERT_TRUE(importer.Connect({"SQLite", "", "", "", database, "t"})) << host.Last();
  // Leaves out what opening and connecting logged, so the comparison below covers the import
  // alone.
  host.Lines.clear();
  ASSERT_TRUE(importer.Import()) << host.Lines.front();
  EXPECT_EQ(importer.UndecodableFormulas(), 1);
  EXPECT_EQ(host.Lines, (std::vector<std::string>{UndecodableFormulasText(1), ImportFinishedText(1),
                                                  std::string(56, '=')}));
}
