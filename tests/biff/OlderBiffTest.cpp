// BIFF5 workbooks and bare BIFF2-4 worksheet streams built record by record: code pages, the older cell and
// formula layouts, and damaged records.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "TableCreation.h"
#include "TestSupport.h"
#include "Workbook.h"

using namespace bifftest;
using tabulix::TFileFormats;
using tabulix::TMemoryStream;
using tabulix::TXlsFile;

namespace {

Bytes Bytes8(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// Records in their BIFF5 layouts: strings are a count and bytes of the workbook's code page.
Bytes BoundSheet5(const std::string& name) {
  Bytes d(6, 0);
  d.push_back(static_cast<unsigned char>(name.size()));
  d.insert(d.end(), name.begin(), name.end());
  return Record(0x0085, d);
}
Bytes Font5(unsigned charSet) {
  Bytes d;
  Put16(d, 200);
  Put16(d, 0);
  Put16(d, 0x7FFF);
  Put16(d, 400);
  Put16(d, 0);
  d.insert(d.end(), {0, 0, static_cast<unsigned char>(charSet), 0, 5});
  const std::string name = "Arial";
  d.insert(d.end(), name.begin(), name.end());
  return Record(0x0031, d);
}
Bytes XF5(unsigned font, unsigned format, bool style) {
  Bytes d;
  Put16(d, font);
  Put16(d, format);
  Put16(d, style ? 0xFFF4u : 0x0000u);
  d.resize(16, 0);
  return Record(0x00E0, d);
}
Bytes Format5(unsigned id, const std::string& code) {
  Bytes d;
  Put16(d, id);
  d.push_back(static_cast<unsigned char>(code.size()));
  d.insert(d.end(), code.begin(), code.end());
  return Record(0x041E, d);
}
Bytes CodePage(unsigned value) {
  Bytes d;
  Put16(d, value);
  return Record(0x0042, d);
}
Bytes Label5(unsigned row, unsigned column, unsigned xf, const Bytes& text) {
  Bytes rest;
  Put16(rest, static_cast<unsigned>(text.size()));
  rest.insert(rest.end(), text.begin(), text.end());
  return Cell(0x0204, row, column, xf, rest);
}
// FORMULA with a numeric cached result; rgce and extra data as given.
Bytes Formula5(unsigned row, unsigned column, const Bytes& rgce, const Bytes& extra = {}, unsigned xf = 0) {
  Bytes rest;
  PutDouble(rest, 0);
  Put16(rest, 0);
  Put32(rest, 0);
  Put16(rest, static_cast<unsigned>(rgce.size()));
  rest.insert(rest.end(), rgce.begin(), rgce.end());
  rest.insert(rest.end(), extra.begin(), extra.end());
  return Cell(0x0006, row, column, xf, rest);
}

// Globals with four fonts of character set 0 and a fifth (font number 5) of the given set; XF 0 a style, XF 1
// a cell format on font 0, XF 2 a cell format on font 5, XF 3 a cell format with number format 164.
Bytes Globals5(const Bytes& extra, unsigned fifthFontCharSet = 0) {
  return Concat({Bof(0x0005, 0x0500), extra, Font5(0), Font5(0), Font5(0), Font5(0), Font5(fifthFontCharSet),
                 Format5(164, "yyyy-mm-dd"), XF5(0, 0, true), XF5(0, 0, false), XF5(5, 0, false),
                 XF5(0, 164, false)});
}

Bytes Book5(const Bytes& globalsRecords, const std::vector<std::pair<std::string, Bytes>>& sheets,
            unsigned fifthFontCharSet = 0) {
  Bytes book = Globals5(globalsRecords, fifthFontCharSet);
  for (const auto& [name, records] : sheets) book = Concat({book, BoundSheet5(name)});
  book = Concat({book, Eof()});
  for (const auto& [name, records] : sheets) book = Concat({book, Bof(0x0010, 0x0500), records, Eof()});
  return BuildCompound({{"Book", book}}).File;
}

Bytes OneSheet5(const Bytes& records, const Bytes& globalsRecords = {}) {
  return Book5(globalsRecords, {{"Data", records}});
}

// A bare worksheet stream of BIFF2 (BOF 0x0009), BIFF3 (0x0209) or BIFF4 (0x0409).
Bytes Bare(unsigned bofId, const Bytes& records) {
  return Concat({Record(bofId, Data({0, 0, 0x10, 0, 0, 0})), records, Eof()});
}
// BIFF2 cell: row, column, three attribute bytes (format index in bits 0-5 of the first).
Bytes Cell2(unsigned id, unsigned row, unsigned column, const Bytes& rest, unsigned xf = 0) {
  Bytes d;
  Put16(d, row);
  Put16(d, column);
  d.insert(d.end(), {static_cast<unsigned char>(xf), 0, 0});
  d.insert(d.end(), rest.begin(), rest.end());
  return Record(id, d);
}

std::unique_ptr<TXlsFile> OpenWithEncoding(const Bytes& bytes, int encoding) {
  auto file = std::make_unique<TXlsFile>();
  TMemoryStream stream{std::span<const unsigned char>(bytes)};
  file->Open(stream, TFileFormats::Automatic, encoding);
  return file;
}

std::string Text(const TXlsFile& file, int row, int column) {
  return file.GetCellValue(row, column).AsString().Value;
}

std::string FormulaText(const TXlsFile& file, int row, int column) {
  return file.GetCellValue(row, column).AsFormula().Text;
}

int OpenCode(const Bytes& bytes) {
  return ErrorCodeOf([&] { OpenBytes(bytes); });
}

}  // namespace

TEST(OlderBiff, CellStringsTakeTheCodePageOfTheirFontsCharacterSet) {
  const Bytes cyrillic = Data({0xCF, 0xF0, 0xE8});  // "При" in Windows-1251, "Ïðè" in Windows-1252
  const Bytes book =
      Book5(CodePage(1252), {{"Data", Concat({Label5(0, 0, 2, cyrillic), Label5(1, 0, 1, cyrillic)})}}, 204);
  auto file = OpenBytes(book);
  EXPECT_EQ(Text(*file, 1, 1), "При");
  EXPECT_EQ(Text(*file, 2, 1), "Ïðè");
  EXPECT_EQ(file->GetSheetName(1), "Data");
}

TEST(OlderBiff, WorkbookCodePageFromTheRecordOrTheCaller) {
  const Bytes label = Label5(0, 0, 1, Data({0xE9}));
  struct Case {
    unsigned codePage;
    int encoding;
    const char* text;
  } cases[] = {
      {0x8001, 0, "é"},     // 0x8001 is Windows-1252
      {1251, 0, "й"},       // a plain code page
      {0x8000, 0, "È"},     // Macintosh Roman
      {1251, 1252, "é"},    // the caller's encoding wins over CODEPAGE
      {0x8001, 1253, "ι"},  // Greek
  };
  for (const Case& c : cases) {
    auto file = OpenWithEncoding(OneSheet5(label, CodePage(c.codePage)), c.encoding);
    EXPECT_EQ(Text(*file, 1, 1), c.text) << c.codePage << " " << c.encoding;
  }
  // Double-byte code page 932: a Japanese label, and a lead byte cut off at the end of the string.
  auto japanese = OpenBytes(OneSheet5(
      Concat({Label5(0, 0, 1, Data({0x93, 0xFA, 0x96, 0x7B})), Label5(1, 0, 1, Data({0x41, 0x93}))}),
      CodePage(932)));
  EXPECT_EQ(Text(*japanese, 1, 1), "日本");
  EXPECT_EQ(Text(*japanese, 2, 1), "A\xEF\xBF\xBD");
  // Chinese: simplified (936) and traditional (950) from the workbook, and from a font's character set.
  const Bytes gbk = Data({0xD6, 0xD0, 0xCE, 0xC4}), big5 = Data({0xA4, 0xA4, 0xA4, 0xE5});
  EXPECT_EQ(Text(*OpenBytes(OneSheet5(Label5(0, 0, 1, gbk), CodePage(936))), 1, 1), "中文");
  EXPECT_EQ(Text(*OpenBytes(OneSheet5(Label5(0, 0, 1, big5), CodePage(950))), 1, 1), "中文");
  EXPECT_EQ(Text(*OpenBytes(Book5({}, {{"Data", Label5(0, 0, 2, gbk)}}, 134)), 1, 1), "中文");
}

// Workbooks saved on the Mac name a Mac code page; the sheet name and the cell text are in it.
TEST(OlderBiff, MacCodePagesDecodeTheirOwnLetters) {
  struct Case {
    unsigned codePage;
    Bytes text;
    const char* expected;
  } cases[] = {
      {10000, Data({0x43, 0x72, 0x8F, 0x6D, 0x65, 0x20, 0x62, 0x72, 0x9E, 0x6C, 0x8E, 0x65}), "Crème brûlée"},
      {0x8000, Data({0x43, 0x72, 0x8F, 0x6D, 0x65}), "Crème"},
      {10006, Data({0xB6, 0xEC, 0xEC, 0xE8, 0xEE, 0xE9, 0xEB, 0xC0}), "Ελληνικά"},
      {10007, Data({0x8A, 0xE8, 0xF0, 0xE8, 0xEB, 0xEB, 0xE8, 0xF6, 0xE0}), "Кириллица"},
      {10029, Data({0xEB, 0x6C, 0x75, 0xE9, 0x6F, 0x75, 0x8B, 0x6B, 0xF9, 0x20, 0x6B, 0xF3, 0xCB}),
       "Žluťoučký kůň"},
      {10079, Data({0xDE, 0x97, 0x72, 0xDD, 0x75, 0x72, 0x20, 0xA0, 0x72}), "Þórður Ýr"},
      {10081, Data({0x49, 0xDF, 0xDD, 0x6B, 0x20, 0xDA, 0x9F, 0xDF}), "Işık Ğüş"},
      // The Mac CJK code pages through the Windows code page of their script.
      {10001, Data({0x93, 0xFA, 0x96, 0x7B}), "日本"},
      {10002, Data({0xA4, 0xA4, 0xA4, 0xE5}), "中文"},
      {10003, Data({0xC7, 0xD1, 0xB1, 0xB9}), "한국"},
      {10008, Data({0xD6, 0xD0, 0xCE, 0xC4}), "中文"},
  };
  for (const Case& c : cases) {
    const std::string name(c.text.begin(), c.text.end());
    auto file = OpenBytes(Book5(CodePage(c.codePage), {{name, Label5(0, 0, 1, c.text)}}));
    EXPECT_EQ(Text(*file, 1, 1), c.expected) << c.codePage;
    EXPECT_EQ(file->GetSheetName(1), c.expected) << c.codePage;
  }
}

// A code page not known here reads as Windows-1252 (and its converter is not closed twice at the end).
TEST(OlderBiff, AnUnknownCodePageReadsAsWindows1252) {
  for (unsigned codePage : {0u, 37u, 10005u, 29001u, 65535u}) {
    auto file = OpenBytes(OneSheet5(Concat({Label5(0, 0, 1, Data({0xE9})), Label5(1, 0, 1, Data({0x80}))}),
                                    CodePage(codePage)));
    EXPECT_EQ(Text(*file, 1, 1), "é") << codePage;
    EXPECT_EQ(Text(*file, 2, 1), "€") << codePage;
  }
}

TEST(OlderBiff, Biff2CellsAndTheSheetNamedAfterTheFile) {
  Bytes integer;
  Put16(integer, 7);
  Bytes number;
  PutDouble(number, -2.5);
  const Bytes records = Concat({CodePage(0x8001), Cell2(0x0002, 0, 0, integer), Cell2(0x0003, 0, 1, number),
                                Cell2(0x0004, 1, 0, Concat({Data({3}), Bytes8("caf"), Data({})})),
                                Cell2(0x0005, 1, 1, Data({1, 0})), Cell2(0x0005, 1, 2, Data({0x07, 1})),
                                Cell2(0x0001, 2, 0, {})});
  const Bytes bytes = Bare(0x0009, records);
  auto file = OpenBytes(bytes);
  ASSERT_EQ(file->SheetCount(), 1);
  EXPECT_EQ(file->GetSheetName(1), "Sheet");
  const tabulix::TCellValue seven = file->GetCellValue(1, 1);
  ASSERT_TRUE(seven.IsNumber());
  EXPECT_EQ(seven.AsNumber(), 7);
  const tabulix::TCell& stored = file->Workbook().Sheets[0]->Cells()->Row(0)[0];  // INTEGER: an inline RK
  EXPECT_TRUE(stored.IsInlineNumber());
  EXPECT_FALSE(stored.IsInlineDouble());
  EXPECT_EQ(stored.RkValue(), (7 << 2) | 2);
  EXPECT_EQ(file->GetCellValue(1, 2).AsNumber(), -2.5);
  EXPECT_EQ(Text(*file, 2, 1), "caf");
  EXPECT_TRUE(file->GetCellValue(2, 2).AsBoolean());
  EXPECT_TRUE(file->GetCellValue(2, 3).IsError());
  EXPECT_EQ(file->FileFormat(), TFileFormats::Xls);

  // Opened by name, the one sheet is named after the file, made valid.
  const auto path = std::filesystem::temp_directory_path() / "Q1[old].xls";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  TXlsFile named;
  named.Open(path.string());
  EXPECT_EQ(named.GetSheetName(1), "Q1_old_");
  std::filesystem::remove(path);
}

TEST(OlderBiff, DatesAreDatesAsInBiff8) {
  Bytes serial;
  PutDouble(serial, 45351);
  auto book = OpenBytes(OneSheet5(Concat({Cell(0x0203, 0, 0, 3, serial), Cell(0x0203, 1, 0, 1, serial)})));
  int xf = -1;
  book->GetCellValue(1, 1, xf);
  EXPECT_TRUE(xlimport::IsDateFormat(*book, xf));
  book->GetCellValue(2, 1, xf);
  EXPECT_FALSE(xlimport::IsDateFormat(*book, xf));

  // BIFF4: formats are numbered in file order; XF 1 uses format 1.
  Bytes xf4 = Data({0, 1, 0, 0, 0});
  xf4.resize(12, 0);
  auto sheet = OpenBytes(Bare(0x0409, Concat({Record(0x041E, Concat({Data({0, 0, 7}), Bytes8("General")})),
                                              Record(0x041E, Concat({Data({0, 0, 6}), Bytes8("m/d/yy")})),
                                              Record(0x0443, Data({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})),
                                              Record(0x0443, xf4), Cell(0x0203, 0, 0, 1, serial)})));
  sheet->GetCellValue(1, 1, xf);
  EXPECT_TRUE(xlimport::IsDateFormat(*sheet, xf));
}

TEST(OlderBiff, FormulaTokensInTheBiff8Form) {
  // SUM over rows 0 to 16,383 of column A: the whole column.
  const Bytes wholeColumn = Data({0x25, 0x00, 0xC0, 0xFF, 0xFF, 0, 0, 0x42, 1, 4, 0});
  // Second!A1 through the external sheet list: this workbook (-1), sheets 1 to 1.
  const Bytes sheetRef = Data({0x3A, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0x00, 0xC0, 0});
  // IF(A1>1,"yes","no"): the jumps count bytes of the BIFF5 tokens.
  const Bytes ifTokens = Data({0x44, 0x00, 0xC0, 0x00, 0x1E, 0x01, 0x00, 0x0D,  // A1>1
                               0x19, 0x02, 0x09, 0x00,                          // if: skip "yes" and goto
                               0x17, 0x03, 'y',  'e',  's',  0x19, 0x08, 0x0B, 0x00,  // goto past "no" and IF
                               0x17, 0x02, 'n',  'o',  0x19, 0x08, 0x03, 0x00,        // goto past IF
                               0x42, 0x03, 0x01, 0x00});
  // {1,"ab"}: a constant array, the counts stored as they are.
  const Bytes arrayTokens = Data({0x40, 0, 0, 0, 0, 0, 0, 0});
  Bytes arrayExtra = Data({2, 1, 0, 1});
  PutDouble(arrayExtra, 1);
  arrayExtra.insert(arrayExtra.end(), {2, 2, 'a', 'b'});
  const Bytes records = Concat({Formula5(0, 0, wholeColumn), Formula5(1, 0, sheetRef),
                                Formula5(2, 0, ifTokens), Formula5(3, 0, arrayTokens, arrayExtra)});
  auto file = OpenBytes(Book5({}, {{"First", records}, {"Second", {}}}));
  EXPECT_EQ(FormulaText(*file, 1, 1), "=SUM(A:A)");
  EXPECT_EQ(FormulaText(*file, 2, 1), "=Second!A1");
  EXPECT_EQ(FormulaText(*file, 3, 1), "=IF(A1>1,\"yes\",\"no\")");
  EXPECT_EQ(FormulaText(*file, 4, 1), "={1,\"ab\"}");

  // A sheet of another workbook is not resolved: the reference still reads, its text names no sheet of ours.
  const Bytes otherBook = Data({0x3A, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0xC0, 0});
  auto external = OpenBytes(OneSheet5(Formula5(0, 0, otherBook)));
  EXPECT_NO_THROW(FormulaText(*external, 1, 1));
}

TEST(OlderBiff, SharedFormulasWrapInTheOlderGrid) {
  // B1 and B2 share =A(row-1): in B1 the row above wraps to the last row of the 16,384-row grid.
  Bytes shared;
  Put16(shared, 0);
  Put16(shared, 1);
  shared.insert(shared.end(), {1, 1, 0, 0});
  const Bytes refN =
      Data({0x2C, 0xFF, 0xFF, 0xFF});  // row offset -1 (14 bits), column offset -1, both relative
  Put16(shared, static_cast<unsigned>(refN.size()));
  shared.insert(shared.end(), refN.begin(), refN.end());
  const Bytes exp = Data({0x01, 0, 0, 1, 0});
  const Bytes records = Concat({Formula5(0, 1, exp), Record(0x04BC, shared), Formula5(1, 1, exp)});
  auto file = OpenBytes(OneSheet5(records));
  EXPECT_EQ(FormulaText(*file, 1, 2), "=A16384");
  EXPECT_EQ(FormulaText(*file, 2, 2), "=A1");
}

// Older FILEPASS records hold an XOR obfuscation key and verifier only (real obfuscated files are read by the
// corpus test); one that no password matches fails as a wrong password, one too short as a damaged file.
TEST(OlderBiff, ObfuscatedOlderFilesNeedTheirPassword) {
  const Bytes wrongKey = Record(0x002F, Data({0, 0, 0, 0}));
  EXPECT_EQ(OpenCode(OneSheet5({}, wrongKey)), 52);
  EXPECT_EQ(OpenCode(Bare(0x0009, wrongKey)), 52);
  const Bytes cut = Record(0x002F, Data({0, 0}));
  EXPECT_EQ(OpenCode(OneSheet5({}, cut)), 4);
  EXPECT_EQ(OpenCode(Bare(0x0009, cut)), 4);
}

TEST(OlderBiff, DamagedRecordsFailCleanly) {
  Bytes longCount;
  Put16(longCount, 500);
  longCount.insert(longCount.end(), {'a', 'b'});
  Bytes hugeRuns = Data({0, 0, 0, 0, 1, 0, 1, 0, 'x', 200, 0, 0});
  Bytes overlong = Formula5(0, 0, Data({0x1E, 1, 0}));
  overlong[4 + 20] = 60;  // cce
  struct Case {
    const char* what;
    Bytes file;
    int code;
  } cases[] = {
      {"label count past the record", OneSheet5(Cell(0x0204, 0, 0, 1, longCount)), -1},
      {"rstring run count past the record", OneSheet5(Record(0x00D6, hugeRuns)), -1},
      {"sheet name past the record", Book5(Record(0x0085, Data({0, 0, 0, 0, 0, 0, 90, 'a'})), {}), -1},
      {"font name past the record",
       Book5(Record(0x0031, Data({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9})), {}), -1},
      {"formula length past the record", OneSheet5(overlong), -1},
      {"string token past the formula", OneSheet5(Formula5(0, 0, Data({0x17, 40, 'a'}))), -1},
      {"reference token cut short", OneSheet5(Formula5(0, 0, Data({0x44, 0, 0}))), -1},
      {"3-D reference cut short", OneSheet5(Formula5(0, 0, Data({0x3A, 0xFF, 0xFF, 0, 0}))), -1},
      {"array constant missing", OneSheet5(Formula5(0, 0, Data({0x40, 0, 0, 0, 0, 0, 0, 0}))), -1},
      {"array constant of unknown type",
       OneSheet5(
           Formula5(0, 0, Data({0x40, 0, 0, 0, 0, 0, 0, 0}), Data({1, 1, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0}))),
       10},
      {"jump into a token", OneSheet5(Formula5(0, 0, Data({0x19, 0x02, 0x01, 0x00, 0x1E, 1, 0}))), 4},
      {"token without a BIFF8 form", OneSheet5(Formula5(0, 0, Data({0x18, 0}))), 10},
      {"name index past the record",
       OneSheet5({},
                 Record(0x0018, Data({0, 0, 0, 4, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c', 'd', 0x1E}))),
       -1},
      {"BIFF3 external name token",
       Bare(0x0209, Record(0x0206, Concat({Data({0, 0, 0, 0, 0, 0}), Bytes(10, 0), Data({1, 0, 0x39})}))),
       10},
      {"BIFF2 formula cut", Bare(0x0009, Record(0x0006, Data({0, 0, 0, 0, 0, 0, 0, 0, 0, 0}))), -1},
      {"BIFF2 integer cut", Bare(0x0009, Record(0x0002, Data({0, 0, 0, 0, 0, 0, 0, 7}))), -1},
      {"BIFF2 label count past the record",
       Bare(0x0009, Record(0x0004, Data({0, 0, 0, 0, 0, 0, 0, 200, 'a'}))), -1},
      {"BIFF2 name cut", Bare(0x0009, Record(0x0018, Data({0, 0, 0, 40, 0, 'a'}))), -1},
  };
  for (const Case& c : cases) EXPECT_EQ(OpenCode(c.file), c.code) << c.what;

  // Every prefix of a valid BIFF5 book and BIFF2 sheet opens or fails with an error, never reads past a
  // buffer.
  const Bytes text = Label5(0, 0, 2, Bytes8("text"));
  const Bytes book = Concat({Globals5(CodePage(1251), 204), BoundSheet5("S"), Eof(), Bof(0x0010, 0x0500),
                             text, Formula5(1, 0, Data({0x17, 2, 'h', 'i'})), Eof()});
  for (size_t cut = 0; cut < book.size(); cut += 3)
    ErrorCodeOf(
        [&] { OpenWorkbookStream(Bytes(book.begin(), book.begin() + static_cast<ptrdiff_t>(cut)), "Book"); });
  Bytes seven;
  Put16(seven, 7);
  const Bytes sheet =
      Bare(0x0009, Concat({Cell2(0x0002, 0, 0, seven), Cell2(0x0004, 1, 0, Data({2, 'o', 'k'}))}));
  for (size_t cut = 8; cut < sheet.size(); ++cut)
    ErrorCodeOf([&] { OpenBytes(Bytes(sheet.begin(), sheet.begin() + static_cast<ptrdiff_t>(cut))); });
}
