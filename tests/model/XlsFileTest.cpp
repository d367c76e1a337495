/*
 * Exercises TXlsFile as a caller sees it: refusals before anything is open, reads and sheet
 * switches on a workbook held in memory, and refusals of unusable streams. Tests that need content
 * build it with ThreeSheets and hand it over through AdoptLoadedWorkbook. The records they build
 * count rows, columns and sheets from zero, while the questions put to TXlsFile count from one,
 * and the expected values rest on that shift.
 */
#include <gtest/gtest.h>

#include "Exceptions.h"
#include "Workbook.h"
#include "XlsFile.h"

using namespace tabulix;

namespace {
// `activeSheetInFile` counts from zero and is not checked here, so a test can pass 7 to imitate a
// file that names a sheet it lacks. The sheets hold the address of the workbook's Globals; moving
// the unique_ptr later leaves the workbook where it is on the heap, so that address stays valid.
std::unique_ptr<TWorkbook> ThreeSheets(int activeSheetInFile) {
  auto workbook = std::make_unique<TWorkbook>();
  for (const char* name : {"First", "Second", "Third"}) {
    // Name and sheet are added in the same turn because the two lists are matched by position.
    workbook->Globals.BoundSheets.push_back(TBoundSheetRecord{0, {}, {}, name, {}});
    workbook->Sheets.push_back(std::make_unique<TWorkSheet>(TSheetKind::Worksheet, &workbook->Globals));
  }
  TWindow1Record window;
  window.ActiveSheet = activeSheetInFile;
  workbook->Globals.Windows.push_back(window);
  TCellList& cells = *workbook->Sheets[0]->Cells();
  // The first row gets columns 0, 1 and 3. The gap makes the third stored cell sit in column 4
  // when counted from one, so an index cannot pass for a column number.
  cells.AddCell(TCell::MakeInlineNumberCell(0, 0, 6), 0);
  cells.AddCell(TCell::MakeInlineNumberCell(1, 0, 10), 0);
  cells.AddCell(TCell::MakeCell(3, 5, TBlankRecord::Shared()), 0);
  return workbook;
}

template <typename F>
void ExpectCoreError(F&& f, int code, const std::string& message) {
  // An exception of an unrelated type is not caught here; it leaves the helper and GoogleTest
  // fails the test with it.
  try {
    f();
    ADD_FAILURE() << "expected code " << code;
  } catch (const ETabulixCoreException& e) {
    EXPECT_EQ(e.ErrorCode(), code);
    EXPECT_EQ(e.what(), message);
  }
}
}  // namespace

TEST(XlsFile, CellQuestionsNeedAnOpenFile) {
  TXlsFile xls;
  EXPECT_EQ(xls.ActiveSheet(), 0);
  EXPECT_TRUE(xls.FileName().empty());
  EXPECT_EQ(xls.SheetCount(), 0);
  ExpectCoreError([&] { xls.RowCount(); }, 2, "There is no open file.");
  ExpectCoreError([&] { xls.CellCountInRow(1); }, 2, "There is no open file.");
  ExpectCoreError([&] { xls.GetCellValue(1, 1); }, 2, "There is no open file.");
  ExpectCoreError([&] { xls.SetActiveSheet(1); }, 2, "There is no open file.");
  // The name lookup checks its index against the sheet list, so with no file it reports an empty
  // list (6) and not the missing file (2).
  ExpectCoreError([&] { xls.GetSheetName(1); }, 6,
                  "Invalid value for parameter \"ActiveSheet\": 1 There are no elements in the list.");
}

TEST(XlsFile, AnswersFromTheActiveSheet) {
  TXlsFile xls;
  xls.AdoptLoadedWorkbook(ThreeSheets(0), TFileFormats::Xls);
  EXPECT_EQ(xls.ActiveSheet(), 1);
  EXPECT_EQ(xls.SheetCount(), 3);
  EXPECT_EQ(xls.GetSheetName(2), "Second");
  EXPECT_EQ(xls.RowCount(), 1);
  // The blank cell counts because it is stored; the gap in column 3 does not.
  EXPECT_EQ(xls.CellCountInRow(1), 3);
  EXPECT_EQ(xls.CellCountInRow(2), 0);
  EXPECT_EQ(xls.GetCellValue(1, 2).AsNumber(), 2);
  // The last permitted row and column (2^20 and 2^14) hold nothing here, which gives an empty
  // value and no error.
  EXPECT_TRUE(xls.GetCellValue(1048576, 16384).IsEmpty());
  int xf;
  EXPECT_TRUE(xls.GetCellValue(1, 4, xf).IsEmpty());
  EXPECT_EQ(xf, 5);
  EXPECT_EQ(xls.ColFromIndex(1, 3), 4);
  EXPECT_EQ(xls.GetCellValueIndexed(1, 2, xf).AsNumber(), 2);
  xls.SetActiveSheet(3);
  EXPECT_EQ(xls.RowCount(), 0);
  // Switching sheets must move the selection mark and also the window's zero-based number, here 3
  // - 1 = 2.
  EXPECT_TRUE(xls.Workbook().Sheets[2]->Selected);
  EXPECT_FALSE(xls.Workbook().Sheets[0]->Selected);
  EXPECT_EQ(xls.Workbook().Globals.Windows[0].ActiveSheet, 2);
}

TEST(XlsFile, StringCellsGiveTheirTextWithoutACopy) {
  auto workbook = ThreeSheets(0);
  TSST& strings = workbook->Globals.SST;
  TCellList& cells = *workbook->Sheets[0]->Cells();
  cells.AddCell(TCell::MakeCell(0, 3, strings.AddString("shared text")), 1);
  cells.AddCell(TCell::MakeCell(1, 4, strings.AddString("shared text", {{2, 1}})), 1);
  cells.AddCell(TCell::MakeCell(2, 0, strings.AddString("shared text")), 1);
  cells.AddCell(TCell::MakeCell(3, 0, TBoolErrRecord::Shared(1, false)), 1);
  TXlsFile xls;
  xls.AdoptLoadedWorkbook(std::move(workbook), TFileFormats::Xlsx);
  std::string_view first, withRuns, again;
  int xf = -1;
  ASSERT_TRUE(xls.GetStringViewIndexed(2, 1, first, xf));
  EXPECT_EQ(first, "shared text");
  EXPECT_EQ(xf, 3);
  ASSERT_TRUE(xls.GetStringViewIndexed(2, 2, withRuns, xf));
  EXPECT_EQ(withRuns, "shared text");  // the runs are left out
  EXPECT_EQ(xf, 4);
  ASSERT_TRUE(xls.GetStringViewIndexed(2, 3, again, xf));
  EXPECT_EQ(again.data(), first.data());  // both views show the one stored text
  EXPECT_EQ(xls.GetCellValueIndexed(2, 1, xf).AsString().Value, first);
  // The value 9 is a marker: it is still there after the loop only if the refused calls leave `xf`
  // alone.
  xf = 9;
  // In order: a boolean, a number, a blank, an index past the row's last cell, and a row without
  // cells.
  for (const auto& [row, index] : {std::pair{2, 4}, {1, 1}, {1, 3}, {2, 5}, {3, 1}}) {
    std::string_view text = "kept";
    EXPECT_FALSE(xls.GetStringViewIndexed(row, index, text, xf)) << row << " " << index;
    EXPECT_EQ(text, "kept");
  }
  EXPECT_EQ(xf, 9);
  ExpectCoreError(
      [&] {
        std::string_view text;
        xls.GetStringViewIndexed(0, 1, text, xf);
      },
      3, "Invalid row index: \"0\"");
}

TEST(XlsFile, ChecksRowsColumnsAndSheetIndexes) {
  TXlsFile xls;
  xls.AdoptLoadedWorkbook(ThreeSheets(1), TFileFormats::Xls);
  EXPECT_EQ(xls.ActiveSheet(), 2);
  ExpectCoreError([&] { xls.GetCellValue(0, 1); }, 3, "Invalid row index: \"0\"");
  ExpectCoreError([&] { xls.GetCellValue(1048577, 1); }, 3, "Invalid row index: \"1048577\"");
  ExpectCoreError([&] { xls.GetCellValue(1, 16385); }, 4, "Invalid column index: \"16385\"");
  ExpectCoreError([&] { xls.CellCountInRow(0); }, 3, "Invalid row index: \"0\"");
  ExpectCoreError([&] { xls.SetActiveSheet(4); }, 5,
                  "Invalid value for parameter \"ActiveSheet\": 4 is not on the range 1 - 3");
  ExpectCoreError([&] { xls.GetSheetName(0); }, 5,
                  "Invalid value for parameter \"ActiveSheet\": 0 is not on the range 1 - 3");
  EXPECT_EQ(xls.ActiveSheet(), 2);  // failed checks change nothing
}

TEST(XlsFile, AnOutOfRangeActiveSheetInTheFileSettlesOnTheFirst) {
  TXlsFile xls;
  xls.AdoptLoadedWorkbook(ThreeSheets(7), TFileFormats::Xls);
  EXPECT_EQ(xls.ActiveSheet(), 1);
  EXPECT_TRUE(xls.Workbook().Sheets[0]->Selected);
}

TEST(XlsFile, OpeningRefusesEmptyAndUnknownContent) {
  TXlsFile xls;
  TMemoryStream empty(std::vector<unsigned char>{});
  try {
    xls.Open(empty);
    FAIL();
  } catch (const ETabulixXlsAdapterException& e) {
    EXPECT_EQ(e.ErrorCode(), 84);
  }
  TMemoryStream atEnd(std::vector<unsigned char>{1, 2, 3});
  // The stream has three bytes but is positioned behind them, which is reported differently (85)
  // from a stream without content (84).
  atEnd.Seek(3);
  try {
    xls.Open(atEnd);
    FAIL();
  } catch (const ETabulixXlsAdapterException& e) {
    EXPECT_EQ(e.ErrorCode(), 85);
  }
  TMemoryStream text(std::vector<unsigned char>{'a', ',', 'b', '\n'});
  try {
    xls.Open(text);
    FAIL();
  } catch (const ETabulixXlsAdapterException& e) {
    EXPECT_EQ(e.ErrorCode(), 65);
  }
}
