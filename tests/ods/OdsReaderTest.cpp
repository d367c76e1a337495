/*
 * Builds small flat OpenDocument spreadsheets as strings, opens them from memory and compares the
 * cells read back with expected text. Helpers wrap a cell or row in a table and the table in a
 * document, so a case spells out just the part it is about. Further tests compare reading in
 * virtual mode with normal loading on files saved by real programs, and check that content beyond
 * the limits or with bad values ends in a given error code and message. Sheets, rows and columns
 * count from 1.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Exceptions.h"
#include "Stream.h"
#include "VirtualReading.h"
#include "Workbook.h"
#include "XlsFile.h"

namespace tabulix {
namespace {

// A flat document holding the given tables.
std::string FlatDocument(const std::string& tables) {
  // A prefix whose elements or attributes a case depends on has to be declared here; calcext is
  // present for the cell that carries an error result. An empty tables argument gives a
  // well-formed document without a sheet, which the failure cases use.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
         "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
         "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
         "xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\" "
         "office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\">"
         "<office:body><office:spreadsheet>" +
         tables + "</office:spreadsheet></office:body></office:document>";
}

// Both arguments go into the markup unescaped, so they must already be valid XML. Empty rows give
// a sheet that has a name and columns but no cells, like the one called Second below.
std::string Table(const std::string& rows, const std::string& name = "S") {
  return "<table:table table:name=\"" + name + "\"><table:table-column table:number-columns-repeated=\"3\"/>" +
         rows + "</table:table>";
}

// The stream is gone when this returns, yet the callers read cells afterwards. Open therefore has
// to take in all it needs before it comes back.
void OpenText(TXlsFile& file, const std::string& document) {
  TMemoryStream stream(document);
  file.Open(stream);
}

// The value of a cell (1-based) as text: numbers in shortest form, strings as they are, b:/e: for
// booleans and errors, "" for empty cells.
std::string CellText(const TXlsFile& file, int row, int column) {
  int xf = 0;
  const TCellValue value = file.GetCellValue(row, column, xf);
  // The prefixes keep kinds apart that would otherwise look alike: an error with code 7 reads e:7
  // and the number 7 reads 7, so a case checks the type together with the value.
  switch (value.Kind) {
    case TCellValueType::Empty:
      return "";
    case TCellValueType::Number: {
      char buffer[40];
      // Seventeen significant digits tell any two doubles apart, so a value that is off in its
      // last bit fails. The price is that 99.95 appears as 99.950000000000003 in the expectations.
      // The longest such text, with sign and three-digit exponent, is 24 characters and fits the
      // buffer.
      std::snprintf(buffer, sizeof buffer, "%.17g", value.Number);
      return buffer;
    }
    case TCellValueType::Boolean:
      return value.AsBoolean() ? "b:true" : "b:false";
    case TCellValueType::Error:
      return "e:" + std::to_string(value.AsError());
    default:
      return ToString(value);
  }
}

struct TCellCase {
  const char* Label;
  const char* Cell;      // one table:table-cell element, the first of its row
  const char* Expected;  // CellText of A1
};

// Dates and durations become day counts: 1999-12-31T18:00:00 is day 36525 plus 18/24, so 36525.75,
// and -P1DT6H is -(1 + 6/24) = -1.25. For an error cell the result comes from the calcext type and
// the shown #DIV/0!, not from the stored value 0. In paragraphs, runs of white space shrink to one
// space and leading space goes, but a space at the end stays.
TEST(OdsCells, ValueOfEachType) {
  const TCellCase cases[] = {
      {"float", R"(<table:table-cell office:value-type="float" office:value="-12.5"><text:p>-12,50</text:p></table:table-cell>)", "-12.5"},
      {"percentage", R"(<table:table-cell office:value-type="percentage" office:value="0.125"><text:p>13%</text:p></table:table-cell>)", "0.125"},
      {"currency", R"(<table:table-cell office:value-type="currency" office:currency="EUR" office:value="99.95"><text:p>99,95 €</text:p></table:table-cell>)", "99.950000000000003"},
      {"date", R"(<table:table-cell office:value-type="date" office:date-value="2024-02-29"/>)", "45351"},
      {"date with time", R"(<table:table-cell office:value-type="date" office:date-value="1999-12-31T18:00:00"/>)", "36525.75"},
      {"date with fraction of seconds", R"(<table:table-cell office:value-type="date" office:date-value="2000-01-01T00:00:00.5"/>)", "36526.000005787035"},
      {"time", R"(<table:table-cell office:value-type="time" office:time-value="PT12H30M00S"/>)", "0.52083333333333337"},
      {"time past a day", R"(<table:table-cell office:value-type="time" office:time-value="PT36H"/>)", "1.5"},
      {"negative duration with days", R"(<table:table-cell office:value-type="time" office:time-value="-P1DT6H"/>)", "-1.25"},
      {"boolean", R"(<table:table-cell office:value-type="boolean" office:boolean-value="true"><text:p>TRUE</text:p></table:table-cell>)", "b:true"},
      {"formula keeps its cached value", R"(<table:table-cell table:formula="of:=1+1" office:value-type="float" office:value="2"><text:p>2</text:p></table:table-cell>)", "2"},
      {"error result", R"(<table:table-cell table:formula="of:=1/0" office:value-type="float" office:value="0" calcext:value-type="error"><text:p>#DIV/0!</text:p></table:table-cell>)", "e:7"},
      {"string value attribute wins", R"(<table:table-cell office:value-type="string" office:string-value="stored"><text:p>shown</text:p></table:table-cell>)", "stored"},
      {"value, not displayed text", R"(<table:table-cell office:value-type="float" office:value="3.14159"><text:p>3.1</text:p></table:table-cell>)", "3.1415899999999999"},
      {"paragraphs joined", R"(<table:table-cell office:value-type="string"><text:p>one</text:p><text:p>two</text:p><text:p/></table:table-cell>)", "one\ntwo\n"},
      {"spaces, tabs, line breaks", R"(<table:table-cell office:value-type="string"><text:p>a<text:s text:c="3"/>b<text:tab/>c<text:line-break/>d<text:s/></text:p></table:table-cell>)", "a   b\tc\nd "},
      {"spans and links read through", R"(<table:table-cell office:value-type="string"><text:p>x <text:span text:style-name="T1">bold <text:a xlink:href="u">link</text:a></text:span> y</text:p></table:table-cell>)", "x bold link y"},
      {"white space collapsed", "<table:table-cell office:value-type=\"string\"><text:p>\n  lead  and\n trail </text:p></table:table-cell>", "lead and trail "},
      {"annotation left out", R"(<table:table-cell office:value-type="string"><office:annotation><dc:creator>me</dc:creator><text:p>note</text:p></office:annotation><text:p>value</text:p></table:table-cell>)", "value"},
      {"references decoded, no Open XML escapes", R"(<table:table-cell office:value-type="string"><text:p>&lt;a&gt; &amp; &#x20AC; _x0041_</text:p></table:table-cell>)", "<a> & \xE2\x82\xAC _x0041_"},
      {"untyped cell with text is a string", R"(<table:table-cell><text:p>plain</text:p></table:table-cell>)", "plain"},
      {"untyped cell without text is empty", R"(<table:table-cell table:style-name="ce1"/>)", ""},
  };
  for (const TCellCase& c : cases) {
    SCOPED_TRACE(c.Label);
    // A new file object per case keeps a cell or format of one document from showing up in the
    // next.
    TXlsFile file;
    OpenText(file, FlatDocument(Table(std::string("<table:table-row>") + c.Cell + "</table:table-row>")));
    EXPECT_EQ(file.FileFormat(), TFileFormats::Ods);
    EXPECT_EQ(CellText(file, 1, 1), c.Expected);
  }
}

// The file gives these cells no style, so the reader has to choose a date format itself; without
// one the values would show as bare serial numbers. Built-in format 22 shows date and time, 46
// shows elapsed hours, and the plain number keeps 0, which is General.
TEST(OdsCells, DatesAndTimesCarryDateFormats) {
  TXlsFile file;
  OpenText(file, FlatDocument(Table(
                     R"(<table:table-row><table:table-cell office:value-type="date" office:date-value="2024-02-29T13:45:30"/>)"
                     R"(<table:table-cell office:value-type="time" office:time-value="PT1H"/>)"
                     R"(<table:table-cell office:value-type="float" office:value="1"/></table:table-row>)")));
  // Starting at -1 makes an index that was never filled in visible: cast to size_t it is far out
  // of range, and at() throws.
  int xf = -1;
  EXPECT_EQ(file.GetCellValue(1, 1, xf).Kind, TCellValueType::Number);
  const auto& globals = file.Workbook().Globals;
  EXPECT_EQ(globals.CellXF.at(static_cast<size_t>(xf)).Format, 22);
  file.GetCellValue(1, 2, xf);
  EXPECT_EQ(globals.CellXF.at(static_cast<size_t>(xf)).Format, 46);
  file.GetCellValue(1, 3, xf);
  EXPECT_EQ(globals.CellXF.at(static_cast<size_t>(xf)).Format, 0);
}

TEST(OdsCells, RepeatsCoveredCellsAndSheets) {
  // The header row is row 1, the repeated row covers 2 and 3, and the group adds 1048570 empty
  // rows up to 1048573, so the last row is 1048574. In it 1 + 16000 empty cells put the 9 in
  // column 16002. Repeated empty cells have to move the position without being stored, or this
  // small document would need billions of cells.
  const std::string rows =
      R"(<table:table-header-rows><table:table-row><table:table-cell office:value-type="string"><text:p>h</text:p></table:table-cell></table:table-row></table:table-header-rows>)"
      R"(<table:table-row table:number-rows-repeated="2"><table:table-cell table:number-columns-repeated="2" office:value-type="float" office:value="7"/>)"
      R"(<table:table-cell table:number-columns-spanned="2" office:value-type="string"><text:p>m</text:p></table:table-cell>)"
      R"(<table:covered-table-cell/><table:table-cell office:value-type="float" office:value="5"/></table:table-row>)"
      R"(<table:table-row-group><table:table-row table:number-rows-repeated="1048570"><table:table-cell table:number-columns-repeated="16384"/></table:table-row></table:table-row-group>)"
      R"(<table:table-row><table:table-cell/><table:table-cell table:number-columns-repeated="16000"/><table:table-cell office:value-type="float" office:value="9"/></table:table-row>)";
  TXlsFile file;
  // The same rows stand before and after an empty sheet, so row or column positions carried over
  // from one sheet to the next would shift the cells of the third.
  OpenText(file, FlatDocument(Table(rows, "First") + Table("", "Second") + Table(rows, "Third")));
  ASSERT_EQ(file.SheetCount(), 3);
  EXPECT_EQ(file.GetSheetName(2), "Second");
  for (int sheet : {1, 3}) {
    // CellText reads from the active sheet, so the switch has to come before the reads.
    file.SetActiveSheet(sheet);
    EXPECT_EQ(CellText(file, 1, 1), "h");
    for (int row : {2, 3}) {
      EXPECT_EQ(CellText(file, row, 1), "7");
      EXPECT_EQ(CellText(file, row, 2), "7");
      EXPECT_EQ(CellText(file, row, 3), "m");
      EXPECT_EQ(CellText(file, row, 4), "");  // covered: keeps its column
      EXPECT_EQ(CellText(file, row, 5), "5");
    }
    EXPECT_EQ(CellText(file, 1048574, 16002), "9");  // after a million empty rows
    EXPECT_EQ(file.RowCount(), 1048574);
  }
}

// Reads every cell of a sheet in virtual mode as "row,column=text".
class TCollect final : public IVirtualCellReader {
 public:
  // The value is turned into text during the call, so no pointer into the reader's data is kept
  // for later. The position is part of the text, which lets a plain vector comparison find
  // misplaced cells as well as wrong values.
  bool ReadCell(const TVirtualCell& cell) override {
    Cells.push_back(std::to_string(cell.Row) + "," + std::to_string(cell.Column) + "=" + ToString(*cell.Value));
    return true;
  }
  std::vector<std::string> Cells;
};

// The normally loaded file serves as the expectation, so the fixtures need no written list of
// cells. What is checked is that both ways of reading agree, not that either gives particular
// values.
TEST(OdsFixtures, VirtualReadingGivesTheLoadedCells) {
  for (const char* name : {"libreoffice.ods", "gnumeric.ods"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string(ODS_FIXTURES) + "/" + name;
    TXlsFile loaded;
    loaded.Open(path);
    TXlsFile streamed;
    // The mode is set before Open; the cells are then delivered to the collector sheet by sheet
    // through ReadSheetCells.
    streamed.VirtualMode = true;
    streamed.Open(path);
    ASSERT_EQ(streamed.SheetCount(), loaded.SheetCount());
    for (int sheet = 1; sheet <= loaded.SheetCount(); ++sheet) {
      EXPECT_EQ(streamed.GetSheetName(sheet), loaded.GetSheetName(sheet));
      TCollect collect;
      streamed.ReadSheetCells(sheet, collect);
      std::vector<std::string> expected;
      loaded.SetActiveSheet(sheet);
      // The expected list runs by row, then by column, and leaves empty cells out. Since vectors
      // compare in order, virtual reading has to report cells in that same order and skip empty
      // ones. A fixture with cells beyond column 400 would fail here until this bound is raised.
      for (int row = 1; row <= loaded.RowCount(); ++row)
        for (int column = 1; column <= 400; ++column) {
          int xf = 0;
          const TCellValue value = loaded.GetCellValue(row, column, xf);
          if (value.Kind != TCellValueType::Empty)
            expected.push_back(std::to_string(row) + "," + std::to_string(column) + "=" + ToString(value));
        }
      EXPECT_EQ(collect.Cells, expected);
    }
  }
}

// MessagePart is the piece of the message that helps a user find the trouble, such as the row, the
// limit or the attribute name; the rest of the wording may change without breaking a case.
struct TFailureCase {
  const char* Label;
  std::string Document;
  int Code;
  const char* MessagePart;
};

TEST(OdsLimits, HostileContentFailsWithItsMessage) {
  // These 100000 nested spans are legal and must open, so they are kept out of the failure table
  // and read at the end. A reader calling itself once per level would be likely to run out of
  // stack.
  std::string deepSpans = "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>";
  for (int i = 0; i < 100000; ++i) deepSpans += "<text:span>";
  deepSpans += "x";
  for (int i = 0; i < 100000; ++i) deepSpans += "</text:span>";
  deepSpans += "</text:p></table:table-cell></table:table-row>";
  // The first two cases name the first position outside the grid: row 1048576 + 1 and column 16384
  // + 1. The third stays inside the grid but asks for 1048576 * 16384 cells, about 17 billion, so
  // a separate limit of 4194304 has to stop it. Small inputs with huge counts must fail early
  // instead of filling memory.
  const TFailureCase cases[] = {
      {"non-empty rows repeated past the grid",
       FlatDocument(Table(R"(<table:table-row table:number-rows-repeated="1000000000"><table:table-cell office:value-type="float" office:value="1"/></table:table-row>)")),
       181, "row 1048577"},
      {"non-empty cells repeated past the grid",
       FlatDocument(Table(R"(<table:table-row><table:table-cell table:number-columns-repeated="20000" office:value-type="float" office:value="1"/></table:table-row>)")),
       181, "column 16385"},
      {"repeats within the grid past the cell limit",
       FlatDocument(Table(R"(<table:table-row table:number-rows-repeated="1048576"><table:table-cell table:number-columns-repeated="16384" office:value-type="float" office:value="1"/></table:table-row>)")),
       182, "4194304"},
      {"text past what a cell holds",
       FlatDocument(Table(R"(<table:table-row><table:table-cell office:value-type="string"><text:p><text:s text:c="4000000000"/></text:p></table:table-cell></table:table-row>)")),
       183, "32767"},
      {"a value that is no number",
       FlatDocument(Table(R"(<table:table-row><table:table-cell office:value-type="float" office:value="1,5"/></table:table-row>)")),
       184, "office:value"},
      {"a date that is no date",
       FlatDocument(Table(R"(<table:table-row><table:table-cell office:value-type="date" office:date-value="29.02.2024"/></table:table-row>)")),
       184, "office:date-value"},
      {"a repeat count that is no number",
       FlatDocument(Table(R"(<table:table-row table:number-rows-repeated="-3"/>)")), 184, "number-rows-repeated"},
      {"no table", FlatDocument(""), 180, "content.xml"},
  };
  for (const TFailureCase& c : cases) {
    SCOPED_TRACE(c.Label);
    TXlsFile file;
    try {
      OpenText(file, c.Document);
      // Reached when the document opened without an error. An exception outside the
      // ETabulixException family is not caught here and fails the test as well.
      ADD_FAILURE() << "opened";
    } catch (const ETabulixException& e) {
      EXPECT_EQ(e.ErrorCode(), c.Code) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.MessagePart), std::string::npos) << e.what();
    }
  }
  TXlsFile file;  // deep nesting inside a paragraph costs no stack
  OpenText(file, FlatDocument(Table(deepSpans)));
  EXPECT_EQ(CellText(file, 1, 1), "x");
}

}  // namespace
}  // namespace tabulix
