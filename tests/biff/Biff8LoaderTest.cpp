// The BIFF8 loader on record streams written byte by byte: record order, cell records, formula records and
// the records that belong to drawings.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "Utf8.h"
#include "Workbook.h"

using namespace bifftest;
using tabulix::TCellValue;
using tabulix::TCellValueType;
using tabulix::TFormulaValueType;

namespace {

// SST with the given strings, all 8-bit.
Bytes Sst(const std::vector<std::string>& strings) {
  Bytes d;
  Put32(d, static_cast<uint32_t>(strings.size()));
  Put32(d, static_cast<uint32_t>(strings.size()));
  for (const std::string& s : strings) {
    Put16(d, static_cast<unsigned>(s.size()));
    d.push_back(0);
    d.insert(d.end(), s.begin(), s.end());
  }
  return Record(0x00FC, d);
}
Bytes LabelSst(unsigned row, unsigned column, uint32_t index) {
  Bytes rest;
  Put32(rest, index);
  return Cell(0x00FD, row, column, 0, rest);
}
Bytes Rk(unsigned row, unsigned column, uint32_t rk) {
  Bytes rest;
  Put32(rest, rk);
  return Cell(0x027E, row, column, 0, rest);
}
Bytes BoolErr(unsigned row, unsigned column, unsigned value, bool error) {
  return Cell(0x0205, row, column, 0, Data({value, error ? 1u : 0u}));
}
// FORMULA with a cached result given as its 8 bytes and a token stream.
Bytes Formula(unsigned row, unsigned column, const Bytes& result, const Bytes& tokens) {
  Bytes rest = result;
  Put16(rest, 0);
  Put32(rest, 0);
  Put16(rest, static_cast<unsigned>(tokens.size()));
  rest.insert(rest.end(), tokens.begin(), tokens.end());
  return Cell(0x0006, row, column, 0, rest);
}
Bytes SpecialResult(unsigned kind, unsigned value) {
  return Data({kind, 0, value, 0, 0, 0, 0xFF, 0xFF});
}
Bytes NumberResult(double v) {
  Bytes b;
  PutDouble(b, v);
  return b;
}
const Bytes kTokens = Data({0x1E, 0x01, 0x00});  // ptgInt 1
Bytes StringRecord(const std::string& text) {
  Bytes d;
  Put16(d, static_cast<unsigned>(text.size()));
  d.push_back(0);
  d.insert(d.end(), text.begin(), text.end());
  return Record(0x0207, d);
}

// MULRK (rk) or MULBLANK with items for columns first.. (one per item) and its own last-column field.
Bytes Multiple(bool rk, unsigned first, unsigned items, unsigned last) {
  Bytes d;
  Put16(d, 0);
  Put16(d, first);
  for (unsigned i = 0; i < items; ++i) {
    Put16(d, 0);
    if (rk) Put32(d, 0x3FF00000u);
  }
  Put16(d, last);
  return Record(rk ? 0x00BD : 0x00BE, d);
}

TCellValue At(tabulix::TXlsFile& file, int row, int column) {
  return file.GetCellValue(row, column);
}

}  // namespace

TEST(Biff8Loader, ValueCellsOfEveryKind) {
  Bytes mulrk;
  Put16(mulrk, 4);
  Put16(mulrk, 2);
  for (uint32_t rk : {0x3FF00000u, 0x00000192u, 0xFFFFFFFEu}) {
    Put16(mulrk, 0);
    Put32(mulrk, rk);
  }
  Put16(mulrk, 4);
  Bytes mulblank;
  Put16(mulblank, 5);
  Put16(mulblank, 0);
  Put16(mulblank, 0);
  Put16(mulblank, 0);
  Put16(mulblank, 1);
  Bytes label;
  Put16(label, 5);
  label.push_back(1);  // 16-bit characters
  for (char16_t c : std::u16string(u"Ωmega")) Put16(label, c);
  const Bytes sheet = Concat({Number(0, 0, 2.5), Rk(0, 1, 0x3FF00001u), Rk(0, 2, 0x00000193u),
                              BoolErr(1, 0, 1, false), BoolErr(1, 1, 0x05, true), BoolErr(1, 2, 0x07, true),
                              Cell(0x0201, 2, 0, 0, {}), LabelSst(2, 1, 1), Cell(0x0204, 2, 2, 0, label),
                              Record(0x00BD, mulrk), Record(0x00BE, mulblank)});
  auto file = OpenWorkbookStream(Workbook(Sst({"zero", "one"}), {{"S", sheet}}));
  EXPECT_EQ(At(*file, 1, 1).AsNumber(), 2.5);
  EXPECT_EQ(At(*file, 1, 2).AsNumber(), 0.01);
  EXPECT_EQ(At(*file, 1, 3).AsNumber(), 1.0);
  EXPECT_TRUE(At(*file, 2, 1).AsBoolean());
  EXPECT_EQ(At(*file, 2, 2).AsError(), 0x2A);  // an unknown error code reads as #N/A
  EXPECT_EQ(At(*file, 2, 3).AsError(), 0x07);
  EXPECT_EQ(file->CellCountInRow(3), 3);
  EXPECT_TRUE(At(*file, 3, 1).IsEmpty());
  EXPECT_EQ(At(*file, 3, 2).AsString().Value, "one");
  EXPECT_EQ(At(*file, 3, 3).AsString().Value, "Ωmega");
  EXPECT_EQ(At(*file, 5, 3).AsNumber(), 1.0);
  EXPECT_EQ(At(*file, 5, 4).AsNumber(), 100.0);
  EXPECT_EQ(At(*file, 5, 5).AsNumber(), -1.0);
  EXPECT_EQ(file->CellCountInRow(6), 2);
}

TEST(Biff8Loader, SharedStringsSplitAcrossContinuationsWithBothWidths) {
  // "abcdef" starts 8-bit in the SST record and goes on 16-bit in a CONTINUE; the next string follows there.
  Bytes sst;
  Put32(sst, 2);
  Put32(sst, 2);
  Put16(sst, 6);
  sst.push_back(0);
  sst.insert(sst.end(), {'a', 'b', 'c'});
  Bytes cont = Data({0x01});
  for (char16_t c : std::u16string(u"dЖf")) Put16(cont, c);
  Put16(cont, 3);
  cont.push_back(0x08);  // runs follow
  Put16(cont, 1);
  cont.insert(cont.end(), {'x', 'y', 'z'});
  Bytes cont2;  // the run bytes go on in a further continuation without an option byte
  Put16(cont2, 1);
  Put16(cont2, 0);
  const Bytes globals = Concat({Record(0x00FC, sst), Record(0x003C, cont), Record(0x003C, cont2)});
  auto file = OpenWorkbookStream(Workbook(globals, {{"S", Concat({LabelSst(0, 0, 0), LabelSst(0, 1, 1)})}}));
  EXPECT_EQ(At(*file, 1, 1).AsString().Value, "abcdЖf");
  EXPECT_EQ(At(*file, 1, 2).AsString().Value, "xyz");
}

TEST(Biff8Loader, SharedStringTextsConvertToUtf8WhateverTheirRunsOfCharacters) {
  // Strings read whole from one record, each as raw characters with its option byte; a string with
  // formatting runs and a phonetic block is followed by one more, which must start after them.
  struct Case {
    std::u16string Text;
    bool Wide;
    const char* Utf8;
  };
  const std::string longAscii(150, 'q');
  const std::vector<Case> cases = {
      {std::u16string(150, u'q'), true, longAscii.c_str()},
      {std::u16string(63, u'a') + u"\u00e9b\u00e9", true, nullptr},  // a run that ends at the buffer's end
      {u"x\U0001F600y", true, "x\xF0\x9F\x98\x80y"},
      {u"\xD800z", true, "\xEF\xBF\xBDz"},  // a high surrogate without its low half
      {u"\xDC00", true, "\xEF\xBF\xBD"},
      {u"caf\u00e9 \u00ff!", false, "caf\xC3\xA9 \xC3\xBF!"},
      {std::u16string(100, u'\u00e9'), false, nullptr},
  };
  Bytes sst;
  Put32(sst, static_cast<uint32_t>(cases.size() + 2));
  Put32(sst, static_cast<uint32_t>(cases.size() + 2));
  for (const Case& c : cases) {
    Put16(sst, static_cast<unsigned>(c.Text.size()));
    sst.push_back(c.Wide ? 1 : 0);
    for (char16_t unit : c.Text) {
      if (c.Wide)
        Put16(sst, unit);
      else
        sst.push_back(static_cast<unsigned char>(unit));
    }
  }
  Put16(sst, 2);
  sst.push_back(0x0C);  // runs and a phonetic block follow the characters
  Put16(sst, 1);
  Put32(sst, 3);
  sst.insert(sst.end(), {'h', 'i'});
  Put32(sst, 0);  // one run: character 0, font 0
  sst.insert(sst.end(), {1, 2, 3});
  Put16(sst, 4);
  sst.push_back(0);
  sst.insert(sst.end(), {'n', 'e', 'x', 't'});
  Bytes cells;
  for (uint32_t i = 0; i < cases.size() + 2; ++i) cells = Concat({cells, LabelSst(i, 0, i)});
  auto file = OpenWorkbookStream(Workbook(Record(0x00FC, sst), {{"S", cells}}));
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string expected;
    if (cases[i].Utf8) {
      expected = cases[i].Utf8;
    } else {
      for (char16_t unit : cases[i].Text) tabulix::AppendUtf8(expected, unit);
    }
    EXPECT_EQ(At(*file, static_cast<int>(i) + 1, 1).AsString().Value, expected) << "case " << i;
  }
  EXPECT_EQ(At(*file, static_cast<int>(cases.size()) + 1, 1).AsString().Value, "hi");
  EXPECT_EQ(At(*file, static_cast<int>(cases.size()) + 2, 1).AsString().Value, "next");
}

TEST(Biff8Loader, FormulaCachedResults) {
  const Bytes sheet =
      Concat({Formula(0, 0, SpecialResult(0, 0), kTokens), StringRecord("abc"),
              Formula(1, 0, SpecialResult(3, 0), kTokens), Formula(2, 0, SpecialResult(2, 0x2A), kTokens),
              Formula(3, 0, SpecialResult(2, 0x05), kTokens), Formula(4, 0, SpecialResult(1, 1), kTokens),
              Formula(5, 0, SpecialResult(1, 2), kTokens), Formula(6, 0, NumberResult(-4.5), kTokens),
              Formula(7, 0, SpecialResult(0, 0), kTokens)});
  auto file = OpenWorkbookStream(Workbook({}, {{"S", sheet}}));
  auto result = [&](int row) { return At(*file, row, 1).AsFormula().Result; };
  EXPECT_EQ(result(1), tabulix::TSingleFormulaValue::MakeString("abc"));
  EXPECT_EQ(result(2), tabulix::TSingleFormulaValue::MakeString(""));
  EXPECT_EQ(result(3), tabulix::TSingleFormulaValue::MakeError(0x2A));
  EXPECT_EQ(result(4).Kind, TFormulaValueType::Empty);
  EXPECT_EQ(result(5), tabulix::TSingleFormulaValue::MakeBoolean(true));
  EXPECT_EQ(result(6), tabulix::TSingleFormulaValue::MakeBoolean(false));
  EXPECT_EQ(result(7), tabulix::TSingleFormulaValue::MakeNumber(-4.5));
  EXPECT_EQ(result(8), tabulix::TSingleFormulaValue::MakeString(""));  // string result without STRING record
}

TEST(Biff8Loader, SharedArrayAndTableRecordsAreConsumedWhereTheyBelong) {
  const Bytes exp = Data({0x01, 0x00, 0x00, 0x00, 0x00});  // ptgExp A1
  Bytes shrfmla = Data({0, 0, 1, 0, 0, 0, 0, 2});
  Put16(shrfmla, 3);
  shrfmla.insert(shrfmla.end(), {0x1E, 0x02, 0x00});
  Bytes array = Data({0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0});
  Put16(array, 3);
  array.insert(array.end(), {0x1E, 0x03, 0x00});
  Bytes table = Data({2, 0, 3, 0, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  const Bytes sheet =
      Concat({Formula(0, 0, NumberResult(1), exp), Record(0x04BC, shrfmla),
              Formula(1, 0, NumberResult(2), exp), Formula(0, 1, NumberResult(3), exp), Record(0x0221, array),
              Formula(2, 2, NumberResult(4), kTokens), Record(0x0236, table), StringRecord("late")});
  auto file = OpenWorkbookStream(Workbook({}, {{"S", sheet}}));
  EXPECT_EQ(At(*file, 1, 1).AsFormula().Result.Number, 1);
  EXPECT_EQ(At(*file, 2, 1).AsFormula().Result.Number, 2);
  const auto& cells = *file->Workbook().Sheets[0]->Cells();
  const tabulix::TArrayRecord* arrayRecord = nullptr;
  EXPECT_TRUE(cells.TryGetArrayRecord(0, 1, arrayRecord));
  const tabulix::TTableRecord* tableRecord = nullptr;
  EXPECT_TRUE(cells.TryGetTableRecord(2, 2, tableRecord));
  // A STRING record goes to the last formula read, whatever its result kind.
  EXPECT_EQ(At(*file, 3, 3).AsFormula().Result, tabulix::TSingleFormulaValue::MakeString("late"));
}

TEST(Biff8Loader, RecordsThatNeedAFormulaFailWithoutOne) {
  Bytes shrfmla = Data({0, 0, 1, 0, 0, 0, 0, 2, 0, 0});
  for (const Bytes& first : {StringRecord("x"), Record(0x04BC, shrfmla), Record(0x0221, Bytes(14, 0)),
                             Record(0x0236, Bytes(16, 0))}) {
    EXPECT_EQ(ErrorCodeOf([&] { OpenWorkbookStream(Workbook({}, {{"S", first}})); }), 4);
  }
  // SHRFMLA after a formula that is not a single ptgExp
  EXPECT_EQ(ErrorCodeOf([&] {
              OpenWorkbookStream(Workbook(
                  {}, {{"S", Concat({Formula(0, 0, NumberResult(1), kTokens), Record(0x04BC, shrfmla)})}}));
            }),
            4);
}

TEST(Biff8Loader, SubstreamOrderAndBoundaries) {
  // Without EOF the stream end closes the sheet.
  Bytes noEof = Workbook({}, {{"S", Number(0, 0, 7)}});
  noEof.resize(noEof.size() - 4);
  EXPECT_EQ(At(*OpenWorkbookStream(noEof), 1, 1).AsNumber(), 7);
  // Anything after the last sheet's substream is not read, not even garbage.
  Bytes trailing = Workbook({}, {{"S", Number(0, 0, 7)}});
  trailing.insert(trailing.end(), {0x34, 0x12, 0xFF, 0xFF, 1, 2});
  EXPECT_EQ(OpenWorkbookStream(trailing)->SheetCount(), 1);
  // An EOF between substreams is skipped; another record there fails.
  Bytes globals = Concat({Bof(0x0005), BoundSheet("S"), Eof()});
  const Bytes sheet = Concat({Bof(0x0010), Number(0, 0, 1), Eof()});
  EXPECT_EQ(OpenWorkbookStream(Concat({globals, Eof(), sheet}))->SheetCount(), 1);
  EXPECT_EQ(ErrorCodeOf([&] { OpenWorkbookStream(Concat({globals, Number(0, 0, 1), sheet})); }), 4);
  // An old BOF version
  EXPECT_EQ(ErrorCodeOf([&] { OpenWorkbookStream(Concat({Bof(0x0005, 0x0500), Eof()})); }), 16);
  // A stream that ends before every sheet entry has its substream
  EXPECT_EQ(ErrorCodeOf([&] {
              OpenWorkbookStream(Concat({Bof(0x0005), BoundSheet("A"), BoundSheet("B"), Eof(), sheet}));
            }),
            4);
  // A stream that starts with a continuation
  EXPECT_EQ(ErrorCodeOf([&] { OpenWorkbookStream(Concat({Record(0x003C, {1}), globals, sheet})); }), 4);
}

TEST(Biff8Loader, GlobalsSettings) {
  const Bytes globals =
      Concat({Record(0x0022, Data({2, 0})), Window1(7), XF(true), XF(false), XF(true), XF(false, 2)});
  const Bytes sheet =
      Concat({Window1(1), Number(0, 0, 1, 1), Number(0, 1, 1, 2), Number(0, 2, 1, 3), Number(0, 3, 1, 99)});
  auto file = OpenWorkbookStream(Workbook(globals, {{"A", sheet}, {"B", {}}}));
  EXPECT_FALSE(file->Dates1904());    // only the value 1 switches to 1904
  EXPECT_EQ(file->ActiveSheet(), 1);  // an out-of-range active sheet becomes the first
  int xf = 0;
  const int expected[] = {0, 0, 1, 0};  // cell format, style format, cell format, beyond the XF records
  for (int column = 1; column <= 4; ++column) {
    file->GetCellValue(1, column, xf);
    EXPECT_EQ(xf, expected[column - 1]) << column;
  }
  EXPECT_EQ(file->Workbook().Globals.CellXF[1].Parent, 1);  // parent mapped into the style list

  auto dated = OpenWorkbookStream(
      Workbook(Concat({Record(0x0022, Data({1, 0})), Window1(1)}), {{"A", {}}, {"B", {}}}));
  EXPECT_TRUE(dated->Dates1904());
  EXPECT_EQ(dated->ActiveSheet(), 2);
}

TEST(Biff8Loader, DefinedNames) {
  Bytes plain = Data({0, 0, 0, 10, 3, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0});
  const std::string text = "_xlfn.SUMA";
  plain.insert(plain.end(), text.begin(), text.end());
  plain.insert(plain.end(), {0x1E, 0x05, 0x00});
  const Bytes builtIn = Data({0x20, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 6});
  auto file = OpenWorkbookStream(
      Workbook(Concat({Record(0x0018, plain), Record(0x0018, builtIn)}), {{"S", {}}, {"T", {}}}));
  const auto& names = file->Workbook().Globals.Names;
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].Name, "_xlfn.SUMA");
  EXPECT_EQ(names[0].SheetIndex, 1);
  EXPECT_EQ(names[0].FormulaBytes, Data({0x1E, 0x05, 0x00}));
  EXPECT_EQ(names[1].Name, std::string(1, 6));  // a built-in name: its number
  EXPECT_EQ(names[1].SheetIndex, 0);
  Bytes cut = plain;
  cut[4] = 200;  // tokens beyond the record
  EXPECT_EQ(ErrorCodeOf([&] { OpenWorkbookStream(Workbook(Record(0x0018, cut), {{"S", {}}})); }), 4);
}

TEST(Biff8Loader, EncryptedWorkbooksOfUnknownMethodsAreRefused) {
  Bytes filePass = Data({1, 0, 2, 0, 2, 0});  // RC4 CryptoAPI with an empty header: no known algorithm
  Put32(filePass, 0);
  Put32(filePass, 32);
  filePass.resize(filePass.size() + 32 + 4 + 16 + 16 + 4 + 20, 0);
  EXPECT_EQ(ErrorCodeOf([&] { OpenWorkbookStream(Workbook(Record(0x002F, filePass), {{"S", {}}})); }), 54);
}

TEST(Biff8Loader, DrawingClientRecordsAndEmbeddedChartsDoNotEndTheSheet) {
  // An Office Art tree with one shape that has client data (asks for an OBJ) and a text box (asks for a TXO).
  Bytes art;
  auto header = [&](unsigned verInst, unsigned type, uint32_t length) {
    Put16(art, verInst);
    Put16(art, type);
    Put32(art, length);
  };
  header(0x000F, 0xF002, 0);  // OfficeArtDgContainer (length not needed for the walk)
  header(0x000F, 0xF004, 0);  // OfficeArtSpContainer
  header(0x0002, 0xF00A, 8);  // OfficeArtFSP
  art.insert(art.end(), 8, 0);
  header(0x0000, 0xF011, 0);  // OfficeArtClientData
  Bytes art2;
  std::swap(art, art2);
  header(0x0000, 0xF00D, 0);  // OfficeArtClientTextbox, in the next drawing record
  Bytes chartObj = Data({0x15, 0x00, 0x12, 0x00, 0x05, 0x00});
  chartObj.resize(22, 0);
  Bytes txo(18, 0);
  txo[10] = 2;  // two characters: text and runs follow in continuations
  const Bytes sheet =
      Concat({Number(0, 0, 1), Record(0x00EC, art2), Record(0x005D, chartObj), Bof(0x0020),
              Record(0x1002, Bytes(16, 0)), Eof(), Record(0x00EC, art), Record(0x01B6, txo),
              Record(0x003C, Data({0, 'h', 'i'})), Record(0x003C, Bytes(16, 0)), Number(1, 0, 2)});
  auto file = OpenWorkbookStream(Workbook({}, {{"S", sheet}, {"T", Number(0, 0, 3)}}));
  EXPECT_EQ(At(*file, 2, 1).AsNumber(), 2);  // the chart's EOF did not end the sheet
  file->SetActiveSheet(2);
  EXPECT_EQ(At(*file, 1, 1).AsNumber(), 3);

  // A TXO where the drawing asks for an OBJ
  const Bytes wrong = Concat({Record(0x00EC, art2), Record(0x01B6, txo)});
  EXPECT_EQ(ErrorCodeOf([&] { OpenWorkbookStream(Workbook({}, {{"S", wrong}})); }), 30);
}

TEST(Biff8Loader, MultipleCellRecordsWithinTheirOwnRange) {
  const Bytes sheet = Concat({Multiple(true, 254, 2, 255), Multiple(false, 0, 3, 2)});
  auto file = OpenWorkbookStream(Workbook({}, {{"S", sheet}}));
  EXPECT_EQ(file->CellCountInRow(1), 5);
  EXPECT_EQ(At(*file, 1, 256).AsNumber(), 1.0);
}

TEST(Biff8Loader, TwoSheetsWithOneNameFail) {
  EXPECT_EQ(ErrorCodeOf([&] {
              OpenWorkbookStream(Workbook({}, {{"Data", Number(0, 0, 1)}, {"DATA", Number(0, 0, 2)}}));
            }),
            140);
}

TEST(Biff8Loader, ShortRecordsAndBadIndexesFail) {
  struct Case {
    const char* what;
    Bytes sheet;
    int code;
  } cases[] = {
      {"NUMBER cut short", Cell(0x0203, 0, 0, 0, Data({1, 2, 3})), 4},
      {"RK cut short", Cell(0x027E, 0, 0, 0, Data({1})), 4},
      {"BOOLERR cut short", Cell(0x0205, 0, 0, 0, Data({1})), 4},
      {"LABELSST cut short", Cell(0x00FD, 0, 0, 0, Data({1})), 4},
      {"LABELSST beyond the strings", LabelSst(0, 0, 2), 4},
      {"LABELSST far beyond", LabelSst(0, 0, 0xFFFFFFFFu), 4},
      {"FORMULA tokens beyond the record", Cell(0x0006, 0, 0, 0, Bytes(16, 0xFF)), 4},
      {"LABEL text beyond the record", Cell(0x0204, 0, 0, 0, Data({200, 0, 0, 'a'})), 14},
      {"column beyond the grid", Number(0, 20000, 1), 4},
      {"column 256: BIFF8 sheets have 256 columns", Number(0, 256, 1), 4},
      {"MULRK whose last column is below its first", Multiple(true, 3, 1, 2), 4},
      {"MULBLANK whose last column is below its first", Multiple(false, 3, 1, 2), 4},
      {"MULRK declaring more columns than it holds", Multiple(true, 0, 2, 5), 4},
      {"MULBLANK ending past column 255", Multiple(false, 250, 7, 256), 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ErrorCodeOf([&] {
                OpenWorkbookStream(Workbook(Sst({"a", "b"}), {{"S", c.sheet}}));
              }),
              c.code)
        << c.what;
}
