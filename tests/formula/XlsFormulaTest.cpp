// Formula cells of .xls files written by LibreOffice from formulas of known text (see
// tests/fixtures/formula/make_formula_fixtures.py): our text equals the text written and our cached results
// equal what python3-xlrd reads.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "CellList.h"
#include "FormulaRecord.h"
#include "FormulaText.h"
#include "Workbook.h"
#include "XlsFile.h"
#include "XlsLoad.h"

namespace tabulix {
namespace {

const std::string kFixtures = FORMULA_FIXTURES_DIR;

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

// The same cells through the workbook object: text, result and the formula reference style it is asked for.
TEST(XlsFormulas, WorkbookObjectGivesTheText) {
  std::ifstream in(kFixtures + "/lo_formulas.json");
  const nlohmann::json expected = nlohmann::json::parse(in);
  TXlsFile file;
  file.Open(kFixtures + "/lo_formulas.xls");
  file.SetActiveSheet(1);  // "Data"
  for (const auto& cell : expected["cells"]) {
    const int row = cell["row"], column = cell["column"];
    const std::string written = cell["text"];
    file.FormulaReferenceStyle = TFormulaReferenceStyle::A1;
    EXPECT_EQ(file.GetCellValue(row + 1, column + 1).AsFormula().Text, Normalized(written));
    const TFormulaRecord* record = file.Workbook().Sheets[0]->Cells()->FormulaAt(row, column);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->ContainsSubtotal, written.find("SUBTOTAL(") != std::string::npos) << written;
    if (cell["r1c1"].is_string()) {
      file.FormulaReferenceStyle = TFormulaReferenceStyle::R1C1;
      EXPECT_EQ(file.GetCellValue(row + 1, column + 1).AsFormula().Text, cell["r1c1"].get<std::string>());
    }
  }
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
