// The Open XML loader on small packages: cell types, columns and rows, formulas, workbook and style parts,
// and damaged packages that must fail with the documented errors.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <string>

#include "Exceptions.h"
#include "PackageTestSupport.h"
#include "Stream.h"
#include "Workbook.h"
#include "XlsFile.h"
#include "XmlReader.h"

namespace tabulix {
namespace {

using pkgtest::Package;
using pkgtest::Sheet;

std::string WorkbookPart(const std::string& inner,
                         const std::string& sheets = "<sheet name=\"S1\" sheetId=\"1\" r:id=\"rId1\"/>") {
  return std::string("<workbook xmlns=\"") + pkgtest::kMain + "\" xmlns:r=\"" + pkgtest::kRel + "\">" +
         inner + "<sheets>" + sheets + "</sheets></workbook>";
}

std::string WorkbookRels(const std::string& extra = "") {
  return pkgtest::Rels({{"rId1", pkgtest::RelType("worksheet"), "worksheets/sheet1.xml"},
                        {"rId2", pkgtest::RelType("sharedStrings"), "sharedStrings.xml"},
                        {"rId3", pkgtest::RelType("styles"), "styles.xml"}}) +
         extra;
}

std::string SharedStrings(const std::string& items) {
  return std::string("<sst xmlns=\"") + pkgtest::kMain + "\">" + items + "</sst>";
}

struct TOpened {
  std::unique_ptr<TXlsFile> File;
};

std::unique_ptr<TXlsFile> OpenPackage(const std::string& bytes, bool recovery = false) {
  auto file = std::make_unique<TXlsFile>();
  file->RecoverDamagedContent = recovery;
  TMemoryStream stream(bytes);
  file->Open(stream);
  return file;
}

std::unique_ptr<TXlsFile> OpenSheet(const std::string& sheetData, const std::string& workbookInner = "",
                                    const std::string& strings = "") {
  std::map<std::string, std::string> parts = {
      {"xl/worksheets/sheet1.xml", Sheet(sheetData)},
      {"xl/workbook.xml", WorkbookPart(workbookInner)},
      {"xl/_rels/workbook.xml.rels", WorkbookRels()},
  };
  if (!strings.empty()) parts["xl/sharedStrings.xml"] = SharedStrings(strings);
  return OpenPackage(Package(parts));
}

std::string Describe(const TCellValue& value) {
  switch (value.Kind) {
    case TCellValueType::Empty:
      return "empty";
    case TCellValueType::Number:
    case TCellValueType::DateTime: {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "n:%.17g", value.Number);
      return buffer;
    }
    case TCellValueType::StringValue:
      return "s:" + value.Text.Value;
    case TCellValueType::Boolean:
      return value.Number != 0 ? "b:true" : "b:false";
    case TCellValueType::Error:
      return "e:" + ErrorCodeToText(value.AsError());
    case TCellValueType::Formula: {
      const TFormula formula = value.AsFormula();
      std::string result;
      switch (formula.Result.Kind) {
        case TFormulaValueType::Number: {
          char buffer[64];
          std::snprintf(buffer, sizeof buffer, "%.17g", formula.Result.Number);
          result = buffer;
          break;
        }
        case TFormulaValueType::StringValue:
          result = "'" + formula.Result.Text + "'";
          break;
        case TFormulaValueType::Empty:
          result = "empty";
          break;
        default:
          result = "other";
          break;
      }
      return "f:" + formula.Text + "->" + result;
    }
  }
  return "?";
}

// The first sheets of both files hold the same cells (values and styles of columns 1 to 10) and rows.
void ExpectSameCells(TXlsFile& file, TXlsFile& expected) {
  ASSERT_EQ(file.RowCount(), expected.RowCount());
  const TCellList& cells = *file.Workbook().Sheets[0]->Cells();
  const TCellList& expectedCells = *expected.Workbook().Sheets[0]->Cells();
  for (int row = 1; row <= file.RowCount(); ++row) {
    SCOPED_TRACE(row);
    ASSERT_EQ(cells.CellCountInRow(row - 1), expectedCells.CellCountInRow(row - 1));
    for (int column = 1; column <= 10; ++column) {
      int xf = -1, expectedXf = -1;
      ASSERT_EQ(Describe(file.GetCellValue(row, column, xf)),
                Describe(expected.GetCellValue(row, column, expectedXf)))
          << column;
      EXPECT_EQ(xf, expectedXf) << column;
    }
    const TRowRecord* record = cells.RowRecord(row - 1);
    const TRowRecord* expectedRecord = expectedCells.RowRecord(row - 1);
    ASSERT_EQ(record == nullptr, expectedRecord == nullptr);
    if (!record) continue;
    EXPECT_EQ(record->Height, expectedRecord->Height);
    EXPECT_EQ(record->XF, expectedRecord->XF);
    EXPECT_EQ(record->Options, expectedRecord->Options);
  }
}

// A package whose sheet part is stored, or deflated as stored blocks: large enough that way to be read
// ahead on a second thread, which a stored part never is.
std::unique_ptr<TXlsFile> OpenLargeSheet(const std::string& sheetData, bool deflated,
                                         const std::string& strings) {
  const std::map<std::string, std::string> parts = {
      {"[Content_Types].xml", pkgtest::ContentTypes()},
      {"_rels/.rels", pkgtest::Rels({{"rId1", pkgtest::RelType("officeDocument"), "xl/workbook.xml"}})},
      {"xl/workbook.xml", WorkbookPart("")},
      {"xl/_rels/workbook.xml.rels", WorkbookRels()},
      {"xl/sharedStrings.xml", SharedStrings(strings)},
      {"xl/worksheets/sheet1.xml", Sheet(sheetData)},
  };
  std::vector<ziptest::TEntry> entries;
  for (const auto& [name, text] : parts) {
    ziptest::TEntry entry{name, text};
    if (name == "xl/worksheets/sheet1.xml") {
      entry.Method = deflated ? 8 : 0;
      entry.DeflateLevel = 0;
    }
    entries.push_back(entry);
  }
  return OpenPackage(ziptest::BuildZip(entries));
}

// One-row sheets: the cell at (row 1, column) must read as expected.
TEST(XlsxCells, ValuesByType) {
  struct TCase {
    const char* Cell;
    int Column;
    const char* Expected;
  } cases[] = {
      {"<c r=\"A1\"><v>1.5</v></c>", 1, "n:1.5"},
      {"<c r=\"A1\"><v>0.1</v></c>", 1, "n:0.10000000000000001"},
      {"<c r=\"A1\"><v>1.1</v></c>", 1, "n:1.1000000000000001"},
      {"<c r=\"A1\"><v>-12345678901</v></c>", 1, "n:-12345678901"},
      {"<c r=\"A1\" t=\"n\"><v>1E+300</v></c>", 1, "n:1.0000000000000001e+300"},
      {"<c r=\"A1\" t=\"b\"><v>1</v></c>", 1, "b:true"},
      {"<c r=\"A1\" t=\"b\"><v>false</v></c>", 1, "b:false"},
      {"<c r=\"A1\" t=\"e\"><v>#N/A</v></c>", 1, "e:#N/A"},
      {"<c r=\"A1\" t=\"e\"><v>#DIV/0!</v></c>", 1, "e:#DIV/0!"},
      {"<c r=\"A1\" t=\"s\"><v>1</v></c>", 1, "s:second"},
      {"<c r=\"A1\" t=\"s\"><v></v></c>", 1, "empty"},
      {"<c r=\"A1\" t=\"inlineStr\"><is><t> in line </t></is></c>", 1, "s: in line "},
      {"<c r=\"A1\" t=\"inlineStr\"></c>", 1, "s:"},
      {"<c r=\"A1\" t=\"inlineStr\"><is><r><t>a</t></r><r><rPr><b/><rFont "
       "val=\"Arial\"/></rPr><t>b</t></r><rPh sb=\"0\" eb=\"1\"><t>x</t></rPh></is></c>",
       1, "s:ab"},
      {"<c r=\"A1\" t=\"str\"><v>plain</v></c>", 1, "s:plain"},
      {"<c r=\"A1\" t=\"d\"><v>2021-05-08T00:00:00</v></c>", 1, "n:44324"},
      {"<c r=\"A1\" t=\"d\"><v>12:00:00</v></c>", 1, "n:0.5"},
      {"<c r=\"A1\" t=\"d\"><v>1900-01-01</v></c>", 1, "n:1"},
      {"<c r=\"A1\" t=\"d\"><v>1900-03-01</v></c>", 1, "n:61"},
      {"<c r=\"A1\" s=\"0\"/>", 1, "empty"},
      {"<c r=\"a1\"><v>7</v></c>", 1, "n:7"},
      {"<c r=\"$B$2\"><v>7</v></c>", 2, "n:7"},
      {"<c r=\"C7\"><v>7</v></c>", 3, "n:7"},
      {"<c><v>1</v></c><c><v>2</v></c><c><v>3</v></c>", 3, "n:3"},
      {"<c r=\"B1\"><v>1</v></c><c><v>2</v></c>", 3, "n:2"},  // no reference: the next column
      {"<c r=\"A1\"><f>1+2</f><v>3</v></c>", 1, "f:=1+2->3"},
      {"<c r=\"A1\" t=\"str\"><f>\"a\"&amp;\"b\"</f><v>ab</v></c>", 1, "f:=\"a\"&\"b\"->'ab'"},
      {"<c r=\"A1\"><f></f><v>5</v></c>", 1, "n:5"},
      {"<c r=\"A1\" t=\"inlineStr\"><f>\"x\"</f><v>x</v></c>", 1, "f:=\"x\"->'x'"},
      {"<c r=\"B1\"><f t=\"shared\" si=\"0\" ref=\"B1:C1\">A1*2</f><v>2</v></c><c r=\"C1\"><f t=\"shared\" "
       "si=\"0\"/><v>4</v></c>",
       3, "f:=B1*2->4"},
  };
  const std::string strings = "<si><t>first</t></si><si><t>second</t></si><si><t>first</t></si>";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Cell);
    auto file = OpenSheet(std::string("<row r=\"1\">") + c.Cell + "</row>", "", strings);
    EXPECT_EQ(Describe(file->GetCellValue(1, c.Column)), c.Expected);
  }
}

TEST(XlsxCells, RowsAndImplicitNumbers) {
  auto file = OpenSheet("<row r=\"5\"><c><v>5</v></c></row><row><c><v>6</v></c></row><row r=\"1000\"/>");
  EXPECT_EQ(Describe(file->GetCellValue(5, 1)), "n:5");
  EXPECT_EQ(Describe(file->GetCellValue(6, 1)), "n:6");
  EXPECT_EQ(file->RowCount(), 1000);
}

TEST(XlsxCells, SharedFormulaFollowersAndArrayRanges) {
  auto file = OpenSheet(
      "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><f t=\"shared\" si=\"0\" "
      "ref=\"B1:B2\">A1*2</f><v>2</v></c>"
      "<c r=\"C1\"><f t=\"array\" ref=\"C1:C3\">A1:A3*10</f><v>10</v></c></row>"
      "<row r=\"2\"><c r=\"A2\"><v>2</v></c><c r=\"B2\"><f t=\"shared\" si=\"0\"/><v>4</v></c><c "
      "r=\"C2\"><v>20</v></c></row>"
      "<row r=\"3\"><c r=\"A3\"><v>3</v></c></row>");
  EXPECT_EQ(Describe(file->GetCellValue(2, 2)), "f:=A2*2->4");
  EXPECT_EQ(Describe(file->GetCellValue(1, 3)), "f:=A1:A3*10->10");
  EXPECT_EQ(Describe(file->GetCellValue(2, 3)), "f:=A1:A3*10->20");
  EXPECT_EQ(Describe(file->GetCellValue(3, 3)), "f:=A1:A3*10->empty");  // never listed: empty result
}

TEST(XlsxCells, InlineStringsKeepFileOrderWhereverTheyStand) {
  auto is = [](const char* ref, const char* text) {
    return std::string("<c r=\"") + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
  };
  auto file = OpenSheet(
      "<row r=\"1\">" + is("A1", "first") + "<c r=\"A1\"><v>7</v></c>" + is("B1", "row end") + "</row>" +
      "<row r=\"2\"><c r=\"A2\"><v>1</v></c>" + is("A2", "replaces") + "</row>" +
      "<row r=\"3\"><c r=\"A3\" t=\"str\"><f t=\"array\" ref=\"A3:B3\">\"x\"</f><v>x</v></c>" +
      is("B3", "merged") + "</row><row r=\"4\">" + is("A4", "row end") + is("B4", "sheet end") + "</row>");
  EXPECT_EQ(Describe(file->GetCellValue(1, 1)), "n:7");
  EXPECT_EQ(Describe(file->GetCellValue(1, 2)), "s:row end");
  EXPECT_EQ(Describe(file->GetCellValue(2, 1)), "s:replaces");
  EXPECT_EQ(Describe(file->GetCellValue(3, 2)), "f:=\"x\"->'merged'");
  EXPECT_EQ(Describe(file->GetCellValue(4, 1)), "s:row end");
  EXPECT_EQ(Describe(file->GetCellValue(4, 2)), "s:sheet end");
  const TSST& strings = file->Workbook().Globals.SST;
  EXPECT_EQ(strings.DistinctCount(), 5u);  // "row end" folds; "first" stays though its cell was overwritten
}

// Cells of the common shapes are read straight from the XML reader's buffer, others and cells cut by the
// buffer's end the general way: wherever that end falls, every cell reads the same.
TEST(XlsxCells, CellsReadTheSameWhereverTheReadBufferEnds) {
  struct TCase {
    const char* Xml;
    int Column;
    int XF;
    const char* Expected;
  } cells[] = {
      {"<c r=\"B1\" s=\"1\" t=\"s\"><v>1</v></c>", 2, 1, "s:second"},
      {"<c t=\"inlineStr\"><is><t xml:space=\"preserve\"> x_y </t></is></c>", 3, 0, "s: x_y "},
      {"<c r=\"D1\"><f>1+2</f><v>3</v></c>", 4, 0, "f:=1+2->3"},
      {"<c r=\"E1\"><v>0.3333333333333333</v></c>", 5, 0, "n:0.33333333333333331"},
      {"<c r=\"F1\" s=\"2\"/>", 6, 2, "empty"},
      {"<c r=\"G1\" t=\"inlineStr\"><is><t>a&amp;b</t></is></c>", 7, 0, "s:a&b"},
      {"\n <c r=\"H1\" t=\"b\"><v>1</v></c>", 8, 0, "b:true"},
      {"<c r='I1' t='str'><v>plain</v></c>", 9, 0, "s:plain"},
  };
  std::string row;
  for (const TCase& c : cells) row += c.Xml;
  const std::string strings = "<si><t>first</t></si><si><t>second</t></si>";
  const size_t sheetDataStart = Sheet("@").find('@');
  const std::string head = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>";
  const std::string tail = "</t></is></c>";
  for (size_t shift = 0; shift <= row.size() + 8; ++shift) {
    SCOPED_TRACE(shift);
    // The filler text puts the end of the first buffer `shift` characters before the end of the filler cell.
    // Two-byte characters: as many bytes as the buffer, half as many characters, which a cell can hold.
    const size_t fill = TXmlReader::kInputBlock - sheetDataStart - head.size() - tail.size() - shift;
    std::string filler(fill % 2, 'x');
    for (size_t i = 0; i < fill / 2; ++i) filler += "\xC3\xA9";
    auto file = OpenSheet(head + filler + tail + row + "</row><row r=\"2\"><c r=\"A2\"><v>2</v></c></row>",
                          "", strings);
    int xf = -1;
    EXPECT_EQ(Describe(file->GetCellValue(1, 1)).size(), fill + 2);
    for (const TCase& c : cells) {
      ASSERT_EQ(Describe(file->GetCellValue(1, c.Column, xf)), c.Expected) << c.Xml;
      EXPECT_EQ(xf, c.XF) << c.Xml;
    }
    ASSERT_EQ(Describe(file->GetCellValue(2, 1)), "n:2");
  }
}

// Numbers are the doubles nearest to their texts, as the standard conversion reads them.
TEST(XlsxCells, DecimalsReadAsTheNearestDouble) {
  std::vector<std::string> texts = {"0",
                                    "-0",
                                    "-0.0",
                                    "0.1",
                                    "4.35",
                                    "00012.5000",
                                    "1.",
                                    ".5",
                                    "1e5",
                                    "-2.5E-3",
                                    "9007199254740992",
                                    "9007199254740993",
                                    "0.3333333333333333",
                                    "123456789.123456789",
                                    "1234567890123456789",
                                    "12345678901234567890",
                                    "0.00000000000000000001",
                                    "179769313486231570000000000000000000000000000"};
  uint64_t seed = 12345;
  for (int i = 0; i < 3000; ++i) {  // 1 to 21 digits, the point anywhere or nowhere
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    const int count = 1 + static_cast<int>((seed >> 33) % 21);
    const int point = static_cast<int>((seed >> 20) % static_cast<uint64_t>(count + 1));
    std::string text = (seed >> 60) & 1 ? "-" : "";
    for (int d = 0; d < count; ++d) {
      seed = seed * 6364136223846793005u + 1442695040888963407u;
      if (d == point && d > 0) text += '.';
      text += static_cast<char>('0' + (seed >> 40) % 10);
    }
    texts.push_back(text);
  }
  std::string rows;
  for (size_t i = 0; i < texts.size(); ++i)
    rows += "<row><c><v>" + texts[i] + "</v></c><c r=\"B" + std::to_string(i + 1) + "\" t=\"n\"><v>" +
            texts[i] + "</v></c></row>";
  auto file = OpenSheet(rows);
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string& text = texts[i];
    double expected = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), expected);
    ASSERT_TRUE(result.ec == std::errc() && result.ptr == text.data() + text.size()) << text;
    for (int column : {1, 2}) {
      const TCellValue value = file->GetCellValue(static_cast<int>(i) + 1, column);
      ASSERT_EQ(std::bit_cast<uint64_t>(value.Number), std::bit_cast<uint64_t>(expected)) << text;
    }
  }
}

TEST(XlsxCells, RowAttributesMakeTheRowRecord) {
  std::string many;  // more attributes than a tag holds inline
  for (int i = 0; i < 12; ++i) many += " a" + std::to_string(i) + "=\"1\"";
  struct TCase {
    std::string Row;
    int Height, XF;
    uint32_t Options;
  } cases[] = {
      {"<row r=\"1\"/>", 255, 15, 0x100},
      {"<row r=\"1\" ht=\"20\" customHeight=\"1\" hidden=\"true\" outlineLevel=\"9\" collapsed=\"on\" "
       "s=\"4\" "
       "customFormat=\"1\" thickTop=\"1\" thickBot=\"0\" ph=\"1\"/>",
       400, 4, 0x1 | 0x100 | 0x10 | 0x20 | 0x40 | 0x80 | 0x10000000 | 0x40000000},
      {"<row r=\"1\" s=\"4\" thickBot=\"1\"/>", 255, 15, 0x100 | 0x20000000},
      {"<row hidden=\"1\" x:hidden=\"0\" x:ht=\"30\" xmlns:x=\"urn:x\"/>", 600, 15,
       0x120},  // first of a name
      {"<row r=\"1\"" + many + " hidden=\"1\"/>", 255, 15, 0x120},
      // Heights in every form a number takes.
      {"<row r=\"1\" ht=\"14.4\"/>", 288, 15, 0x100},
      {"<row r=\"1\" ht=\"12.025\"/>", 241, 15, 0x100},
      {"<row r=\"1\" ht=\".75\"/>", 15, 15, 0x100},
      {"<row r=\"1\" ht=\"1.5e1\"/>", 300, 15, 0x100},
      {"<row r=\"1\" ht=\"+15.\"/>", 300, 15, 0x100},
      {"<row r=\"1\" ht=\"15.00000000000000000001\"/>", 300, 15, 0x100},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Row);
    auto file = OpenSheet(c.Row);
    const TRowRecord* record = file->Workbook().Sheets[0]->Cells()->RowRecord(0);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Height, c.Height);
    EXPECT_EQ(record->XF, c.XF);
    EXPECT_EQ(record->Options, c.Options);
  }
  EXPECT_THROW(OpenSheet("<row r=\"1\" hidden=\"maybe\"/>"), ETabulixException);
  EXPECT_THROW(OpenSheet("<row r=\"1\" ht=\"15px\"/>"), std::runtime_error);
}

TEST(XlsxCells, RowsInARunWithTheSameAttributesGetTheRecordEachWouldGetAlone) {
  const std::vector<std::string> attributes = {" ht=\"20\"",
                                               " ht=\"20\"",
                                               " ht=\"20\" hidden=\"1\"",
                                               "",
                                               "",
                                               " ht=\"20\"",
                                               " ht=\"20.5\"",
                                               " ht=\"20.5\" s=\"3\"",
                                               " ht=\"20.5\" s=\"3\" customFormat=\"1\"",
                                               " s=\"3\" customFormat=\"1\"",
                                               " s=\"3\" customFormat=\"1\"",
                                               " collapsed=\"1\"",
                                               " collapsed=\"0\"",
                                               ""};
  std::string sheetData;
  for (size_t i = 0; i < attributes.size(); ++i) {
    const std::string number = std::to_string(i + 1);
    sheetData += "<row r=\"" + number + "\"" + attributes[i] + "><c r=\"A" + number + "\"><v>1</v></c></row>";
  }
  auto file = OpenSheet(sheetData);
  for (size_t i = 0; i < attributes.size(); ++i) {
    SCOPED_TRACE(i + 1);
    auto alone = OpenSheet("<row r=\"1\"" + attributes[i] + "/>");
    const TRowRecord* record = file->Workbook().Sheets[0]->Cells()->RowRecord(static_cast<int>(i));
    const TRowRecord* expected = alone->Workbook().Sheets[0]->Cells()->RowRecord(0);
    ASSERT_NE(record, nullptr);
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(record->Height, expected->Height);
    EXPECT_EQ(record->XF, expected->XF);
    EXPECT_EQ(record->Options, expected->Options);
  }
}

// Rows that follow a plain row are read from the raw characters; a comment before each row sends every row
// the general way. Both readings must store the same cells and row records.
TEST(XlsxCells, RowsAfterAPlainRowReadAsTheGeneralReadingReadsThem) {
  const std::vector<std::string> rows = {
      "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>",
      "<row r=\"5\" ht=\"20\" customHeight=\"1\" s=\"2\" customFormat=\"true\"><c r=\"B5\" "
      "s=\"1\"><v>-2.5</v></c>"
      "<c t=\"s\"><v>1</v></c></row>",
      "<row r=\"3\" x14ac:dyDescent=\"0.25\" x:hidden=\"1\"><c r=\"C3\" "
      "t=\"inlineStr\"><is><t>back</t></is></c></row>",
      "<row><c><v>4</v></c><c r=\"J4\" t=\"b\"><v>0</v></c></row>",  // the row after row 3
      "<row r=\"6\"><c r=\"A6\"><v>1</v></c><c r=\"B6\"><f>A6+1</f><v>2</v></c><c><v>3</v></c></row>",
      "<row r=\"7\"/>",
      "<row r='8' hidden='0'><c r='A8' t='str'><v>x</v></c></row>",
      "<row r=\"9\" xmlns:y=\"urn:y\"><c><v>9</v></c></row>",  // declares a namespace
      "<row r=\"10\" ht=\"2&#48;\"><c><v>10</v></c></row>",
      "<row r=\"11\" hidden=\"1\" hidden2=\"0\"><c><v>11</v></c><c r=\"A11\"><v>12</v></c></row>",
      "<row r=\"12\">\n  <c><v>12</v></c>\n</row>",
      "<row r=\"13\" customFormat=\"1\" s=\"1\" ph =\"1\"><c><v>13</v></c></row>",  // space before "="
      "<row r=\"14\" thickBot=\"1\" thickTop='1' outlineLevel=\"2\" collapsed=\"on\"><c><v>14</v></c></row>",
      "<row r=\"2\" spans=\"1:3\"><c r=\"A2\" t=\"e\"><v>#N/A</v></c></row>",
  };
  std::string raw, general;
  for (const std::string& row : rows) {
    raw += "\n" + row;
    general += "<!---->" + row;
  }
  const std::string strings = "<si><t>first</t></si><si><t>second</t></si>";
  auto rawFile = OpenSheet(raw, "", strings);
  auto generalFile = OpenSheet(general, "", strings);
  ExpectSameCells(*rawFile, *generalFile);
  EXPECT_EQ(Describe(rawFile->GetCellValue(4, 1)), "n:4");
  EXPECT_EQ(Describe(rawFile->GetCellValue(3, 3)), "s:back");
  EXPECT_EQ(Describe(rawFile->GetCellValue(11, 1)), "n:12");
  // A bad row number fails the same way on either path.
  const auto failure = [](const std::string& sheetData) -> std::string {
    try {
      OpenSheet(sheetData);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no failure";
  };
  for (const char* number : {"x", "0", "1048577", " 2"}) {
    SCOPED_TRACE(number);
    const std::string row = std::string("<row r=\"") + number + "\"><c><v>1</v></c></row>";
    const std::string expected = failure(rows[0] + "<!---->" + row);
    EXPECT_NE(expected, "no failure");
    EXPECT_EQ(failure(rows[0] + row), expected);
  }
}

// Rows of every kind around the ends of the pieces a large sheet is read ahead in: plain rows, formulas
// among plain cells, rows without numbers or out of order, rows in comments, references, a row longer than
// a piece, and a cell that fails.
TEST(XlsxCells, LargeSheetsReadAheadReadAsReadDirectly) {
  std::string sheetData;
  std::mt19937 rng(11);
  for (int row = 1; sheetData.size() < 1500000; ++row) {
    const std::string r = std::to_string(row);
    if (row % 43 == 0) {
      sheetData += "<row r=\"" + r + "\"/>";
      continue;
    }
    if (row % 31 == 0)
      sheetData += "<!-- <row r=\"" + std::to_string(row + 3) + "\"><c><v>9</v></c></row> -->";
    const int number = row % 101 == 0 ? row - 50 : row;
    sheetData += row % 29 == 0 ? "<row>"
                               : "<row r=\"" + std::to_string(number) + "\"" +
                                     (row % 7 == 0 ? " ht=\"20\" hidden=\"1\"" : "") + ">";
    sheetData += "<c r=\"A" + r + "\" s=\"1\"><v>" + std::to_string(rng() % 100000) + "." +
                 std::to_string(rng() % 1000) + "</v></c><c r=\"B" + r + "\" t=\"s\"><v>" +
                 std::to_string(row % 2) + "</v></c>";
    if (row % 17 == 0) sheetData += "<c r=\"C" + r + "\"><f>A" + r + "+1</f><v>2</v></c>";
    sheetData += "<c r=\"D" + r + "\" t=\"inlineStr\"><is><t>" +
                 (row % 13 == 0 ? std::string("a&amp;b") : "é中" + r) + "</t></is></c><c r=\"E" + r + "\"/>";
    if (row == 2000) {  // the longest text a cell holds, three bytes a character: longer than a buffer
      std::string longest;
      for (int i = 0; i < 32767; ++i) longest += "\xE4\xB8\xAD";
      sheetData += "<c t=\"inlineStr\"><is><t>" + longest + "</t></is></c>";
    }
    sheetData += "<c><v>" + std::to_string(-row) + "</v></c></row>\n";
  }
  const std::string strings = "<si><t>first</t></si><si><t>second</t></si>";
  auto direct = OpenLargeSheet(sheetData, false, strings);
  auto ahead = OpenLargeSheet(sheetData, true, strings);
  EXPECT_GT(direct->RowCount(), 5000);
  ExpectSameCells(*ahead, *direct);

  const auto failure = [&](const std::string& data, bool deflated) -> std::string {
    try {
      OpenLargeSheet(data, deflated, strings);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no failure";
  };
  const size_t bad = sheetData.find("<c r=\"A5000\" s=\"1\">");
  ASSERT_NE(bad, std::string::npos);
  const std::string damaged = sheetData.substr(0, bad) + "<c r=\"A5000\" s=\"99999999\">" +
                              sheetData.substr(bad + std::string("<c r=\"A5000\" s=\"1\">").size());
  const std::string expected = failure(damaged, false);
  EXPECT_NE(expected, "no failure");
  EXPECT_EQ(failure(damaged, true), expected);
}

TEST(XlsxCells, SharedStringsFoldEqualTexts) {
  auto file =
      OpenSheet("<row r=\"1\"><c t=\"s\"><v>0</v></c><c t=\"s\"><v>2</v></c></row>", "",
                "<si><t xml:space=\"preserve\"> first </t></si><si><r><t>x</t></r><r><t>y</t></r></si>"
                "<si><t xml:space=\"preserve\"> first </t></si>");
  EXPECT_EQ(Describe(file->GetCellValue(1, 1)), "s: first ");
  EXPECT_EQ(Describe(file->GetCellValue(1, 2)), "s: first ");
  EXPECT_EQ(file->Workbook().Globals.SST.DistinctCount(), 2u);
}

TEST(XlsxWorkbook, SheetEntriesDateSystemAndActiveSheet) {
  const std::string sheets =
      "<sheet name=\"A\" sheetId=\"3\" r:id=\"rId1\"/><sheet name=\"B\" sheetId=\"1\" r:id=\"rId4\" "
      "state=\"veryHidden\"/><sheet name=\"C\" sheetId=\"2\" r:id=\"rId5\" state=\"hidden\"/>";
  // Each sheet entry has a part of its own: two entries naming one part are refused.
  const std::string rels = pkgtest::Rels({{"rId1", pkgtest::RelType("worksheet"), "worksheets/sheet1.xml"},
                                          {"rId4", pkgtest::RelType("worksheet"), "worksheets/sheet2.xml"},
                                          {"rId5", pkgtest::RelType("worksheet"), "worksheets/sheet3.xml"}});
  auto file = OpenPackage(
      Package({{"xl/workbook.xml", WorkbookPart("<workbookPr date1904=\"on\"/><bookViews><workbookView "
                                                "activeTab=\"2\"/></bookViews>",
                                                sheets)},
               {"xl/_rels/workbook.xml.rels", rels},
               {"xl/worksheets/sheet1.xml", Sheet("")},
               {"xl/worksheets/sheet2.xml", Sheet("")},
               {"xl/worksheets/sheet3.xml", Sheet("<row><c t=\"d\"><v>2021-05-08T00:00:00</v></c></row>")}}));
  ASSERT_EQ(file->SheetCount(), 3);
  EXPECT_EQ(file->GetSheetName(1), "A");
  EXPECT_EQ(file->GetSheetName(3), "C");
  EXPECT_EQ(file->Workbook().Globals.BoundSheets[1].Visibility, TSheetVisibility::VeryHidden);
  EXPECT_EQ(file->ActiveSheet(), 3);
  EXPECT_EQ(Describe(file->GetCellValue(1, 1)), "n:42862");
  EXPECT_EQ(file->FileFormat(), TFileFormats::Xlsx);
}

TEST(XlsxWorkbook, StylesNumberFormatsAndFontNumbers) {
  const std::string styles =
      std::string("<styleSheet xmlns=\"") + pkgtest::kMain +
      "\"><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd\"/></numFmts>"
      "<fonts><font><sz val=\"11\"/><name val=\"F0\"/></font><font><name val=\"F1\"/></font>"
      "<font><name val=\"F2\"/></font><font><name val=\"F3\"/></font><font><b/><name "
      "val=\"F4\"/></font></fonts><cellStyleXfs><xf numFmtId=\"0\" fontId=\"0\"/></cellStyleXfs>"
      "<cellXfs><xf numFmtId=\"0\" fontId=\"0\"/><xf numFmtId=\"164\" fontId=\"4\" "
      "applyNumberFormat=\"1\"/></cellXfs><cellStyles><cellStyle name=\"Normal\" xfId=\"0\" "
      "builtinId=\"0\"/></cellStyles></styleSheet>";
  auto file = OpenPackage(Package({{"xl/workbook.xml", WorkbookPart("")},
                                   {"xl/_rels/workbook.xml.rels", WorkbookRels()},
                                   {"xl/styles.xml", styles}}));
  const TWorkbookGlobals& globals = file->Workbook().Globals;
  ASSERT_NE(globals.Formats.Find(164), nullptr);
  EXPECT_EQ(globals.Formats.Find(164)->FormatCode, "yyyy-mm-dd");
  ASSERT_EQ(globals.CellXF.size(), 2u);
  EXPECT_EQ(globals.CellXF[1].Format, 164);
  EXPECT_EQ(globals.CellXF[1].Font, 5);  // font numbers leave out 4
  EXPECT_EQ(globals.FontForRun(globals.CellXF[1].Font).Name, "F4");
  EXPECT_EQ(globals.Fonts[0].Size20, 220);
}

TEST(XlsxWorkbook, PackageWithoutStylesOrStringsHasTheMinimumContent) {
  auto file = OpenSheet("<row><c><v>1</v></c></row>");
  const TWorkbookGlobals& globals = file->Workbook().Globals;
  EXPECT_FALSE(globals.Fonts.empty());
  EXPECT_FALSE(globals.CellXF.empty());
  EXPECT_FALSE(globals.StyleXF.empty());
  EXPECT_FALSE(globals.Styles.empty());
}

// Damaged content: each case must fail with the given exception code.
TEST(XlsxDamaged, FailsWithTheDocumentedErrors) {
  struct TCase {
    const char* Name;
    std::string Bytes;
    bool Core;
    int Code;
  };
  auto sheet = [](const std::string& data, const std::string& strings = "") {
    std::map<std::string, std::string> parts = {{"xl/worksheets/sheet1.xml", Sheet(data)},
                                                {"xl/workbook.xml", WorkbookPart("")},
                                                {"xl/_rels/workbook.xml.rels", WorkbookRels()}};
    if (!strings.empty()) parts["xl/sharedStrings.xml"] = SharedStrings(strings);
    return Package(parts);
  };
  const std::string threeStrings = "<si><t>a</t></si><si><t>b</t></si><si><t>c</t></si>";
  const TCase cases[] = {
      {"string index past the table", sheet("<row><c t=\"s\"><v>3</v></c></row>", threeStrings), false, 4},
      {"string index without a table", sheet("<row><c t=\"s\"><v>0</v></c></row>"), false, 4},
      {"negative string index", sheet("<row><c t=\"s\"><v>-1</v></c></row>", threeStrings), false, 4},
      {"boolean text", sheet("<row><c t=\"b\"><v>TRUE</v></c></row>"), true, 1},
      {"error text in lower case", sheet("<row><c t=\"e\"><v>#n/a</v></c></row>"), true, 105},
      {"date out of range", sheet("<row><c t=\"d\"><v>10000-01-01</v></c></row>"), true, 5},
      {"string formula result", sheet("<row><c t=\"s\"><f>A2</f><v>0</v></c></row>", threeStrings), false, 4},
      {"array range on another sheet", sheet("<row><c><f t=\"array\" ref=\"S2!A1:A2\">1</f></c></row>"),
       false, 4},
      {"array range of the whole sheet",
       sheet("<row><c><f t=\"array\" ref=\"A1:XFD1048576\">1</f></c></row>"), false, 4},
      {"array range corner outside the grid",
       sheet("<row><c><f t=\"array\" ref=\"A1:A1048577\">1</f></c></row>"), false, 160},
      {"formula text that is none", sheet("<row><c><f>SUM(1</f></c></row>"), false, 8},
      {"mismatched end tag", sheet("<row><c><v>1</v></x></row>"), false, 4},
      {"row past the grid", sheet("<row r=\"1048577\"/>"), false, 4},
      {"no sheet entry", Package({{"xl/workbook.xml", WorkbookPart("", "")}}), false, 4},
      {"sheet part missing", Package({{"xl/worksheets/sheet1.xml", ""}}), false, 88},
      {"zip without a workbook", Package({{"_rels/.rels", pkgtest::Rels({})}}), false, 4},
      {"long number format",
       Package({{"xl/_rels/workbook.xml.rels", WorkbookRels()},
                {"xl/styles.xml", std::string("<styleSheet xmlns=\"") + pkgtest::kMain +
                                      "\"><numFmts><numFmt numFmtId=\"164\" formatCode=\"" +
                                      std::string(256, '0') + "\"/></numFmts></styleSheet>"}}),
       false, 81},
      {"font number beyond 16 bits",
       Package({{"xl/_rels/workbook.xml.rels", WorkbookRels()},
                {"xl/styles.xml", std::string("<styleSheet xmlns=\"") + pkgtest::kMain +
                                      "\"><cellXfs><xf fontId=\"2147483647\"/></cellXfs></styleSheet>"}}),
       false, 4},
      {"number format without id",
       Package({{"xl/_rels/workbook.xml.rels", WorkbookRels()},
                {"xl/styles.xml", std::string("<styleSheet xmlns=\"") + pkgtest::kMain +
                                      "\"><numFmts><numFmt formatCode=\"0\"/></numFmts></styleSheet>"}}),
       false, 82},
      {"defined name with bad formula and error action",
       Package({{"xl/workbook.xml",
                 WorkbookPart("<definedNames><definedName name=\"N\">SUM(</definedName></definedNames>")}}),
       false, 8},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TXlsFile file;
    file.ErrorActions = 0x18;
    TMemoryStream stream(c.Bytes);
    try {
      file.Open(stream);
      ADD_FAILURE() << "opened";
    } catch (const ETabulixCoreException& e) {
      EXPECT_TRUE(c.Core) << e.what();
      EXPECT_EQ(e.ErrorCode(), c.Code) << e.what();
    } catch (const ETabulixXlsAdapterException& e) {
      EXPECT_FALSE(c.Core) << e.what();
      EXPECT_EQ(e.ErrorCode(), c.Code) << e.what();
    }
  }
}

TEST(XlsxDamaged, InvalidCellReferencesAreRefusedWithTheirText) {
  const std::string message = "\" is not valid: columns go from A to XFD and rows from 1 to 1048576.";
  const std::pair<std::string, std::string> refused[] = {
      {"A0", "A0"},
      {"A1048577", "A1048577"},
      {"XFE1", "XFE1"},
      {"A-5", "A-5"},
      {"A" + std::string(20, '9'), "A" + std::string(20, '9')},
      {"AAAA1", "AAAA1"},
      {"A", "A"},
      {"123456", "123456"},
      {" A1", " A1"},
      {"A1:B2", "A1:B2"},
      {"A1" + std::string(1000, 'x'), "A1" + std::string(30, 'x') + "..."},
      {std::string("A\x01", 2), "A\\x01"},
  };
  // Each through the plain reading of a row, the tag-by-tag reading (a formula) and a row read ahead.
  const auto cells = [](const std::string& r) {
    return std::vector<std::string>{"<row r=\"1\"><c r=\"" + r + "\"><v>1</v></c></row>",
                                    "<row r=\"1\"><c r=\"" + r + "\"><f>1+1</f><v>2</v></c></row>",
                                    "<row r=\"1\"><c r=\"B1\"><v>1</v></c><c r=\"" + r +
                                        "\" t=\"inlineStr\"><is><t>x</t></is></c></row>"};
  };
  for (const auto& [reference, quoted] : refused) {
    SCOPED_TRACE(quoted);
    for (const std::string& data : cells(reference)) {
      try {
        OpenSheet(data);
        ADD_FAILURE() << "opened: " << data;
      } catch (const ETabulixXlsAdapterException& e) {
        EXPECT_EQ(e.ErrorCode(), xlserr::kInvalidCellReference);
        EXPECT_EQ(std::string(e.what()), "The cell reference \"" + quoted + message);
      }
    }
  }
  // The same at the end of a sheet large enough to be read ahead on a second thread.
  std::string large;
  for (int row = 1; large.size() < 1'200'000; ++row)
    large += "<row r=\"" + std::to_string(row) + "\"><c r=\"A" + std::to_string(row) + "\"><v>" +
             std::to_string(row) + "</v></c></row>";
  for (const bool deflated : {false, true}) {
    try {
      OpenLargeSheet(large + "<row r=\"999999\"><c r=\"XFE999999\"><v>1</v></c></row>", deflated, "");
      ADD_FAILURE() << "opened";
    } catch (const ETabulixXlsAdapterException& e) {
      EXPECT_EQ(std::string(e.what()), "The cell reference \"XFE999999" + message);
    }
  }

  const std::pair<std::string, int> accepted[] = {{"A1", 1}, {"$B$1", 2}, {"xfd1", 16384}, {"C01", 3}};
  for (const auto& [reference, column] : accepted) {
    auto file = OpenSheet("<row r=\"1\"><c r=\"" + reference + "\"><v>7</v></c></row>");
    EXPECT_EQ(Describe(file->GetCellValue(1, column)), "n:7") << reference;
  }
  // Column numbers in place of references, as one writer puts them: read as cells without one.
  auto numbered = OpenSheet("<row r=\"1\"><c r=\"0\"><v>1</v></c><c r=\"1\"><v>2</v></c></row>");
  EXPECT_EQ(Describe(numbered->GetCellValue(1, 1)), "n:1");
  EXPECT_EQ(Describe(numbered->GetCellValue(1, 2)), "n:2");
}

TEST(XlsxDamaged, HeightsAndSizesBeyondAnIntAreClamped) {
  // Numbers that fit a double but not an int once turned into twentieths of a point (checked by UBSan).
  const std::string sheet = std::string("<worksheet xmlns=\"") + pkgtest::kMain +
                            "\"><sheetFormatPr defaultRowHeight=\"1e300\"/><sheetData><row r=\"1\" "
                            "ht=\"-1e300\" customHeight=\"1\"><c><v>1</v></c></row></sheetData></worksheet>";
  const std::string styles = std::string("<styleSheet xmlns=\"") + pkgtest::kMain +
                             "\"><fonts><font><sz val=\"1e300\"/></font></fonts></styleSheet>";
  auto file = OpenPackage(Package({{"xl/worksheets/sheet1.xml", sheet},
                                   {"xl/_rels/workbook.xml.rels", WorkbookRels()},
                                   {"xl/styles.xml", styles}}));
  EXPECT_EQ(file->Workbook().Sheets[0]->Cells()->RowRecord(0)->Height, -2'000'000'000);
}

TEST(XlsxDamaged, MissingSheetPartIsNamedWithThePackageFile) {
  const std::string path = testing::TempDir() + "sheet_outside.xlsx";
  std::ofstream(path, std::ios::binary)
      << Package({{"xl/_rels/workbook.xml.rels",
                   pkgtest::Rels({{"rId1", pkgtest::RelType("worksheet"), "/etc/passwd"}})}});
  TXlsFile file;
  try {
    file.Open(path);
    ADD_FAILURE() << "opened";
  } catch (const ETabulixXlsAdapterException& e) {
    EXPECT_EQ(std::string(e.what()), "The file \"" + path + "\" doesn't contain the part \"/etc/passwd\".");
  }
  std::remove(path.c_str());
}

TEST(XlsxDamaged, TextsLongerThanACellHoldsAreRefused) {
  const auto repeat = [](const std::string& unit, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += unit;
    return text;
  };
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
  struct TText {
    const char* what;
    std::string text;
    bool fits;
  } texts[] = {
      {"32,767 letters", std::string(32767, 'a'), true},
      {"32,768 letters", std::string(32768, 'a'), false},
      {"32,767 three-byte characters", repeat("\xE4\xB8\xAD", 32767), true},
      {"16,384 characters of two units", repeat(emoji, 16384), false},
      {"a million letters", std::string(1000000, 'a'), false},
  };
  // The text where each way of reading a cell's text meets it.
  const auto cells = [](const std::string& text) {
    size_t middle = text.size() / 2;
    while ((static_cast<unsigned char>(text[middle]) & 0xC0) == 0x80) --middle;  // not inside a character
    const std::string half = text.substr(0, middle);
    return std::vector<std::string>{
        "<c r=\"B3\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>",
        "<c r=\"B3\" t=\"inlineStr\"><is><r><t>" + half + "</t></r><r><t>" + text.substr(half.size()) +
            "</t></r></is></c>",
        "<c r=\"B3\" t=\"str\"><v>" + text + "</v></c>",
        "<c r=\"B3\" t=\"str\"><f>\"x\"</f><v>" + text + "</v></c>",
    };
  };
  for (const TText& t : texts) {
    SCOPED_TRACE(t.what);
    for (const std::string& cell : cells(t.text)) {
      try {
        auto file = OpenSheet("<row r=\"3\">" + cell + "</row>");
        EXPECT_TRUE(t.fits) << cell.substr(0, 60);
        EXPECT_NE(Describe(file->GetCellValue(3, 2)).find(t.text), std::string::npos);
      } catch (const ETabulixXlsAdapterException& e) {
        EXPECT_FALSE(t.fits) << e.what();
        EXPECT_EQ(std::string(e.what()),
                  "The text of the cell B3 is longer than 32,767 characters, the most a cell can hold.");
      }
    }
    try {
      OpenSheet("<row r=\"1\"><c t=\"s\"><v>1</v></c></row>", "",
                "<si><t>first</t></si><si><t>" + t.text + "</t></si>");
      EXPECT_TRUE(t.fits);
    } catch (const ETabulixXlsAdapterException& e) {
      EXPECT_FALSE(t.fits);
      EXPECT_EQ(std::string(e.what()),
                "The shared string 1 is longer than 32,767 characters, the most a cell can hold.");
    }
  }
}

TEST(XlsxDamaged, PlainFailuresOfTheContainers) {
  // Bad XML and cut archives fail with the readers' plain messages, never a crash.
  const std::string good = Package();
  const std::string variants[] = {
      Package({{"xl/worksheets/sheet1.xml", "<worksheet><sheetData><row><c"}}),
      Package({{"xl/workbook.xml", "<workbook"}}),
      good.substr(0, good.size() / 2),
      good.substr(0, 30),
  };
  for (const std::string& bytes : variants) {
    TXlsFile file;
    TMemoryStream stream(bytes);
    EXPECT_THROW(file.Open(stream), std::exception);
  }
}

TEST(XlsxDamaged, RecoverySwitchTurnsBadFormulasIntoRefErrors) {
  const std::string bytes =
      Package({{"xl/worksheets/sheet1.xml", Sheet("<row><c><f>SUM(1</f><v>1</v></c></row>")}});
  auto file = OpenPackage(bytes, true);
  EXPECT_EQ(Describe(file->GetCellValue(1, 1)), "f:=#REF!->1");
}

TEST(XlsxDetect, AlternateContentInSheetDataIsReadThroughItsChoice) {
  auto file = OpenSheet(
      "<mc:AlternateContent><mc:Choice Requires=\"x14\"><row r=\"2\"><c><v>2</v></c></row></mc:Choice>"
      "<mc:Fallback><row r=\"2\"><c><v>3</v></c></row></mc:Fallback></mc:AlternateContent>");
  EXPECT_EQ(Describe(file->GetCellValue(2, 1)), "n:2");
}

TEST(XlsxDetect, DeepAlternateContentFails) {
  std::string nested;
  for (int i = 0; i < 200; ++i) nested += "<mc:AlternateContent><mc:Choice Requires=\"x14\">";
  for (int i = 0; i < 200; ++i) nested += "</mc:Choice></mc:AlternateContent>";
  TXlsFile file;
  const std::string bytes = Package({{"xl/worksheets/sheet1.xml", Sheet(nested)}});
  TMemoryStream stream(bytes);
  EXPECT_THROW(file.Open(stream), ETabulixXlsAdapterException);
}

// Numbers past the range of doubles read as the nearest double; a text that is no number still fails.
TEST(XlsxCells, NumbersBeyondTheRangeOfDoublesReadAsTheNearestOne) {
  const std::pair<const char*, const char*> cases[] = {
      {"1.797693134862316E+308", "n:1.7976931348623157e+308"},
      {"-1.797693134862316E+308", "n:-1.7976931348623157e+308"},
      {"1e400", "n:1.7976931348623157e+308"},
      {" 123456789e999999999999999999 ", "n:1.7976931348623157e+308"},
      {"0.000001e-400", "n:0"},
      {"-1e-400", "n:-0"},
      {"4.940656458412465E-324", "n:4.9406564584124654e-324"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    auto file = OpenSheet(std::string("<row r=\"1\"><c r=\"A1\"><v>") + text + "</v></c></row>");
    EXPECT_EQ(Describe(file->GetCellValue(1, 1)), expected);
  }
  for (const std::string text : {"1e400x", "1e", "1,5", "--1e400", "e400"}) {
    SCOPED_TRACE(text);
    try {
      OpenSheet("<row r=\"1\"><c r=\"A1\"><v>" + text + "</v></c></row>");
      ADD_FAILURE() << "opened";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find("is not a valid floating point value."), std::string::npos)
          << e.what();
    }
  }
  TXlsFile file;
  file.Open(std::string(XLSX_FIXTURES) + "/xlsxwriter_extreme_numbers.xlsx");
  const double largest = std::numeric_limits<double>::max();
  EXPECT_EQ(file.GetCellValue(1, 1).Number, largest);
  EXPECT_EQ(file.GetCellValue(2, 1).Number, -largest);
  EXPECT_EQ(file.GetCellValue(3, 1).Number, std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(file.GetCellValue(4, 1).Number, 2.225073858507201e-308);
}

TEST(XlsxDetect, FixturesOfRealWritersOpenWithTheirFormat) {
  struct TCase {
    const char* File;
    TFileFormats Format;
  } cases[] = {{"openpyxl_values.xlsx", TFileFormats::Xlsx},
               {"libreoffice.xlsx", TFileFormats::Xlsx},
               {"libreoffice_macro.xlsm", TFileFormats::Xlsm}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    TXlsFile file;
    file.Open(std::string(XLSX_FIXTURES) + "/" + c.File);
    EXPECT_EQ(file.FileFormat(), c.Format);
  }
}

TEST(XlsxDetect, TinyAndForeignFilesAreNoKnownFormat) {
  for (const std::string& bytes :
       {std::string("PK\x03", 3), std::string("hello, world"), std::string("\x09\x09\x00\x05\x00\x00", 6)}) {
    TXlsFile file;
    TMemoryStream stream(bytes);
    try {
      file.Open(stream);
      ADD_FAILURE() << "opened";
    } catch (const ETabulixXlsAdapterException& e) {
      EXPECT_EQ(e.ErrorCode(), 65);
    }
  }
}

}  // namespace
}  // namespace tabulix

namespace tabulix {
namespace {

// The strict fixture is the transitional LibreOffice package with strict namespaces: both read alike.
TEST(XlsxDetect, StrictPackageReadsLikeItsTransitionalTwin) {
  TXlsFile transitional, strict;
  transitional.Open(std::string(XLSX_FIXTURES) + "/libreoffice.xlsx");
  strict.Open(std::string(XLSX_FIXTURES) + "/libreoffice_strict.xlsx");
  ASSERT_EQ(strict.RowCount(), transitional.RowCount());
  ASSERT_GT(strict.RowCount(), 1);
  for (int row = 1; row <= strict.RowCount(); ++row) {
    ASSERT_EQ(strict.CellCountInRow(row), transitional.CellCountInRow(row));
    for (int column = 1; column <= 3; ++column)
      EXPECT_EQ(Describe(strict.GetCellValue(row, column)), Describe(transitional.GetCellValue(row, column)));
  }
}

}  // namespace
}  // namespace tabulix

namespace tabulix {
namespace {

// A dimension claiming the whole grid allocates nothing: the used range follows from the cells stored.
TEST(XlsxDamaged, HugeDimensionsAreNotTrusted) {
  const std::string sheet =
      std::string("<worksheet xmlns=\"") + pkgtest::kMain +
      "\"><dimension ref=\"A1:XFD1048576\"/><sheetData><row r=\"1048576\"><c r=\"XFD1048576\">"
      "<v>1</v></c></row></sheetData></worksheet>";
  TXlsFile file;
  const std::string bytes = Package({{"xl/worksheets/sheet1.xml", sheet}});
  TMemoryStream stream(bytes);
  file.Open(stream);
  EXPECT_EQ(file.RowCount(), 1048576);
  EXPECT_EQ(file.CellCountInRow(1048576), 1);
  EXPECT_EQ(Describe(file.GetCellValue(1048576, 16384)), "n:1");
}

// Files changed on purpose (tests/fixtures/hostile): each fails with its error, or with
// IgnoreInvalidFormulas loads with the formulas it cannot decode kept as their cached results.
TEST(XlsxHostileFixtures, FailWithTheirErrorOrKeepCachedResults) {
  struct Case {
    const char* File;
    bool IgnoreInvalidFormulas;
    int ErrorCode;  // -1: loads
    int Undecodable;
  } cases[] = {
      {"sheet_entries_share_one_part.xlsx", true, xlserr::kSheetPartUsedTwice, 0},
      {"two_sheets_share_one_name.xlsx", true, xlserr::kDuplicateSheetName, 0},
      {"formula_nested_1000_parentheses.xlsx", false, xlserr::kInvalidFormula, 0},
      {"formula_nested_1000_parentheses.xlsx", true, -1, 1},
      {"libreoffice_union_operator.xlsx", false, -1, 0},
      {"lone_cells_in_last_row_100_sheets.xlsx", false, -1, 0},
      {"one_row_in_every_256_in_16_sheets.xlsx", false, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    TXlsFile file;
    file.IgnoreInvalidFormulas = c.IgnoreInvalidFormulas;
    int code = -1;
    try {
      file.Open(std::string(HOSTILE_FIXTURES) + "/" + c.File);
    } catch (const ETabulixException& e) {
      code = e.ErrorCode();
    }
    EXPECT_EQ(code, c.ErrorCode);
    if (code == -1) {
      EXPECT_EQ(file.UndecodableFormulaCount(), c.Undecodable);
    }
  }
}

TEST(XlsxHostileFixtures, AnUndecodableFormulaKeepsItsCachedResult) {
  TXlsFile file;
  file.IgnoreInvalidFormulas = true;
  file.Open(std::string(HOSTILE_FIXTURES) + "/formula_nested_1000_parentheses.xlsx");
  const TCellValue value = file.GetCellValue(1, 1);
  ASSERT_EQ(value.Kind, TCellValueType::Formula);
  EXPECT_EQ(value.AsFormula().Text, "=");  // no text: only the result is known
  EXPECT_EQ(value.AsFormula().Result.Number, 1);
  EXPECT_EQ(Describe(file.GetCellValue(1, 2)), "n:2");
}

TEST(XlsxHostileFixtures, LibreOfficeUnionOperatorReadsAsAUnion) {
  TXlsFile file;
  file.Open(std::string(HOSTILE_FIXTURES) + "/libreoffice_union_operator.xlsx");
  const TCellValue value = file.GetCellValue(1, 4);
  ASSERT_EQ(value.Kind, TCellValueType::Formula);
  EXPECT_EQ(value.AsFormula().Text, "=SUM((A1:A3,C1:C3))");
  EXPECT_EQ(value.AsFormula().Result.Number, 66);
}

}  // namespace
}  // namespace tabulix
