// Virtual reading checked against the full load of the same file: the cells a sheet's walk hands on, put
// in row and column order with a later cell at the same place winning as in the store, are the stored cells
// with the same values and formats.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "BiffBuilder.h"
#include "Exceptions.h"
#include "PackageTestSupport.h"
#include "XlsFile.h"
#include "XlsxRowSkip.h"

using namespace tabulix;
namespace fs = std::filesystem;

namespace {

struct TSeenCell {
  int Row = 0, Column = 0, XF = 0;
  TCellValue Value;
};

class TCollector final : public IVirtualCellReader {
 public:
  explicit TCollector(long long stopAfter = -1) : stopAfter_(stopAfter) {}
  bool ReadCell(const TVirtualCell& cell) override {
    EXPECT_FALSE(stopped_) << "a cell after the reader asked to stop";
    Cells.push_back({cell.Row, cell.Column, cell.XF, *cell.Value});
    stopped_ = stopAfter_ >= 0 && static_cast<long long>(Cells.size()) >= stopAfter_;
    return !stopped_;
  }
  bool ReadRow(int, int row) override {
    EXPECT_FALSE(stopped_) << "a row after the reader asked to stop";
    Rows.push_back(row);
    return true;
  }
  int MaxRow() const { return Rows.empty() ? 0 : *std::max_element(Rows.begin(), Rows.end()); }
  std::vector<TSeenCell> Cells;
  std::vector<int> Rows;

 private:
  long long stopAfter_;
  bool stopped_ = false;
};

std::string Describe(const TSeenCell& c) {
  std::ostringstream out;
  out << "R" << c.Row << "C" << c.Column << " xf " << c.XF << " kind " << static_cast<int>(c.Value.Kind)
      << " " << c.Value.Number << " \"" << c.Value.Text.Value << "\" runs " << c.Value.Text.Runs.size()
      << " result " << static_cast<int>(c.Value.FormulaResult.Kind) << " " << c.Value.FormulaResult.Number
      << " \"" << c.Value.FormulaResult.Text << "\" span " << c.Value.FormulaSpan.RowCount() << "x"
      << c.Value.FormulaSpan.ColumnCount() << (c.Value.FormulaSpan.IsTopLeft() ? " top-left" : "");
  return out.str();
}

bool SameNumber(double a, double b) {
  return a == b || (a != a && b != b);
}

bool Same(const TSeenCell& a, const TSeenCell& b) {
  const TCellValue& x = a.Value;
  const TCellValue& y = b.Value;
  return a.Row == b.Row && a.Column == b.Column && a.XF == b.XF && x.Kind == y.Kind &&
         SameNumber(x.Number, y.Number) && x.Text == y.Text && x.FormulaResult.Kind == y.FormulaResult.Kind &&
         SameNumber(x.FormulaResult.Number, y.FormulaResult.Number) &&
         x.FormulaResult.Text == y.FormulaResult.Text && x.FormulaSpan == y.FormulaSpan;
}

// File order to the store's order: by row and column, the last cell at a place winning.
std::vector<TSeenCell> AsStored(std::vector<TSeenCell> cells) {
  std::stable_sort(cells.begin(), cells.end(), [](const TSeenCell& a, const TSeenCell& b) {
    return a.Row != b.Row ? a.Row < b.Row : a.Column < b.Column;
  });
  std::vector<TSeenCell> out;
  for (TSeenCell& cell : cells) {
    if (!out.empty() && out.back().Row == cell.Row && out.back().Column == cell.Column)
      out.back() = std::move(cell);
    else
      out.push_back(std::move(cell));
  }
  return out;
}

void Configure(TXlsFile& file, const std::string& password) {
  file.IgnoreInvalidFormulas = true;
  file.Encryption.ReadPassword = password;
}

// Compares every sheet of a file that the full load opens; false when the full load does not open it.
bool CompareWithFullLoad(const std::string& path, const std::string& password) {
  SCOPED_TRACE(path);
  TXlsFile full;
  Configure(full, password);
  try {
    full.Open(path);
  } catch (const std::exception&) {
    // What the full load refuses fails cleanly in virtual mode too, at the open or while a sheet is read.
    try {
      TXlsFile streamed;
      Configure(streamed, password);
      streamed.VirtualMode = true;
      streamed.Open(path);
      for (int sheet = 1; sheet <= streamed.SheetCount(); ++sheet) {
        TCollector cells;
        streamed.ReadSheetCells(sheet, cells);
        streamed.SheetRowsAscending(sheet);
      }
      ADD_FAILURE() << "read in virtual mode without the full load's error";
    } catch (const std::exception&) {
    }
    return false;
  }
  TXlsFile streamed;
  Configure(streamed, password);
  streamed.VirtualMode = true;
  try {
    streamed.Open(path);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "the virtual open fails: " << e.what();
    return true;
  }
  EXPECT_EQ(streamed.SheetCount(), full.SheetCount());
  EXPECT_EQ(streamed.Dates1904(), full.Dates1904());
  EXPECT_EQ(streamed.ActiveSheet(), full.ActiveSheet());
  for (const bool ignoreText : {true, false}) {
    full.IgnoreFormulaText = streamed.IgnoreFormulaText = ignoreText;
    for (int sheet = 1; sheet <= full.SheetCount(); ++sheet) {
      SCOPED_TRACE("sheet " + std::to_string(sheet) + (ignoreText ? " values" : " formula text"));
      EXPECT_EQ(streamed.GetSheetName(sheet), full.GetSheetName(sheet));
      TCollector expected, actual;
      full.ReadSheetCells(sheet, expected);
      try {
        streamed.ReadSheetCells(sheet, actual);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "reading the sheet fails: " << e.what();
        continue;
      }
      full.SetActiveSheet(sheet);
      EXPECT_EQ(actual.MaxRow(), full.RowCount());
      const std::vector<TSeenCell> stored = AsStored(actual.Cells);
      EXPECT_EQ(stored.size(), expected.Cells.size());
      for (size_t i = 0; i < std::min(stored.size(), expected.Cells.size()); ++i) {
        if (!Same(stored[i], expected.Cells[i])) {
          ADD_FAILURE() << "cell " << i << ": " << Describe(stored[i])
                        << "\n  stored: " << Describe(expected.Cells[i]);
          break;
        }
      }
      // The promise of the row-order scan: rows come in ascending order, each row's cells together.
      if (streamed.SheetRowsAscending(sheet)) {
        EXPECT_TRUE(std::is_sorted(actual.Cells.begin(), actual.Cells.end(),
                                   [](const TSeenCell& a, const TSeenCell& b) { return a.Row < b.Row; }));
      }
    }
    if (ignoreText) {
      EXPECT_EQ(streamed.VirtualUndecodableFormulas(), full.UndecodableFormulaCount());
    }
  }
  return true;
}

bool IsWorkbookName(const fs::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".xls" || ext == ".xlsx" || ext == ".xlsm";
}

TEST(VirtualReading, EveryFixtureWorkbookReadsAsTheFullLoadStoresIt) {
  // The passwords the fixture scripts use.
  const std::vector<std::string> passwords = {"", "secret", "fifteen-chars15", "Grüße ✓ 😀"};
  int compared = 0;
  for (const auto& entry : fs::recursive_directory_iterator(FIXTURES_DIR)) {
    if (!entry.is_regular_file() || !IsWorkbookName(entry.path())) continue;
    for (const std::string& password : passwords) {
      if (CompareWithFullLoad(entry.path().string(), password)) {
        ++compared;
        break;
      }
    }
  }
  std::printf("compared %d fixture workbooks\n", compared);
  EXPECT_GT(compared, 30);
}

TEST(VirtualReading, EveryCorpusWorkbookReadsAsTheFullLoadStoresIt) {
  const fs::path corpus = CORPUS_DIR;
  std::ifstream manifest(corpus / "MANIFEST.tsv");
  if (std::string(CORPUS_DIR).empty() || !manifest) GTEST_SKIP() << "no corpus at '" << CORPUS_DIR << "'";
  std::string line;
  std::getline(manifest, line);  // header
  int compared = 0;
  while (std::getline(manifest, line)) {
    const std::string path = line.substr(0, line.find('\t'));
    if (!IsWorkbookName(path)) continue;
    std::string password;  // the manifest notes a known password as password: 'text'
    const std::string marker = "password: '";
    const size_t at = line.find(marker);
    if (at != std::string::npos) {
      const size_t start = at + marker.size();
      password = line.substr(start, line.find('\'', start) - start);
    }
    if (CompareWithFullLoad((corpus / path).string(), password)) ++compared;
  }
  std::printf("compared %d corpus workbooks\n", compared);
  EXPECT_GT(compared, 100);
}

// ---- Hand-made workbooks

class TTempFile {
 public:
  TTempFile(const std::string& name, const std::string& bytes)
      : path_((fs::temp_directory_path() / ("virtual_" + std::to_string(::getpid()) + "_" + name)).string()) {
    Write(bytes);
  }
  ~TTempFile() { fs::remove(path_); }
  void Write(const std::string& bytes) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

std::string SheetPackage(const std::string& sheetData) {
  return pkgtest::Package({{"xl/worksheets/sheet1.xml", pkgtest::Sheet(sheetData)}});
}

// A workbook stream with one sheet of the given cell records, its sheet entry pointing at the sheet.
std::string BiffWorkbook(const bifftest::Bytes& sheetBody) {
  using namespace bifftest;
  Bytes stream = Workbook({}, {{"S1", sheetBody}});
  // The sheet entry's position: right after the globals' EOF.
  const Bytes globalsEnd = Concat({Bof(0x0005), BoundSheet("S1"), Eof()});
  Set32(stream, Bof(0x0005).size() + 4, static_cast<uint32_t>(globalsEnd.size()));
  const Layout layout = BuildCompound({{"Workbook", stream}});
  return std::string(layout.File.begin(), layout.File.end());
}

bool RowsAscending(const std::string& name, const std::string& bytes) {
  TTempFile file(name, bytes);
  TXlsFile workbook;
  workbook.VirtualMode = true;
  workbook.Open(file.Path());
  return workbook.SheetRowsAscending(1);
}

TEST(VirtualReading, RowOrderScanFindsRowsOutOfOrderOrRepeated) {
  using namespace bifftest;
  const std::string c = "<c><v>1</v></c>";
  // More than the scan's 1 MiB chunk: what follows is found past the first chunk.
  std::string manyRows;
  for (int r = 1; r <= 20000; ++r)
    manyRows += "<row r=\"" + std::to_string(r) + "\"><c t=\"inlineStr\"><is><t>row " + std::to_string(r) +
                "</t></is></c><c><v>" + std::to_string(r) + "</v></c></row>";
  struct TCase {
    const char* Name;
    std::string Bytes;
    bool Ascending;
  } cases[] = {
      {"rows in order", SheetPackage("<row r=\"1\">" + c + "</row><row r=\"3\">" + c + "</row>"), true},
      {"rows without numbers", SheetPackage("<row>" + c + "</row><row>" + c + "</row><row r=\"3\"/>"), true},
      {"one row in two adjacent elements",
       SheetPackage("<row r=\"2\"><c r=\"A2\"><v>1</v></c></row><row r=\"2\"><c r=\"B2\"><v>2</v></c></row>"),
       true},
      {"rows going down", SheetPackage("<row r=\"5\">" + c + "</row><row r=\"2\">" + c + "</row>"), false},
      {"a row repeated later",
       SheetPackage("<row r=\"1\">" + c + "</row><row r=\"2\">" + c + "</row><row r=\"1\">" + c + "</row>"),
       false},
      {"a row without number after a later one",
       SheetPackage("<row r=\"4\">" + c + "</row><row r=\"2\">" + c + "</row><row>" + c + "</row>"), false},
      {"prefixed row elements",
       pkgtest::Package({{"xl/worksheets/sheet1.xml",
                          std::string("<x:worksheet xmlns:x=\"") + pkgtest::kMain +
                              "\"><x:sheetData><x:row r=\"3\"><x:c><x:v>1</x:v></x:c></x:row><x:row r=\"1\"/>"
                              "</x:sheetData></x:worksheet>"}}),
       false},
      {"an array formula over two rows",
       SheetPackage(
           "<row r=\"1\"><c r=\"A1\"><f t=\"array\" ref=\"A1:A2\">1</f><v>1</v></c></row><row r=\"2\"/>"),
       false},
      {"an array formula in one row",
       SheetPackage("<row r=\"1\"><c r=\"A1\"><f t=\"array\" ref=\"A1:B1\">1</f><v>1</v></c></row>"), true},
      {"many rows in order", SheetPackage(manyRows + "<row r=\"20001\">" + c + "</row>"), true},
      {"many rows, then one going down", SheetPackage(manyRows + "<row r=\"19999\">" + c + "</row>"), false},
      {"many rows, then an array formula over two rows",
       SheetPackage(manyRows + "<row r=\"20001\"><c r=\"A20001\"><f t=\"array\" ref=\"A20001:A20002\">1</f>"
                               "<v>1</v></c></row>"),
       false},
      {"a data table over two rows",
       SheetPackage("<row r=\"1\"><c r=\"B1\"><f t=\"dataTable\" ref=\"B1:B2\" dt2D=\"0\" dtr=\"0\" "
                    "r1=\"A1\"/><v>5</v></c></row><row r=\"2\"/>"),
       false},
      {"biff rows in order", BiffWorkbook(Concat({Number(0, 0, 1), Number(0, 1, 2), Number(2, 0, 3)})), true},
      {"biff row twice", BiffWorkbook(Concat({Number(0, 0, 1), Number(1, 0, 2), Number(0, 1, 3)})), false},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    const bool xlsx = test.Bytes.compare(0, 2, "PK") == 0;
    EXPECT_EQ(RowsAscending(xlsx ? "scan.xlsx" : "scan.xls", test.Bytes), test.Ascending);
    // Whatever the order, the cells read are the stored ones.
    TTempFile file(xlsx ? "order.xlsx" : "order.xls", test.Bytes);
    EXPECT_TRUE(CompareWithFullLoad(file.Path(), ""));
  }
}

std::string ManyRows(int rows) {
  std::string data;
  for (int r = 1; r <= rows; ++r)
    data += "<row r=\"" + std::to_string(r) + "\"><c t=\"inlineStr\"><is><t>row " + std::to_string(r) +
            "</t></is></c><c><v>" + std::to_string(r) + "</v></c></row>";
  return SheetPackage(data);
}

TEST(VirtualReading, StopsAtOnceAndSkipsRowsOutsideTheRange) {
  TTempFile file("many.xlsx", ManyRows(20000));
  TXlsFile workbook;
  workbook.VirtualMode = true;
  workbook.Open(file.Path());
  EXPECT_EQ(workbook.RowCount(), 0);  // no cell is stored

  TCollector firstFive(5);  // fails the test on any call after the stop
  workbook.ReadSheetCells(1, firstFive);
  ASSERT_EQ(firstFive.Cells.size(), 5u);
  EXPECT_EQ(firstFive.Cells[4].Row, 3);
  EXPECT_EQ(firstFive.Cells[4].Value.Text.Value, "row 3");

  TCollector range;
  workbook.ReadSheetCells(1, range, 100, 102);
  ASSERT_EQ(range.Cells.size(), 6u);
  EXPECT_EQ(range.Cells.front().Row, 100);
  EXPECT_EQ(range.Cells.back().Row, 102);
  EXPECT_EQ(range.Cells.back().Value.Number, 102);
  EXPECT_EQ(range.MaxRow(), 20000);  // rows outside the range are still counted

  struct TRowStopper final : IVirtualCellReader {
    int Rows = 0;
    bool ReadCell(const TVirtualCell&) override { return true; }
    bool ReadRow(int, int) override { return ++Rows < 3; }
  } rowStopper;
  workbook.ReadSheetCells(1, rowStopper);
  EXPECT_EQ(rowStopper.Rows, 3);
}

// Reads rows first..last of the file's first sheet both ways: the cells in the range and the sheet's row
// count must be those of the full load.
void ExpectRangeAsFullLoad(const std::string& name, const std::string& bytes, int first, int last) {
  SCOPED_TRACE(name + " rows " + std::to_string(first) + ".." + std::to_string(last));
  TTempFile file(name, bytes);
  TXlsFile full, streamed;
  Configure(full, "");
  Configure(streamed, "");
  full.Open(file.Path());
  streamed.VirtualMode = true;
  streamed.Open(file.Path());
  TCollector expected, actual;
  full.ReadSheetCells(1, expected, first, last);
  streamed.ReadSheetCells(1, actual, first, last);
  EXPECT_EQ(actual.MaxRow(), full.RowCount());
  const std::vector<TSeenCell> stored = AsStored(actual.Cells);
  ASSERT_EQ(stored.size(), expected.Cells.size());
  for (size_t i = 0; i < stored.size(); ++i)
    EXPECT_TRUE(Same(stored[i], expected.Cells[i]))
        << "cell " << i << ": " << Describe(stored[i]) << "\n  stored: " << Describe(expected.Cells[i]);
}

TEST(VirtualReading, RowsBeforeTheRangeReadAsTheFullLoadStoresThem) {
  // Rows before the range are passed over unread unless something in them reaches later cells.
  const std::string number = "<c><v>1</v></c>";
  const auto text = [](const std::string& t) { return "<c t=\"inlineStr\"><is><t>" + t + "</t></is></c>"; };
  struct TCase {
    const char* Name;
    std::string SheetData;
  } cases[] = {
      {"a shared formula's master before the range",
       "<row r=\"1\"><c r=\"A1\"><v>2</v></c><c r=\"B1\"><f t=\"shared\" ref=\"B1:B4\" si=\"0\">A1*2</f>"
       "<v>4</v></c></row><row r=\"2\"><c r=\"A2\"><v>3</v></c><c r=\"B2\"><f t=\"shared\" "
       "si=\"0\"/><v>6</v></c>"
       "</row><row r=\"3\"><c r=\"B3\"><f t=\"shared\" si=\"0\"/><v>0</v></c></row>"},
      {"inside an array formula's range",
       "<row r=\"1\"><c r=\"A1\"><f t=\"array\" ref=\"A1:A3\">B1:B3*10</f><v>10</v></c><c "
       "r=\"B1\"><v>1</v></c>"
       "</row><row r=\"2\"><c r=\"A2\"><v>20</v></c></row><row r=\"3\"><c r=\"A3\"><v>30</v></c></row>"},
      {"rows without content",
       "<row r=\"1\"/><row r=\"2\"></row><row r=\"3\" ht=\"20\"  />"
       "<row r=\"4\">" +
           number + "</row>"},
      {"an end tag of the row's name hidden in markup",
       "<row r=\"1\"><c t=\"inlineStr\"><is><t><![CDATA[</row>]]></t></is></c></row><row r=\"2\">" + number +
           "<!-- </row> --></row><row r=\"3\"><?pi </row>?>" + number + "</row><row r=\"4\">" + number +
           "</row>"},
      {"texts with > and look-alikes of formulas and rows",
       "<row r=\"1\">" + text("a > b :f &lt;/ro") + text("&lt;f&gt;") + "</row><row r=\"2\">" +
           text("row> ow> f/") + "</row ><row r=\"3\">" + number + "</row>"},
      {"an element of the row's name inside a row", "<row r=\"1\">" + number + "<row r=\"7\">" + number +
                                                        "</row>" + number + "</row><row r=\"3\">" + number +
                                                        "</row>"},
  };
  for (const TCase& test : cases)
    for (const auto& [first, last] : {std::pair{2, 3}, std::pair{3, 0}, std::pair{4, 4}})
      ExpectRangeAsFullLoad(test.Name + std::string(".xlsx"), SheetPackage(test.SheetData), first, last);

  // Prefixed elements: the formula of a skipped row is still found.
  const std::string prefixed =
      std::string("<x:worksheet xmlns:x=\"") + pkgtest::kMain +
      "\"><x:sheetData><x:row r=\"1\"><x:c r=\"A1\"><x:v>2</x:v></x:c><x:c r=\"B1\"><x:f t=\"shared\" "
      "ref=\"B1:B2\" si=\"0\">A1*2</x:f><x:v>4</x:v></x:c></x:row><x:row r=\"2\"><x:c "
      "r=\"A2\"><x:v>3</x:v></x:c>"
      "<x:c r=\"B2\"><x:f t=\"shared\" si=\"0\"/><x:v>6</x:v></x:c></x:row></x:sheetData></x:worksheet>";
  ExpectRangeAsFullLoad("prefixed.xlsx", pkgtest::Package({{"xl/worksheets/sheet1.xml", prefixed}}), 2, 0);

  // Long rows: many end where the reader's buffer ends and are read on the tokenising path.
  std::string longRows;
  for (int r = 1; r <= 3000; ++r) {
    longRows += "<row r=\"" + std::to_string(r) + "\">";
    for (int c = 0; c < 8; ++c) longRows += text("cell " + std::to_string(r * 8 + c));
    longRows += "</row>";
  }
  ExpectRangeAsFullLoad("long.xlsx", SheetPackage(longRows), 2990, 0);
}

TEST(VirtualReading, ARowIsPassedOverOnlyUpToItsOwnEndTag) {
  struct TCase {
    const char* Chars;
    size_t Length;  // 0: the row is read
    bool HasCell;
  } cases[] = {
      {"<c><v>1</v></c></row><row r=\"2\">", 21, true},
      {"</row>", 6, false},
      {"<c/></row  >", 12, true},
      {"<x:c/></row>", 12, true},
      {"<c><f>1</f></c></row>", 0, false},
      {"<c><x:f t=\"shared\" si=\"1\"/></c></row>", 0, false},
      {"<c><f/></c></row>", 0, false},
      {"<c t=\"inlineStr\"><is><t>a:f b</t></is></c></row>", 0, false},
      {"<c t=\"inlineStr\"><is><t>a:fb f> row> w></t></is></c></row>", 58, true},
      {"<c><v>1</v></c><!-- --></row>", 0, false},
      {"<c><v>1</v></c><?x?></row>", 0, false},
      {"<row></row></row>", 0, false},
      {"<c><v>1</v></c></rowx></row>", 28, true},
      {"<c><v>1</v></c></row", 0, false},
      {"<c><v>1</v></c></row  ", 0, false},
      {"<c><v>1</v></c></ro", 0, false},
      {"<cx/><fx/></row>", 16, false},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Chars);
    // Every alignment against the 16-character blocks, and text after the end tag that must not count.
    for (size_t pad = 0; pad < 20; ++pad) {
      const std::string chars = std::string(pad, ' ') + test.Chars + (test.Length ? "<c><f>1</f></c>" : "");
      bool hasCell = false;
      const size_t length = SkippableRowLength(chars, "row", hasCell);
      EXPECT_EQ(length, test.Length ? test.Length + pad : 0) << "pad " << pad;
      if (test.Length) {
        EXPECT_EQ(hasCell, test.HasCell) << "pad " << pad;
      }
    }
  }
  bool hasCell = false;
  EXPECT_EQ(SkippableRowLength("<x:c/></x:row>", "x:row", hasCell), 14u);
  EXPECT_EQ(SkippableRowLength("<c/></row>", "x:row", hasCell), 0u);
}

TEST(VirtualReading, BiffStopsAtOnceAndSkipsRowsOutsideTheRange) {
  using namespace bifftest;
  Bytes body;
  for (unsigned r = 0; r < 200; ++r) body = Concat({body, Number(r, 0, r), Number(r, 1, r + 0.5)});
  TTempFile file("many.xls", BiffWorkbook(body));
  TXlsFile workbook;
  workbook.VirtualMode = true;
  workbook.Open(file.Path());
  TCollector firstThree(3);
  workbook.ReadSheetCells(1, firstThree);
  ASSERT_EQ(firstThree.Cells.size(), 3u);
  TCollector range;
  workbook.ReadSheetCells(1, range, 50, 50);
  ASSERT_EQ(range.Cells.size(), 2u);
  EXPECT_EQ(range.Cells[1].Value.Number, 49.5);
  EXPECT_EQ(range.MaxRow(), 200);
}

TEST(VirtualReading, AFileChangedSinceTheOpenFailsWith142) {
  TTempFile file("changed.xlsx", ManyRows(10));
  TXlsFile workbook;
  workbook.VirtualMode = true;
  workbook.Open(file.Path());
  file.Write(ManyRows(11));
  TCollector cells;
  int code = 0;
  try {
    workbook.ReadSheetCells(1, cells);
  } catch (const ETabulixException& e) {
    code = e.ErrorCode();
  }
  EXPECT_EQ(code, 142);
  EXPECT_TRUE(cells.Cells.empty());
}

}  // namespace
