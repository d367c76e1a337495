// The column types of a created table from the quick scan of a sheet part's cells against those of the pass
// that converts every cell: equal on every workbook of the fixtures and the corpus and on hand-made sheets
// of each cell shape, or the scan declines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "PackageTestSupport.h"
#include "TableCreation.h"
#include "TestSupport.h"
#include "XlsFile.h"

using namespace xlimport;
namespace fs = std::filesystem;

namespace {

struct TRange {
  int First = 1, End = 0;
};

class TTempFile {
 public:
  TTempFile(const std::string& name, const std::string& bytes)
      : path_(
            (fs::temp_directory_path() / ("kindscan_" + std::to_string(::getpid()) + "_" + name)).string()) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  ~TTempFile() { fs::remove(path_); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The outcome for one sheet and range: known is false when the scan declined or the rows do not ascend.
struct TComparison {
  bool Ascending = false;
  bool Known = false;
  bool PassFailed = false;
};

std::string Names(const std::vector<TColumnKind>& kinds) {
  std::string out;
  for (TColumnKind kind : kinds) out += "IFDTH"[static_cast<int>(kind)];
  return out;
}

// Compares the scan's kinds (alone and along with the row-order scan) with the converting pass's.
TComparison Compare(const std::string& path, int sheet, TRange range, int columnCount) {
  SCOPED_TRACE(path + " sheet " + std::to_string(sheet) + " rows " + std::to_string(range.First) + ".." +
               std::to_string(range.End));
  TComparison result;
  std::vector<int> columns;
  for (int c = 1; c <= columnCount; ++c) columns.push_back(c);

  tabulix::TXlsFile xls;
  xls.VirtualMode = true;
  xls.Open(path);
  tabulix::TSheetCellShapesRequest alongside;
  alongside.FirstRow = range.First;
  alongside.EndRow = range.End;
  result.Ascending = xls.SheetRowsAscending(sheet, &alongside);
  EXPECT_EQ(result.Ascending, xls.SheetRowsAscending(sheet))
      << "the row order told differs with the kinds asked";
  if (!result.Ascending) {
    EXPECT_FALSE(alongside.Known) << "shapes of rows that do not ascend";
    return result;
  }
  tabulix::TSheetCellShapes alone;
  const bool knownAlone = xls.SheetCellShapes(sheet, range.First, range.End, alone);
  EXPECT_EQ(knownAlone, alongside.Known) << "the scan alone and along with the row-order scan disagree";

  std::vector<TColumnKind> expected;
  try {
    expected = ReadColumnKinds(xls, sheet, columns, range.First, range.End);
  } catch (const std::exception& e) {
    result.PassFailed = true;
    EXPECT_FALSE(knownAlone) << "the scan gave kinds where reading the cells fails: " << e.what();
    return result;
  }
  result.Known = knownAlone;
  if (knownAlone) {
    // The scan leaves columns of numbers in a time format to the values: they may be times of day or not.
    const auto fromAlone = ColumnKindsOfShapes(xls, alone, columns);
    const auto fromAlongside = ColumnKindsOfShapes(xls, alongside.Shapes, columns);
    EXPECT_EQ(fromAlone.has_value(), fromAlongside.has_value());
    if (fromAlone && fromAlongside) {
      EXPECT_EQ(Names(*fromAlone), Names(expected));
      EXPECT_EQ(Names(*fromAlongside), Names(expected));
    } else {
      EXPECT_TRUE(Names(expected).find_first_of("DHT") != std::string::npos) << Names(expected);
    }
  }
  return result;
}

// The highest column (1-based) with a cell in a sheet, at most 64.
int ColumnCount(const std::string& path, int sheet) {
  struct TWidest final : tabulix::IVirtualCellReader {
    bool ReadCell(const tabulix::TVirtualCell& cell) override {
      Columns = std::max(Columns, std::min(cell.Column, 64));
      return true;
    }
    int Columns = 0;
  } widest;
  tabulix::TXlsFile xls;
  xls.VirtualMode = true;
  xls.Open(path);
  xls.ReadSheetCells(sheet, widest);
  return widest.Columns + 1;  // and one column without cells
}

bool IsPackageName(const fs::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".xlsx" || ext == ".xlsm";
}

struct TTally {
  int Sheets = 0, Known = 0;
};

void CompareWorkbook(const fs::path& path, TTally& tally) {
  int sheets = 0;
  try {
    tabulix::TXlsFile xls;
    xls.VirtualMode = true;
    xls.Open(path.string());
    sheets = xls.SheetCount();
  } catch (const std::exception&) {
    return;  // encrypted or refused at the open: no sheet to type
  }
  for (int sheet = 1; sheet <= sheets; ++sheet) {
    int columns = 0;
    try {
      columns = ColumnCount(path.string(), sheet);
    } catch (const std::exception&) {
      columns = 8;  // the sheet fails to read: the scan must decline, checked below
    }
    for (const TRange range : {TRange{1, 0}, TRange{2, 0}, TRange{3, 5}}) {
      const TComparison comparison = Compare(path.string(), sheet, range, columns);
      ++tally.Sheets;
      tally.Known += comparison.Known;
    }
  }
}

TEST(ColumnKindScan, EveryFixtureWorkbookGivesTheKindsOfTheConvertingPass) {
  TTally tally;
  for (const auto& entry : fs::recursive_directory_iterator(XLIMPORT_SOURCE_DIR "/tests/fixtures"))
    if (entry.is_regular_file() && IsPackageName(entry.path())) CompareWorkbook(entry.path(), tally);
  std::printf("sheet ranges compared %d, known by the scan %d\n", tally.Sheets, tally.Known);
  EXPECT_GT(tally.Known, 0);
}

TEST(ColumnKindScan, EveryCorpusWorkbookGivesTheKindsOfTheConvertingPass) {
  const std::string corpus = XLIMPORT_CORPUS_DIR;
  if (corpus.empty() || !fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at '" << corpus << "'";
  TTally tally;
  for (const auto& entry : fs::recursive_directory_iterator(corpus))
    if (entry.is_regular_file() && IsPackageName(entry.path())) CompareWorkbook(entry.path(), tally);
  std::printf("sheet ranges compared %d, known by the scan %d\n", tally.Sheets, tally.Known);
  EXPECT_GT(tally.Known, 0);
}

// ---- Hand-made sheets

// Formats: 0 general, 1 a built-in date, 2 a date code, 3 two decimals, 4 a quoted "d" (no date).
const char* const kStyles =
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><numFmts count=\"2\">"
    "<numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd hh:mm\"/><numFmt numFmtId=\"165\" "
    "formatCode=\"&quot;d&quot;0\"/></numFmts><fonts count=\"1\"><font><sz val=\"11\"/><name "
    "val=\"Calibri\"/></font></fonts><fills count=\"1\"><fill><patternFill "
    "patternType=\"none\"/></fill></fills>"
    "<borders count=\"1\"><border/></borders><cellStyleXfs count=\"1\"><xf numFmtId=\"0\"/></cellStyleXfs>"
    "<cellXfs count=\"5\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\" applyNumberFormat=\"1\"/><xf "
    "numFmtId=\"164\" applyNumberFormat=\"1\"/><xf numFmtId=\"2\" applyNumberFormat=\"1\"/><xf "
    "numFmtId=\"165\" applyNumberFormat=\"1\"/></cellXfs></styleSheet>";

const char* const kSharedStrings =
    "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"2\" uniqueCount=\"2\">"
    "<si><t>alpha</t></si><si><r><t>be</t></r><r><rPr><b/></rPr><t>ta</t></r></si></sst>";

// A package of one sheet with styles and shared strings; part: the whole sheet part when it starts with
// "<" and is no row, else the sheet data.
std::string SheetPackage(const std::string& part, bool dates1904 = false) {
  const std::string sheet = part.starts_with("<row") || part.empty() ? pkgtest::Sheet(part) : part;
  std::string workbook = pkgtest::Workbook("<sheet name=\"S1\" sheetId=\"1\" r:id=\"rId1\"/>");
  if (dates1904) workbook.replace(workbook.find("<sheets>"), 0, "<workbookPr date1904=\"1\"/>");
  return pkgtest::Package({
      {"xl/worksheets/sheet1.xml", sheet},
      {"xl/workbook.xml", workbook},
      {"xl/styles.xml", kStyles},
      {"xl/sharedStrings.xml", kSharedStrings},
      {"xl/_rels/workbook.xml.rels",
       pkgtest::Rels({{"rId1", pkgtest::RelType("worksheet"), "worksheets/sheet1.xml"},
                      {"rId2", pkgtest::RelType("styles"), "styles.xml"},
                      {"rId3", pkgtest::RelType("sharedStrings"), "sharedStrings.xml"}})},
  });
}

enum class TExpect { Known, Declines, Either };

struct TCase {
  const char* Name;
  std::string Part;
  TExpect Expect = TExpect::Known;
  TRange Range = {2, 0};
  bool Dates1904 = false;
};

std::string Row(int r, const std::string& cells) {
  return "<row r=\"" + std::to_string(r) + "\">" + cells + "</row>";
}

// A header row, then one row per cell text given (all in column A unless they say otherwise).
std::string Rows(const std::vector<std::string>& cells) {
  std::string data = Row(1, "<c r=\"A1\" t=\"inlineStr\"><is><t>head</t></is></c>");
  for (size_t i = 0; i < cells.size(); ++i) data += Row(static_cast<int>(i) + 2, cells[i]);
  return data;
}

std::string Number(const std::string& text, int style = 0) {
  return "<c r=\"A1\"" + (style ? " s=\"" + std::to_string(style) + "\"" : std::string()) + "><v>" + text +
         "</v></c>";
}

TEST(ColumnKindScan, HandMadeSheetsGiveTheKindsOfTheConvertingPass) {
  const std::string header = Row(1, "<c r=\"A1\" t=\"inlineStr\"><is><t>a</t></is></c>");
  const std::vector<TCase> cases = {
      // Numbers as the sheet reader converts them.
      {"whole numbers", Rows({Number("1"), Number("-0"), Number("9007199254740992"), Number("2.000")})},
      {"beyond 2^53", Rows({Number("1"), Number("9007199254740993")})},
      {"far beyond 2^53", Rows({Number("12345678901234567890")})},
      {"fractions", Rows({Number("1"), Number("1.5"), Number("44194.57569444444"), Number("3.0001")})},
      {"long fraction near whole", Rows({Number("7.9999999999999999999"), Number("12.000000000000000001")})},
      {"exponents", Rows({Number("1.0E3"), Number("2e-1")})},
      {"exponent whole", Rows({Number("1.0E3"), Number("5")})},
      {"infinity and not a number", Rows({Number("inf"), Number("nan")})},
      {"spaces around a number", Rows({Number(" 12 ")}), TExpect::Declines},
      {"plus sign", Rows({Number("+5")}), TExpect::Declines},
      {"reference in a value", Rows({Number("&#49;")}), TExpect::Declines},
      {"CDATA value", Rows({"<c r=\"A2\"><v><![CDATA[1]]></v></c>"}), TExpect::Declines},
      // Formats: dates by built-in and custom codes, numbers with other codes.
      {"dates", Rows({Number("44194.5", 1), Number("44194", 2)})},
      {"dates and numbers", Rows({Number("44194.5", 1), Number("3")})},
      {"two decimals and a quoted d", Rows({Number("3", 3), Number("4", 4)})},
      {"style out of range", Rows({Number("3", 70000)}), TExpect::Declines},
      // Cell types.
      {"shared strings", Rows({"<c r=\"A2\" t=\"s\"><v>0</v></c>", "<c r=\"A3\" t=\"s\"><v>1</v></c>"})},
      {"shared string out of range", Rows({"<c r=\"A2\" t=\"s\"><v>2</v></c>"}), TExpect::Declines},
      {"text values", Rows({"<c t=\"str\"><v>x</v></c>", Number("1")})},
      {"inline strings", Rows({"<c t=\"inlineStr\"><is><t xml:space=\"preserve\"> a &amp; b </t></is></c>"})},
      {"inline string without its text",
       Rows({"<c t=\"inlineStr\"></c>", "<c t=\"inlineStr\"><v>1</v></c>"})},
      {"empty inline string cell", Rows({"<c t=\"inlineStr\"/>", Number("1")})},
      {"rich inline string", Rows({"<c t=\"inlineStr\"><is><r><t>a</t></r></is></c>"}), TExpect::Declines},
      {"character reference in an inline string", Rows({"<c t=\"inlineStr\"><is><t>&#65;</t></is></c>"}),
       TExpect::Declines},
      {"booleans", Rows({"<c t=\"b\"><v>1</v></c>", "<c t=\"b\"><v>false</v></c>"})},
      {"booleans and numbers", Rows({"<c t=\"b\"><v>1</v></c>", Number("2")})},
      {"boolean of another spelling", Rows({"<c t=\"b\"><v>yes</v></c>"}), TExpect::Declines},
      {"errors count as nothing", Rows({"<c t=\"e\"><v>#N/A</v></c>", Number("2")})},
      {"unknown error", Rows({"<c t=\"e\"><v>#OOPS</v></c>"}), TExpect::Declines},
      {"unknown and number types", Rows({"<c t=\"n\"><v>2</v></c>", "<c t=\"x\"><v>3.5</v></c>"})},
      {"date cells", Rows({"<c t=\"d\"><v>2021-05-08</v></c>"}), TExpect::Declines},
      {"1904 date cells",
       Rows({"<c t=\"d\"><v>2021-05-08T10:00:00</v></c>"}),
       TExpect::Declines,
       {2, 0},
       true},
      {"1904 workbook numbers", Rows({Number("100", 1), Number("5")}), TExpect::Known, {2, 0}, true},
      // Empty cells.
      {"empty and absent values",
       Rows({"<c r=\"A2\"/>", "<c r=\"A3\"><v></v></c>", "<c r=\"A4\" t=\"s\"></c>", "<c t=\"b\"><v/></c>"}),
       TExpect::Either},
      {"no values at all", Rows({"<c r=\"A2\"/>"})},
      {"empty sheet data", std::string(), TExpect::Known, {1, 0}},
      // Formulas are left to the converting pass.
      {"formula with cached value", Rows({"<c><f>1+1</f><v>2</v></c>"}), TExpect::Declines},
      {"empty formula", Rows({"<c><f/><v>2</v></c>"}), TExpect::Declines},
      // Columns from references, or following the last one.
      {"cells without references",
       header + Row(2, "<c><v>1</v></c><c><v>1.5</v></c><c t=\"inlineStr\"><is><t>x</t></is></c>") +
           Row(3, "<c r=\"B3\"><v>2</v></c><c><v>3</v></c>")},
      {"reference without letters",
       header + Row(2, "<c r=\"12\"><v>1</v></c><c r=\"$B$2\" t=\"str\"><v>x</v></c>")},
      {"a column twice in a row", header + Row(2, "<c r=\"A2\"><v>1</v></c><c r=\"A2\"><v>1.5</v></c>"),
       TExpect::Declines},
      {"columns going back", header + Row(2, "<c r=\"B2\"><v>1</v></c><c r=\"A2\"><v>1.5</v></c>"),
       TExpect::Declines},
      // Cells near the shape most writers use, each taken as the converting pass takes it.
      {"attributes in single quotes", Rows({"<c r='A2' t='s'><v>1</v></c>", "<c r='A3' s='1'><v>2</v></c>"})},
      {"white space around attributes and elements",
       Rows({"<c\tr=\"A2\" t=\"b\"><v>1</v></c>", "<c r=\"A3\" ><v>2.5</v> </c>",
             "<c r = \"A4\" t=\"inlineStr\"><is> <t>x</t></is></c>"})},
      {"attribute value with a tag end", Rows({"<c r=\"A>2\"><v>1</v></c>"}), TExpect::Either},
      {"type given twice", Rows({"<c t=\"s\" t=\"b\"><v>1</v></c>"}), TExpect::Declines},
      {"unknown cell attribute",
       Rows({"<c r=\"A2\" cm=\"1\"><v>1</v></c>", "<c vm=\"1\" t=\"s\"><v>0</v></c>"})},
      {"value then inline string", Rows({"<c t=\"inlineStr\"><v>1</v><is><t>x</t></is></c>"}),
       TExpect::Declines},
      {"empty value and text elements",
       Rows({"<c r=\"A2\"><v></v></c>", "<c r=\"A3\" t=\"inlineStr\"><is><t></t></is></c>"})},
      // Rows.
      {"rows without numbers", header + "<row><c><v>1</v></c></row><row><c><v>2.5</v></c></row>"},
      {"row numbers skipping", header + Row(5, Number("1")) + Row(9, Number("2"))},
      {"row twice", header + Row(2, Number("1")) + Row(2, "<c r=\"B2\"><v>2</v></c>"), TExpect::Declines},
      {"rows out of order", header + Row(3, Number("1")) + Row(2, Number("2.5")), TExpect::Either},
      {"row attributes", header + "<row r=\"2\" spans=\"1:2\" ht=\"15.75\" customHeight=\"1\" s=\"1\" "
                                  "customFormat=\"0\" x14:dyDescent=\"0.25\"><c><v>1</v></c></row>"},
      {"row attribute the reader refuses", header + "<row r=\"2\" ht=\"tall\"><c><v>1</v></c></row>",
       TExpect::Declines},
      {"pretty printed", header + "\n  <row r=\"2\">\n    <c r=\"A2\" s=\"1\">\n      <v>3</v>\n    </c>\n  "
                                  "</row>\n"},
      // The row order as the row-order scan alone tells it (checked in Compare).
      {"multi-row array formula mark on a cell",
       header + Row(2, "<c r=\"A2\" t=\"array\" ref=\"A2:A3\"><v>1</v></c>") + Row(3, Number("2")),
       TExpect::Either},
      {"data table mark in a row attribute",
       header + "<row r=\"2\" x=\"t='dataTable\" ref=\"A2:B4\"><c><v>1</v></c></row>", TExpect::Either},
      {"tag end in a row attribute",
       header + "<row spans=\">\" r=\"1\"><c><v>1</v></c></row>" + Row(2, Number("2")), TExpect::Either},
      {"row number twice", header + "<row r=\"3\" r=\"2\"><c><v>1</v></c></row>" + Row(3, Number("2")),
       TExpect::Either},
      {"row before the sheet data",
       std::string("<worksheet xmlns=\"") + pkgtest::kMain +
           "\"><sheetPr><row r=\"9\"/></sheetPr><sheetData>" + header + Row(2, Number("1")) +
           "</sheetData></worksheet>",
       TExpect::Either},
      // Ranges in the middle: rows before and after do not count; the first cell after the range is
      // converted before the converting pass stops.
      {"range in the middle",
       Rows({"<c t=\"inlineStr\"><is><t>x</t></is></c>", Number("1"), Number("2"), Number("2.5")}),
       TExpect::Known,
       {3, 4}},
      {"cell the reader refuses right after the range",
       Rows({Number("1"), Number("2"), "<c t=\"b\"><v>yes</v></c>"}),
       TExpect::Declines,
       {2, 3}},
      {"cell the reader refuses later after the range",
       Rows({Number("1"), Number("2"), Number("3") + "<c t=\"b\"><v>yes</v></c>"}),
       TExpect::Known,
       {2, 3}},
      {"range past the sheet's end", Rows({Number("1")}), TExpect::Known, {5, 9}},
      // Markup the scan leaves to the XML reader.
      {"comment", header + "<!-- c -->" + Row(2, Number("1")), TExpect::Declines},
      {"comment inside a cell", header + Row(2, "<c><!-- c --><v>1</v></c>"), TExpect::Declines},
      {"namespace declared on a row", header + "<row r=\"2\" xmlns=\"urn:other\"><c><v>1</v></c></row>",
       TExpect::Declines},
      {"prefixed elements",
       std::string("<x:worksheet xmlns:x=\"") + pkgtest::kMain +
           "\"><x:sheetData><x:row r=\"1\"><x:c><x:v>1" +
           "</x:v></x:c></x:row><x:row r=\"2\"><x:c><x:v>2.5</x:v></x:c></x:row></x:sheetData></x:worksheet>",
       TExpect::Declines},
      {"prefixed cell attribute", header + Row(2, "<c x:t=\"s\" xmlns:x=\"urn:x\"><v>1</v></c>"),
       TExpect::Declines},
      {"sheet data after a comment",
       std::string("<worksheet xmlns=\"") + pkgtest::kMain + "\"><!-- <sheetData> --><sheetData>" + header +
           "</sheetData></worksheet>",
       TExpect::Declines},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    TTempFile file("case.xlsx", SheetPackage(test.Part, test.Dates1904));
    const TComparison comparison = Compare(file.Path(), 1, test.Range, 4);
    if (test.Expect == TExpect::Known) {
      EXPECT_TRUE(comparison.Known);
    } else if (test.Expect == TExpect::Declines) {
      EXPECT_FALSE(comparison.Known);
    }
  }
}

TEST(ColumnKindScan, CellsAcrossThePiecesOfALongSheet) {
  // Several times the scan's piece of the part, with long inline strings and a varied column after them:
  // cells cut at piece boundaries are taken whole with the next piece.
  std::string data =
      Row(1, "<c t=\"inlineStr\"><is><t>a</t></is></c><c t=\"inlineStr\"><is><t>b</t></is></c>");
  for (int r = 2; r <= 30000; ++r) {
    const std::string text(static_cast<size_t>(r % 97), static_cast<char>('a' + r % 26));
    data += Row(r, "<c t=\"inlineStr\"><is><t>" + text + "</t></is></c><c s=\"" + (r == 29000 ? "1" : "0") +
                       "\"><v>" + std::to_string(r) + (r == 25000 ? ".5" : "") + "</v></c>");
  }
  TTempFile file("long.xlsx", SheetPackage(data));
  for (const TRange range : {TRange{2, 0}, TRange{2, 24999}, TRange{25001, 28999}, TRange{20000, 29000}}) {
    EXPECT_TRUE(Compare(file.Path(), 1, range, 3).Known);
  }
  // Rows going back, and a formula spanning rows, pieces after the start of the sheet data: seen whether or
  // not the kinds of the rows before were taken.
  const std::string late = "</row><row r=\"29990\">";
  for (const std::string& turn :
       {"</row><row r=\"29000\">" + late,
        std::string("<c r=\"C29990\"><f t=\"array\" ref=\"C29990:C29991\">1</f><v>1</v></c>")}) {
    std::string turned = data;
    turned.insert(turned.find("</row>", turned.find("<row r=\"29990\"")), turn);
    TTempFile file("turned.xlsx", SheetPackage(turned));
    for (const TRange range : {TRange{2, 0}, TRange{2, 100}, TRange{29995, 0}}) {
      const TComparison comparison = Compare(file.Path(), 1, range, 3);
      EXPECT_FALSE(comparison.Ascending);
    }
  }
  // A cell longer than the scan's buffer: declined, not misread.
  const std::string huge = Row(2, "<c t=\"inlineStr\"><is><t>" + std::string(3 << 20, 'x') + "</t></is></c>");
  TTempFile big("huge.xlsx", SheetPackage(Row(1, Number("1")) + huge + Row(3, Number("2"))));
  EXPECT_FALSE(Compare(big.Path(), 1, {1, 0}, 2).Known);
}

}  // namespace

namespace {

enum class TOpenWay { Loaded, CreateTableKnownAtOpen, RangeChangedAfterOpen };

// The CREATE TABLE log line of an import of rows start..end into a new SQLite table.
std::string CreatedTable(const std::string& file, TOpenWay way, int start, int end) {
  test::TRecordingHost host;
  TImporter importer(host);
  importer.StreamRows = way != TOpenWay::Loaded;
  importer.CreateMissingTable = true;
  importer.StartRow = way == TOpenWay::RangeChangedAfterOpen ? start + 1 : start;
  importer.EndRow = end;
  importer.OpenWorkbook(file);
  importer.StartRow = start;
  const std::string database = test::TempPath("kinds.db");
  fs::remove(database);
  TConnectionSettings settings{"SQLite", "", "", "", database, ""};
  settings.TableName = "kinds";
  EXPECT_TRUE(importer.Connect(settings));
  for (const std::string& line : host.Lines)
    if (line.starts_with(logtext::kTableCreated)) return line;
  return "no table created";
}

TEST(ColumnKindScan, AnImportCreatesTheTableOfTheLoadedWorkbook) {
  // Made by real writers; the scan knows their sheets (checked above), so the import uses it both along with
  // the row-order scan (the table to be made known at the open) and alone (the range changed since).
  for (const char* name : {"importer/rows.xlsx", "importer/big_integers.xlsx", "xlsx/xlsxwriter_1904.xlsx",
                           "xlsx/openpyxl_values.xlsx", "dates/dates1900.xlsx", "app/many_rows.xlsx"}) {
    const std::string file = XLIMPORT_SOURCE_DIR "/tests/fixtures/" + std::string(name);
    for (const TRange range : {TRange{2, 0}, TRange{3, 5}}) {
      SCOPED_TRACE(file + " rows " + std::to_string(range.First) + ".." + std::to_string(range.End));
      const std::string loaded = CreatedTable(file, TOpenWay::Loaded, range.First, range.End);
      EXPECT_NE(loaded, "no table created");
      EXPECT_EQ(CreatedTable(file, TOpenWay::CreateTableKnownAtOpen, range.First, range.End), loaded);
      EXPECT_EQ(CreatedTable(file, TOpenWay::RangeChangedAfterOpen, range.First, range.End), loaded);
    }
  }
}

}  // namespace

// What number formats show: dates, times of day and durations, or neither; "m" is minutes next to hours or
// seconds and the month elsewhere.
TEST(NumberFormats, DatesTimesAndPlainNumbers) {
  const std::pair<const char*, TNumberFormatKind> cases[] = {
      {"General", TNumberFormatKind::Plain},         {"0.00", TNumberFormatKind::Plain},
      {"\"h\"0", TNumberFormatKind::Plain},          {"[Red]0.00", TNumberFormatKind::Plain},
      {"hh:mm:ss", TNumberFormatKind::TimeOnly},     {"h:mm AM/PM", TNumberFormatKind::TimeOnly},
      {"mm:ss", TNumberFormatKind::TimeOnly},        {"[h]:mm:ss", TNumberFormatKind::TimeOnly},
      {"[mm]:ss", TNumberFormatKind::TimeOnly},      {"yyyy-mm-dd", TNumberFormatKind::Date},
      {"yyyy-mm-dd hh:mm", TNumberFormatKind::Date}, {"mmm", TNumberFormatKind::Date},
      {"m/d/yy", TNumberFormatKind::Date},           {"dd\\ mmmm", TNumberFormatKind::Date},
  };
  tabulix::TXlsFile xls;
  {
    test::TBookBuilder book;
    book.Sheet("S");
    int id = 200;
    for (const auto& c : cases) {
      book.Globals().Formats.Add(id, c.first);
      book.Globals().CellXF.emplace_back();
      book.Globals().CellXF.back().Format = id++;
    }
    // Built-in formats: 14 a date, 20 a time, 46 a duration.
    for (int builtIn : {14, 20, 46}) {
      book.Globals().CellXF.emplace_back();
      book.Globals().CellXF.back().Format = builtIn;
    }
    book.LoadInto(xls);
  }
  const int first =
      static_cast<int>(xls.Workbook().Globals.CellXF.size()) - static_cast<int>(std::size(cases)) - 3;
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(NumberFormatOf(xls, first + static_cast<int>(i)), cases[i].second) << cases[i].first;
  const int builtIns = first + static_cast<int>(std::size(cases));
  EXPECT_EQ(NumberFormatOf(xls, builtIns), TNumberFormatKind::Date);
  EXPECT_EQ(NumberFormatOf(xls, builtIns + 1), TNumberFormatKind::TimeOnly);
  EXPECT_EQ(NumberFormatOf(xls, builtIns + 2), TNumberFormatKind::TimeOnly);
}

// A column of times of day is Time; a time format over a day or a date is no longer one; formulas count as
// their results.
TEST(ColumnKindInference, TimesOfDayAndFormulaResults) {
  auto kindOf = [](const std::vector<std::pair<tabulix::TCellValue, TNumberFormatKind>>& cells) {
    TColumnKindInference inference;
    for (const auto& [value, format] : cells) inference.Add(value, format);
    return inference.Kind();
  };
  using tabulix::TCellValue;
  const auto time = TNumberFormatKind::TimeOnly, date = TNumberFormatKind::Date, plain = TNumberFormatKind::Plain;
  EXPECT_EQ(kindOf({{TCellValue::MakeNumber(0.25), time}, {TCellValue::MakeNumber(0), time}}),
            TColumnKind::Time);
  EXPECT_EQ(kindOf({{TCellValue::MakeNumber(0.25), time}, {TCellValue::MakeNumber(1.5), time}}),
            TColumnKind::DateTime);  // a duration over a day
  EXPECT_EQ(kindOf({{TCellValue::MakeNumber(0.25), time}, {TCellValue::MakeNumber(45000), date}}),
            TColumnKind::DateTime);
  EXPECT_EQ(kindOf({{TCellValue::MakeNumber(0.25), date}}), TColumnKind::DateTime);
  auto formula = [](tabulix::TSingleFormulaValue result) {
    tabulix::TFormula f;
    f.Text = "=A1";
    f.Result = std::move(result);
    return TCellValue::MakeFormula(f);
  };
  using tabulix::TSingleFormulaValue;
  EXPECT_EQ(kindOf({{formula(TSingleFormulaValue::MakeNumber(14.754317602356753)), plain}}),
            TColumnKind::Float);
  EXPECT_EQ(
      kindOf({{formula(TSingleFormulaValue::MakeNumber(3)), plain}, {TCellValue::MakeNumber(4), plain}}),
      TColumnKind::Integer);
  EXPECT_EQ(kindOf({{formula(TSingleFormulaValue::MakeNumber(0.5)), time}}), TColumnKind::Time);
  EXPECT_EQ(kindOf({{formula(TSingleFormulaValue::MakeBoolean(true)), plain}}), TColumnKind::Integer);
  EXPECT_EQ(kindOf({{formula(TSingleFormulaValue::MakeString("x")), plain}}), TColumnKind::Text);
  // Errors and missing results count as nothing.
  EXPECT_EQ(kindOf({{formula(TSingleFormulaValue::MakeError(7)), plain},
                    {formula(TSingleFormulaValue()), plain},
                    {TCellValue::MakeNumber(0.5), plain}}),
            TColumnKind::Float);
}
