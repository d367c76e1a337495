/*
 * Checks the rules for names on plain text, without a workbook or a database: column letters to
 * index and back, which table names each provider accepts, and how header texts become field
 * names. The cases are mostly lists of input and expected result. For field names, NamesFor first
 * puts the headers into a preview grid, which is the form the conversion takes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ColumnLetters.h"
#include "TableCreation.h"
#include "TableName.h"

using namespace xlimport;

TEST(ColumnLetters, KnownColumns) {
  // There is no zero digit: "ZZ" is 26 * 26 + 26 - 1 = 701, and the next column needs a third
  // letter.
  const std::pair<int, const char*> cases[] = {{0, "A"},    {25, "Z"},    {26, "AA"},    {27, "AB"},
                                               {701, "ZZ"}, {702, "AAA"}, {16383, "XFD"}};
  for (const auto& [index, letters] : cases) {
    EXPECT_EQ(IndexToColumnLetters(index), letters);
    EXPECT_EQ(ColumnLettersToIndex(letters), index);
  }
}

TEST(ColumnLetters, InverseOverTheWholeGrid) {
  // ASSERT stops at the first wrong index, where EXPECT could report thousands.
  for (int i = 0; i < 16384; ++i) ASSERT_EQ(ColumnLettersToIndex(IndexToColumnLetters(i)), i) << i;
}

TEST(ColumnLetters, OtherCharactersAddNothingButKeepTheirPlace) {
  EXPECT_EQ(ColumnLettersToIndex(""), -1);
  EXPECT_EQ(ColumnLettersToIndex("a"), -1);
  EXPECT_EQ(ColumnLettersToIndex("aA"), 0);   // "A" at place 0, "a" adds nothing at place 1
  EXPECT_EQ(ColumnLettersToIndex("A1"), 25);  // the "A" counts as the 26s place
}

TEST(TableName, AcceptsDottedIdentifiersAndQuotedParts) {
  struct Case {
    const char* name;
    const char* provider;
    bool valid;
  };
  // Each provider has its own quotes, and SQL Server takes two kinds. Inside a quoted part a
  // doubled quote stands for one, and a quote may only open at the start of a part, so a"b" is
  // refused.
  const Case cases[] = {
      {"Orders", "MySQL", true},
      {"dbo.Orders", "SQL Server", true},
      {"owner.table_1$#", "Oracle", true},
      {"订单表", "MySQL", true},
      {"заказы.строки", "PostgreSQL", true},
      {"\"Order Lines\"", "PostgreSQL", true},
      {"public.\"a\"\"b\"", "PostgreSQL", true},
      {"`order lines`", "MySQL", true},
      {"[Order Lines]", "SQL Server", true},
      {"\"x\".[y]", "SQL Server", true},
      {"`x`", "PostgreSQL", false},  // not this provider's quote
      {"\"x\"", "MySQL", false},     // MySQL quotes with backticks
      {"[x]", "SQLite", false},
      {"Orders; DROP TABLE x", "MySQL", false},
      {"Orders WHERE 1=1 --", "SQLite", false},
      {"a b", "SQLite", false},
      {"a..b", "SQLite", false},
      {".a", "SQLite", false},
      {"a.", "SQLite", false},
      {"\"\"", "SQLite", false},  // empty quoted part
      {"\"open", "SQLite", false},
      {"a\"b\"", "SQLite", false},
      {"t（1）", "SQLite", false},    // full-width brackets are not letters
      {"\xC3\x28", "SQLite", false},  // broken UTF-8
      {"", "SQLite", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidTableName(c.name, c.provider), c.valid) << c.name;
}

namespace {
std::vector<std::string> NamesFor(const std::vector<std::string>& headers, const std::string& provider) {
  TStringGrid preview({"Column", "Header"});
  // One row more than there are headers, since row 0 holds the titles. The letters in column 0
  // supply the name of a blank header.
  preview.SetRowCount(static_cast<int>(headers.size()) + 1);
  for (size_t i = 0; i < headers.size(); ++i) {
    preview.SetCell(0, static_cast<int>(i) + 1, IndexToColumnLetters(static_cast<int>(i)));
    preview.SetCell(1, static_cast<int>(i) + 1, headers[i]);
  }
  return FieldNamesFromHeader(preview, provider);
}
std::string Repeat(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}
}  // namespace

TEST(FieldNames, CutToTheLongestIdentifierOfEachDatabaseAndKeptApart) {
  // 130 two-byte characters, twice, and a third that differs only after them.
  const std::string wide = Repeat("Ü", 130);
  // The third text differs only at its end, so once cut it equals the others and needs a number as
  // well.
  const std::vector<std::string> headers = {wide, wide, wide + "x"};
  const struct {
    const char* Provider;
    std::vector<std::string> Names;
  } cases[] = {
      {"SQLite", {wide, wide + "_2", wide + "x"}},
      {"MySQL", {Repeat("Ü", 64), Repeat("Ü", 62) + "_2", Repeat("Ü", 62) + "_3"}},          // characters
      {"PostgreSQL", {Repeat("Ü", 31), Repeat("Ü", 30) + "_2", Repeat("Ü", 30) + "_3"}},     // 63 bytes
      {"SQL Server", {Repeat("Ü", 128), Repeat("Ü", 126) + "_2", Repeat("Ü", 126) + "_3"}},  // characters
      {"Oracle", {Repeat("Ü", 64), Repeat("Ü", 63) + "_2", Repeat("Ü", 63) + "_3"}},         // 128 bytes
  };
  // Oracle's 128 bytes hold 64 of these characters, but only 63 beside a suffix. In PostgreSQL 31
  // characters use 62 of 63 bytes, and the odd byte stays unused.
  for (const auto& c : cases) EXPECT_EQ(NamesFor(headers, c.Provider), c.Names) << c.Provider;
  // Short ASCII names are not touched; a cut never splits a character.
  EXPECT_EQ(NamesFor({Repeat("a", 63) + "Ü"}, "PostgreSQL"), std::vector<std::string>{Repeat("a", 63)});
  // One byte is left after 62 letters, but "Ü" needs two, so it is dropped whole.
  EXPECT_EQ(NamesFor({Repeat("a", 62) + "Ü"}, "PostgreSQL"), std::vector<std::string>{Repeat("a", 62)});
}

TEST(FieldNames, ControlCharactersBecomeSpacesAndBlankHeadersTheirLetters) {
  // The explicit length 3 keeps the text from ending at its zero byte. A control character at the
  // end becomes a space and is trimmed, and a header with nothing else left counts as blank.
  EXPECT_EQ(NamesFor({std::string("a\0b", 3), "tab\there\x01", "\x1F", " ", "line\nbreak"}, "PostgreSQL"),
            (std::vector<std::string>{"a b", "tab here", "Column_C", "Column_D", "line break"}));
}
