/*
 * Feeds hand-built SUPBOOK, EXTERNNAME, EXTERNSHEET and NAME record bodies to the readers and
 * checks the names that formula text would show. The readers fill one TExternSheetTable step by
 * step, and TWorkbookFormulaNames then answers lookups from it and from the workbook globals.
 * Order matters, because an external name belongs to the SUPBOOK read last before it. A second
 * test cuts the records short and expects the invalid file error.
 */
#include <gtest/gtest.h>

#include "Exceptions.h"
#include "FormulaBytes.h"
#include "LoaderFormulaDecoder.h"
#include "Workbook.h"

namespace tabulix {
namespace {

using testing::TBytes;

// Workbook globals records as the binary format stores them, read into the tables formula text uses.
TEST(FormulaNames, GlobalsRecordsGiveSheetsAndNames) {
  // Three bound sheets, so the sheet numbers 0 to 2 used below all exist.
  TWorkbookGlobals globals;
  globals.BoundSheets.resize(3);
  globals.BoundSheets[0].Name = "First";
  globals.BoundSheets[1].Name = "Second Sheet";
  globals.BoundSheets[2].Name = "Third";

  TExternSheetTable table;
  ReadSupBook(TBytes().U16(3).U16(0x0401).data, table);  // this workbook
  // An external workbook with two sheets; the file name is encoded with a folder separator.
  TBytes external;
  // Two sheets, then a 14-character 8-bit name: the leading 1, "dir", the separator 3 and
  // "Book2.xls" make 1 + 3 + 1 + 9.
  external.U16(2).U16(14).U8(0).U8(1);
  // The literal is split because B is a hex digit and would otherwise be taken into the \x03
  // escape.
  for (char c : std::string("dir\x03"
                            "Book2.xls"))
    external.U8(static_cast<unsigned char>(c));
  // "Data" is stored with 16-bit characters and "S2" with 8-bit ones, so both string forms are
  // read in one record.
  external.U16(4).U8(1).U16('D').U16('a').U16('t').U16('a').U16(2).U8(0).U8('S').U8('2');
  ReadSupBook(external.data, table);
  // Carries no SUPBOOK number. It has to follow the external workbook directly to be found under
  // that book.
  ReadExternName(TBytes().U16(0).U16(0).U16(0).U8(5).U8(0).U8('R').U8('a').U8('t').U8('e').U8('s').data,
                 table);
  ReadSupBook(TBytes().U16(1).U16(0x3A01).data, table);  // add-in functions
  ReadExternName(TBytes().U16(0).U16(0).U16(0).U8(5).U8(0).U8('E').U8('D').U8('A').U8('T').U8('E').data,
                 table);
  // Six entries of three numbers each: SUPBOOK index, first sheet, last sheet. The entry's
  // position is the index that ExternSheet and ExternName take.
  ReadExternSheet(TBytes()
                      .U16(6)
                      .U16(0)
                      .U16(1)
                      .U16(1)  // Second Sheet
                      .U16(0)
                      .U16(0)
                      .U16(2)  // First:Third
                      .U16(0)
                      .U16(0xFFFE)
                      .U16(0xFFFE)  // deleted
                      .U16(1)
                      .U16(0)
                      .U16(1)  // [Book2.xls]Data:S2
                      .U16(2)
                      .U16(0xFFFF)
                      .U16(0xFFFF)  // add-in, workbook level
                      .U16(7)
                      .U16(0)
                      .U16(0)  // no such SUPBOOK
                      .data,
                  table);
  // NAME records: a plain name and the built-in Print_Area (number 6).
  globals.Names.push_back({ReadDefinedNameText(TBytes()
                                                   .U16(0)
                                                   .U8(0)
                                                   .U8(4)
                                                   .U16(0)
                                                   .U16(0)
                                                   .U16(0)
                                                   .U16(0)
                                                   .U16(0)
                                                   .U8(0)
                                                   .U8('R')
                                                   .U8('a')
                                                   .U8('t')
                                                   .U8('e')
                                                   .data)});
  // Option 0x20 marks a built-in name, whose single character is a code and not text; here 6
  // becomes "Print_Area".
  globals.Names.push_back({ReadDefinedNameText(
      TBytes().U16(0x20).U8(0).U8(1).U16(0).U16(0).U16(0).U16(0).U16(0).U8(0).U8(6).data)});

  const TWorkbookFormulaNames names(&globals, &table);
  TExternSheetText text;
  // ASSERT stops the test on failure, since text would otherwise still hold the result of the
  // previous lookup.
  ASSERT_TRUE(names.ExternSheet(0, text));
  EXPECT_EQ(text.FirstSheet, "Second Sheet");
  ASSERT_TRUE(names.ExternSheet(1, text));
  EXPECT_EQ(text.FirstSheet + ":" + text.LastSheet, "First:Third");
  ASSERT_TRUE(names.ExternSheet(2, text));
  EXPECT_TRUE(text.Deleted);
  ASSERT_TRUE(names.ExternSheet(3, text));
  EXPECT_EQ(text.Workbook, "Book2.xls");
  EXPECT_EQ(text.FirstSheet + ":" + text.LastSheet, "Data:S2");
  // Entry 5 exists but points to SUPBOOK 7 of three, while index 6 is past the six entries. Both
  // must fail in the same way.
  EXPECT_FALSE(names.ExternSheet(5, text));
  EXPECT_FALSE(names.ExternSheet(6, text));
  // Entry 4 leads to the add-in SUPBOOK, so its first name is EDATE, and entry 3 leads to the
  // external workbook with Rates.
  ASSERT_NE(names.ExternName(4, 1), nullptr);
  EXPECT_EQ(*names.ExternName(4, 1), "EDATE");
  EXPECT_EQ(*names.ExternName(3, 1), "Rates");
  EXPECT_EQ(*names.ExternName(0, 2), "Print_Area");  // this workbook: the defined names
  EXPECT_EQ(names.ExternName(4, 2), nullptr);
  EXPECT_EQ(*names.DefinedName(1), "Rate");
  EXPECT_EQ(names.DefinedName(3), nullptr);
  // Without an external sheet list no 3-D reference can be named.
  EXPECT_FALSE(TWorkbookFormulaNames(&globals, nullptr).ExternSheet(0, text));
}

TEST(FormulaNames, ShortGlobalsRecordsAreInvalidFiles) {
  TExternSheetTable table;
  // In order: a SUPBOOK ending after its sheet count, a name of 20 characters with one present,
  // three EXTERNSHEET entries announced but one given, an EXTERNNAME cut in its fixed fields, and
  // a NAME cut after its length.
  const std::vector<std::function<void()>> calls = {
      [&] { ReadSupBook(TBytes().U16(1).data, table); },
      [&] { ReadSupBook(TBytes().U16(1).U16(20).U8(0).U8('a').data, table); },
      [&] { ReadExternSheet(TBytes().U16(3).U16(0).U16(0).U16(0).data, table); },
      [&] { ReadExternName(TBytes().U16(0).data, table); },
      [&] { ReadDefinedNameText(TBytes().U16(0).U8(0).U8(9).data); },
  };
  for (const auto& call : calls) {
    // Written out instead of EXPECT_THROW because the error code is checked too.
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const ETabulixException& e) {
      EXPECT_EQ(e.ErrorCode(), 4);
    }
  }
}

}  // namespace
}  // namespace tabulix
