// Formula cells of .xls files written by LibreOffice from formulas of known text (see
// tests/fixtures/formula/make_formula_fixtures.py): our text equals the text written and our cached results
// equal what python3-xlrd reads.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "Biff8Loader.h"
#include "CellList.h"
#include "FormulaRecord.h"
#include "FormulaText.h"
#include "LoaderFormulaDecoder.h"
#include "Ole2File.h"
#include "RecordReader.h"
#include "Stream.h"
#include "Workbook.h"

namespace tabulix {
namespace {

const std::string kFixtures = FORMULA_FIXTURES_DIR;

// A workbook loaded by the binary loader with the token decoder, plus the globals records formulas refer to.
struct TLoadedBook {
  TWorkbook Workbook;
  TExternSheetTable ExternSheets;
};

std::unique_ptr<TLoadedBook> Load(const std::string& path) {
  auto book = std::make_unique<TLoadedBook>();
  TFileStream file(path);
  TOle2File container(file, false);
  container.SelectStream("Workbook", false);
  {
    TBiffRecordReader reader(container);
    reader.ReadFirstHeader();
    for (;;) {
      reader.ReadRecord();
      const std::span<const unsigned char> body(reader.Data(), reader.TotalLength());
      if (reader.Id() == 0x000A) break;
      if (reader.Id() == 0x01AE) ReadSupBook(body, book->ExternSheets);
      if (reader.Id() == 0x0017) ReadExternSheet(body, book->ExternSheets);
      if (reader.Id() == 0x0023) ReadExternName(body, book->ExternSheets);
      if (reader.Id() == 0x0018) book->Workbook.Globals.Names.push_back({ReadDefinedNameText(body)});
    }
  }
  container.Seek(0);
  TBiff8FormulaOptions options;
  options.ExternSheets = &book->ExternSheets;
  TBiff8Loader loader(container, book->Workbook, MakeBiff8TokenDecoder(book->Workbook.Globals, options));
  loader.LoadWorkbook();
  return book;
}

const TCellList& SheetCells(const TLoadedBook& book, const std::string& name) {
  const auto& sheets = book.Workbook.Globals.BoundSheets;
  for (size_t i = 0; i < sheets.size(); ++i) {
    if (sheets[i].Name == name) return *book.Workbook.Sheets[i]->Cells();
  }
  throw std::runtime_error("no sheet " + name);
}

std::string Text(const TLoadedBook& book, const TCellList& cells, int row, int column,
                 TFormulaReferenceStyle style) {
  const TFormulaRecord* record = cells.FormulaAt(row, column);
  if (record == nullptr) return "(no formula)";
  const TWorkbookFormulaNames names(&book.Workbook.Globals, &book.ExternSheets);
  TFormulaTextContext context;
  context.Names = &names;
  context.Cells = &cells;
  context.Style = style;
  context.Row = row;
  context.Column = column;
  return TFormulaConvertInternalToText::Convert(*record->Tokens, context);
}

// Where the text read differs from the text typed without changing the formula: the writer stores a single
// cell of a sheet range as a one-cell area, and numbers are shown with a two-digit exponent.
std::string Normalized(const std::string& text) {
  if (text == "=SUM(Data:Other!A1)") return "=SUM(Data:Other!A1:A1)";
  if (text == "=A1*1.5E-7") return "=A1*1.5E-07";
  return text;
}

TEST(XlsFormulas, LibreOfficeFormulasReadAsWritten) {
  std::ifstream in(kFixtures + "/lo_formulas.json");
  ASSERT_TRUE(in) << "fixture list missing";
  const nlohmann::json expected = nlohmann::json::parse(in);
  const auto book = Load(kFixtures + "/lo_formulas.xls");
  const TCellList& cells = SheetCells(*book, expected["sheet"]);
  int checked = 0;
  for (const auto& cell : expected["cells"]) {
    const int row = cell["row"], column = cell["column"];
    const std::string written = cell["text"];
    SCOPED_TRACE(written + " at row " + std::to_string(row + 1) + ", column " + std::to_string(column + 1));
    EXPECT_EQ(Text(*book, cells, row, column, TFormulaReferenceStyle::A1), Normalized(written));
    if (cell["r1c1"].is_string()) {
      EXPECT_EQ(Text(*book, cells, row, column, TFormulaReferenceStyle::R1C1),
                cell["r1c1"].get<std::string>());
    }
    int xf = 0;
    const TCellValue value = cells.GetCellValue(row, column, TFormulaReferenceStyle::A1, true, xf);
    ASSERT_TRUE(value.IsFormula());
    const TSingleFormulaValue& result = value.FormulaResult;
    const std::string kind = cell["kind"];
    if (kind == "number") {
      EXPECT_EQ(result.Kind, TFormulaValueType::Number);
      EXPECT_DOUBLE_EQ(result.Number, cell["value"].get<double>());
    } else if (kind == "string") {
      EXPECT_EQ(result.Kind, TFormulaValueType::StringValue);
      EXPECT_EQ(result.Text, cell["value"].get<std::string>());
    } else if (kind == "boolean") {
      EXPECT_EQ(result.Kind, TFormulaValueType::Boolean);
      EXPECT_EQ(result.Number, cell["value"].get<double>());
    } else if (kind == "error") {
      EXPECT_EQ(result.Kind, TFormulaValueType::Error);
      EXPECT_EQ(result.Number, cell["value"].get<double>());
    } else {
      ADD_FAILURE() << "unexpected kind " << kind;
    }
    ++checked;
  }
  EXPECT_GT(checked, 60);
}

TEST(XlsFormulas, ArrayFormulaSpans) {
  const auto book = Load(kFixtures + "/lo_formulas.xls");
  const TCellList& cells = SheetCells(*book, "Data");
  struct Case {
    int Row, Column;
    TFormulaSpan Span;
  };
  const Case cases[] = {{0, 7, TFormulaSpan::Make(1, 1, true)},
                        {0, 8, TFormulaSpan::Make(3, 1, true)},
                        {1, 8, TFormulaSpan::Make(3, 1, false)},
                        {2, 8, TFormulaSpan::Make(3, 1, false)},
                        {0, 4, TFormulaSpan::Make(1, 1, true)}};
  for (const Case& c : cases) {
    int xf = 0;
    const TCellValue value = cells.GetCellValue(c.Row, c.Column, TFormulaReferenceStyle::A1, false, xf);
    ASSERT_TRUE(value.IsFormula());
    EXPECT_EQ(value.FormulaSpan, c.Span) << c.Row << "," << c.Column;
  }
}

}  // namespace
}  // namespace tabulix
