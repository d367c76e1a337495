/*
 * Checks two small helpers that work on text alone: the conversion between zero-based column
 * indexes and sheet letters, and the test of whether a table name is acceptable for a given
 * provider.
 */
#include <gtest/gtest.h>

#include "ColumnLetters.h"
#include "TableName.h"

using namespace xlimport;

// The letters have no zero digit, so AA follows Z and AAA follows ZZ. XFD is 24*676 + 6*26 + 4 =
// 16384, less 1 for the zero-based index.
TEST(ColumnLetters, KnownColumns) {
  const std::pair<int, const char*> cases[] = {{0, "A"},    {25, "Z"},    {26, "AA"},    {27, "AB"},
                                               {701, "ZZ"}, {702, "AAA"}, {16383, "XFD"}};
  for (const auto& [index, letters] : cases) {
    EXPECT_EQ(IndexToColumnLetters(index), letters);
    EXPECT_EQ(ColumnLettersToIndex(letters), index);
  }
}

TEST(ColumnLetters, InverseOverTheWholeGrid) {
  for (int i = 0; i < 16384; ++i) ASSERT_EQ(ColumnLettersToIndex(IndexToColumnLetters(i)), i) << i;
}

// The sum starts at 0 and 1 is taken off at the end, so text without a capital letter gives -1. In
// "A1" the result is 1*26 + 0 - 1 = 25.
TEST(ColumnLetters, OtherCharactersAddNothingButKeepTheirPlace) {
  EXPECT_EQ(ColumnLettersToIndex(""), -1);
  EXPECT_EQ(ColumnLettersToIndex("a"), -1);
  EXPECT_EQ(ColumnLettersToIndex("aA"), 0);   // "A" at place 0, "a" adds nothing at place 1
  EXPECT_EQ(ColumnLettersToIndex("A1"), 25);  // the "A" counts as the 26s place
}

// The provider decides which quotes are allowed, and each part between dots must be non-empty.
// Inside a quoted part, a doubled quote stands for one quote character, as in "a""b".
TEST(TableName, AcceptsDottedIdentifiersAndQuotedParts) {
  struct Case {
    const char* name;
    const char* provider;
    bool valid;
  };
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
