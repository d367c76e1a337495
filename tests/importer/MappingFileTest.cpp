// The mapping file's reader on its own: what a saved file may hold, and every way a file is refused, with the
// place and what was expected; bounds on size, nesting and rows.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "ColumnLetters.h"
#include "MappingFile.h"
#include "TestSupport.h"

using namespace xlimport;

namespace {

// The message of the refusal of text, with the rows it delivers and the element count; fails when accepted.
struct TRefused {
  std::string Message;
  // Counts the rows the exception carries in Partial, which were read before the refusal.
  size_t RowsBefore = 0;
  // How many elements the outer array has as far as the grid is concerned. It can exceed
  // RowsBefore, because elements after the wrong one are counted too.
  size_t ElementCount = 0;
};
TRefused Refuse(const std::string& text) {
  try {
    ParseMappingText(text, "m.json");
  } catch (const EMappingFileError& e) {
    // The values are copied out here, as the exception object is gone once the handler ends.
    return {e.what(), e.Partial.Rows.size(), e.ElementCount};
  }
  // ADD_FAILURE records the failure and goes on, so the caller receives an empty message and its
  // own expectations fail as well. The text is cut because some inputs run to hundreds of
  // thousands of characters.
  ADD_FAILURE() << "accepted: " << text.substr(0, 80);
  return {};
}

// Joins the copies with commas: two rows of "[]" give "[[],[]]", and a count of 0 gives an empty
// array.
std::string Rows(size_t count, const std::string& row) {
  std::string text = "[";
  for (size_t i = 0; i < count; ++i) text += (i ? "," : "") + row;
  return text + "]";
}

}  // namespace

TEST(ColumnLetters, WorksheetColumnsOnly) {
  // Indexes count from 0, so "XFD" is 24 * 676 + 6 * 26 + 4 - 1 = 16383, the last one accepted.
  // Small letters, digits and blanks are refused rather than skipped, and so is the two-byte
  // letter at the end.
  const std::pair<const char*, int> cases[] = {
      {"A", 0},         {"Z", 25},    {"AA", 26}, {"XFD", 16383}, {"XFE", -1},
      {"ZZZ", -1},      {"AAAA", -1}, {"", -1},   {"a", -1},      {"xfd", -1},
      {"1", -1},        {"A1", -1},   {" A", -1}, {"A ", -1},     {"ZZZZZZZZZZZZZZ", -1},
      {"\xC3\x84", -1},
  };
  for (const auto& [letters, index] : cases) EXPECT_EQ(WorksheetColumnIndex(letters), index) << letters;
}

TEST(ColumnLetters, LongTextsDoNotOverflow) {
  // The largest 32-bit index is "FXSHRXW"; one more, and any longer text of capitals, is no column.
  EXPECT_EQ(ColumnLettersToIndex("FXSHRXW"), 2147483647 - 1);
  // Counted from 1 these letters are worth 2147483648, which is past a signed 32-bit number, while
  // the index, one less, still fits. The running sum therefore needs a wider type than the result.
  EXPECT_EQ(ColumnLettersToIndex("FXSHRXX"), 2147483647);
  EXPECT_EQ(ColumnLettersToIndex("FXSHRXY"), -1);
  EXPECT_EQ(ColumnLettersToIndex(std::string(30, 'Z')), -1);
  // 14 is the smallest number of Zs whose value, about 6.4e19, no longer fits in 64 bits. The
  // limit has to be checked while adding up, since a wrapped sum could look like a column.
  EXPECT_EQ(ColumnLettersToIndex(std::string(14, 'Z')), -1);
  EXPECT_EQ(ColumnLettersToIndex(std::string(1000, 'a') + "B"), 1);  // other characters still add nothing
  // The small letters add nothing but still push the "A" 1000 places to the left, far beyond the
  // range.
  EXPECT_EQ(ColumnLettersToIndex("A" + std::string(1000, 'a')), -1);
}

TEST(MappingFile, WhatASavedFileMayHold) {
  const std::string text =
      "\xEF\xBB\xBF[[\"A\",\"id\",\"ID\",\"Integer\"],[\"\",\"\",\"NAME\",\"WideString\"],"
      "[\"XFD\",\"caf\\u00e9 \\ud83d\\ude00\\n\",\"F\",\"Float\",\"beyond\",7],"
      "[\"B\",1,-7,2.5],[\"C\",1e5,true,false],[\"D\",18446744073709551615,-9223372036854775808,"
      "123456789012345678901234567890],null,[],"
      "{\"onError\":\"skip\",\"maxRejects\":0,\"later\":{\"a\":[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]"
      "]]]]]]]]]]}}]";
  // The result is optional: it is empty for a blank file, so it has to be tested before use.
  const auto content = ParseMappingText(text, "m.json");
  ASSERT_TRUE(content);
  // Six filled rows, the null and the empty array. The object at the end supplies the options and
  // is not counted as a row.
  ASSERT_EQ(content->Rows.size(), 8u);
  using V = std::vector<std::string>;
  EXPECT_EQ(*content->Rows[0], (V{"A", "id", "ID", "Integer"}));
  EXPECT_EQ(*content->Rows[1], (V{"", "", "NAME", "WideString"}));  // a field that is not mapped
  EXPECT_EQ(*content->Rows[2], (V{"XFD", "caf\xC3\xA9 \xF0\x9F\x98\x80\n", "F", "Float"}));
  EXPECT_EQ(*content->Rows[3], (V{"B", "1", "-7", "2.5"}));
  // A number with an exponent is read as a double, so 1e5 comes back as "100000.0" and not as it
  // was typed.
  EXPECT_EQ(*content->Rows[4], (V{"C", "100000.0", "true", "false"}));
  // The largest unsigned and the smallest signed 64-bit numbers keep every digit. A longer whole
  // number becomes a double and is rounded to 17 digits.
  EXPECT_EQ(*content->Rows[5],
            (V{"D", "18446744073709551615", "-9223372036854775808", "1.2345678901234568e+29"}));
  // A null row is kept as an absent one and holds its place, unlike the empty array after it,
  // which is a row without items.
  EXPECT_FALSE(content->Rows[6]);
  EXPECT_TRUE(content->Rows[7]->empty());
  // The unknown key "later" is passed over together with its nested value, and a limit of 0 is
  // kept as given.
  EXPECT_EQ(content->Options, (TMappingOptions{TErrorPolicy::Skip, 0}));

  EXPECT_FALSE(ParseMappingText("\xEF\xBB\xBF \r\n", "m.json"));
  EXPECT_TRUE(ParseMappingText("[]", "m.json")->Rows.empty());
  // As many rows as a table can have fields, and the options after them.
  const std::string most = Rows(kMaxMappingRows, "[\"A\"]");
  EXPECT_EQ(ParseMappingText(most, "m.json")->Rows.size(), kMaxMappingRows);
  // Puts an empty object before the closing bracket. It sets the options and does not count
  // against the limit on rows.
  EXPECT_TRUE(ParseMappingText(most.substr(0, most.size() - 1) + ",{}]", "m.json")->Options);
}

TEST(MappingFile, LettersThatNameNoColumnAreRefusedWithTheirRow) {
  const char* letters[] = {"a", "1", "XFE", "ZZZZZZZZZZZZZZ", " A", "A1", "xfd"};
  for (const char* bad : letters) {
    SCOPED_TRACE(bad);
    const TRefused refused =
        Refuse(std::string("[[\"A\",\"x\",\"F\",\"Integer\"],\n [\"") + bad + "\",\"y\",\"G\",\"Integer\"]]");
    EXPECT_EQ(refused.Message,
              std::string("The mapping file \"m.json\" is not a mapping at line 2, column 3: row 2: \"") +
                  bad +
                  "\" is not the letters of a worksheet column (\"A\" to \"XFD\", or empty for a "
                  "field that is not mapped)");
    // Only the first row is delivered, while the count below includes the refused one.
    EXPECT_EQ(refused.RowsBefore, 1u);
    EXPECT_EQ(refused.ElementCount, 2u);
  }
  // Numbers are no letters either; a long text is quoted short.
  EXPECT_NE(Refuse("[[1,\"x\"]]").Message.find("row 1: \"1\" is not the letters"), std::string::npos);
  // The text is shortened in the message, so a huge cell cannot flood the log.
  EXPECT_NE(Refuse("[[\"" + std::string(100000, 'Z') + "\"]]").Message.find("\"ZZZZZZZZZZZZZZZZ...\" is not"),
            std::string::npos);
}

TEST(MappingFile, TextThatIsNotJsonNamesThePlaceAndWhatWasExpected) {
  struct Case {
    std::string Text;
    const char* Message;  // after "The mapping file "m.json" is not valid JSON at "
  };
  // Columns count characters, not bytes: in the "café" case "é" takes one column, which puts the
  // broken byte at column 12. In "[[01]]" the 0 is already a complete number, so the error is at
  // the 1 in column 4. Control and broken bytes are shown as \x escapes in the message.
  const Case cases[] = {
      {"[[\"A\"",
       "line 1, column 6: expected \",\" or \"]\" after an item of a mapping row, found the end of the file"},
      {"[\n  [\"A\" \"B\"]]",
       "line 2, column 8: expected \",\" or \"]\" after an item of a mapping row, found \"\"B\"]]\""},
      {"[[\"A\"]] x", "line 1, column 9: expected the end of the file, found \"x\""},
      {"[[\"A\"],]",
       "line 1, column 8: expected a value (an array, an object, a text, a number, true, false or null), "
       "found \"]\""},
      {"[[\"caf\xC3\xA9\", \"\xC3\"]]", "line 1, column 12: expected UTF-8 text, found \"\\xC3\"]]\""},
      {"[[\"\\ude00\"]]",
       "line 1, column 4: expected a code point that is not a lone low surrogate, found \"\\ude00\"]]\""},
      {"[[\"a\tb\"]]",
       "line 1, column 5: expected a character of a text (control characters are written as \\u escapes), "
       "found \"\\x09b\"]]\""},
      {"[[1e999]]", "line 1, column 3: expected a number within the range of a double, found \"1e999]]\""},
      {"[[01]]", "line 1, column 4: expected \",\" or \"]\" after an item of a mapping row, found \"1]]\""},
      {"[{\"onError\" \"skip\"}]", "line 1, column 13: expected \":\" after a key, found \"\"skip\"}]\""},
      {"{\"a\":}",
       "line 1, column 6: expected a value (an array, an object, a text, a number, true, false or null), "
       "found \"}\""},
      {"[[\"A\"],\n[\"" + std::string(50, 'x') + "\"",
       "line 2, column 54: expected \",\" or \"]\" after an item of a mapping row, found the end of the "
       "file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    const TRefused refused = Refuse(c.Text);
    EXPECT_EQ(refused.Message, std::string("The mapping file \"m.json\" is not valid JSON at ") + c.Message);
    // Holds even when whole rows came before the error, as in "[["A"]] x".
    EXPECT_EQ(refused.ElementCount, 0u);  // nothing reaches the grid
  }
}

TEST(MappingFile, ValuesOfTheWrongKindNameTheRowAndWhatWasExpected) {
  struct Case {
    const char* Text;
    const char* Message;  // after "The mapping file "m.json" is not a mapping at "
    size_t RowsBefore;
    size_t ElementCount;
  };
  // In the third case only the row before the 5 is delivered, but all three elements are counted.
  // A row with one wrong item is delivered and counted, as in the fourth case with 2 and 2. An
  // object at the end is taken as options and left out of the count, while an object before
  // another row counts as a wrong element, giving 1 and 3.
  const Case cases[] = {
      {"{\"a\": 1}", "line 1, column 1: expected an array of mapping rows, found an object", 0, 0},
      {"\"A\"", "line 1, column 1: expected an array of mapping rows, found a text", 0, 0},
      {"[[\"A\"],\n 5, [\"C\"]]",
       "line 2, column 2: row 2: expected a mapping row (an array of texts) or null, found a number", 1, 3},
      {"[[\"A\"],[\"B\",{\"o\":1}]]", "line 1, column 13: row 2, item 2: expected a text, found an object", 2,
       2},
      {"[[\"A\",null]]", "line 1, column 7: row 1, item 2: expected a text, found null", 1, 1},
      {"[[\"A\"],{\"onError\":\"skip\"},[\"B\"]]",
       "line 1, column 8: row 2: expected a mapping row (an array of texts) or null, found an object", 1, 3},
      {"[[\"A\"],[\"B\"],{\"onError\":\"maybe\"}]",
       "line 1, column 25: expected \"stop\" or \"skip\" for onError, found \"maybe\"", 2, 2},
      {"[[\"A\"],{\"onError\":[1]}]",
       "line 1, column 19: expected \"stop\" or \"skip\" for onError, found an array", 1, 1},
      {"[[\"A\"],{\"maxRejects\":-1}]",
       "line 1, column 22: expected a whole number of 0 or more for maxRejects, found -1", 1, 1},
      {"[[\"A\"],{\"maxRejects\":2.5}]",
       "line 1, column 22: expected a whole number of 0 or more for maxRejects, found 2.5", 1, 1},
      {"[[\"A\"],{\"maxRejects\":\"10\"}]",
       "line 1, column 22: expected a whole number of 0 or more for maxRejects, found \"10\"", 1, 1},
      {"[[\"A\"],{\"maxRejects\":99999999999999999999999}]",
       "line 1, column 22: expected a whole number of 0 or more for maxRejects, found "
       "99999999999999999999999",
       1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    const TRefused refused = Refuse(c.Text);
    EXPECT_EQ(refused.Message, std::string("The mapping file \"m.json\" is not a mapping at ") + c.Message);
    EXPECT_EQ(refused.RowsBefore, c.RowsBefore);
    EXPECT_EQ(refused.ElementCount, c.ElementCount);
  }
  // Text that is not JSON is told as such even after a value of the wrong kind.
  EXPECT_NE(Refuse("[5, [\"A\" x]]").Message.find("is not valid JSON at line 1, column 10"),
            std::string::npos);
}

TEST(MappingFile, NestingRowsAndSizeAreBounded) {
  // A valid mapping followed by an options value nested 200,000 deep: refused at the 33rd level, with no tree
  // built and no recursion.
  const std::string deep = "[[\"A\",\"x\",\"F\",\"Integer\"],{\"later\":" + std::string(200000, '[') +
                           std::string(200000, ']') + "}]";
  // The outer array and the options object are levels 1 and 2. The first bracket after "later"
  // stands at column 35 and is level 3, so level 33 is reached at column 35 + 30 = 65.
  EXPECT_EQ(
      Refuse(deep).Message,
      "The mapping file \"m.json\" is not a mapping at line 1, column 65: values nested more than 32 deep");
  // These brackets are never closed, yet the depth is what is reported: the refusal comes before
  // the end of the text is reached.
  EXPECT_NE(Refuse("[[" + std::string(40, '[')).Message.find("nested more than 32 deep"), std::string::npos);
  EXPECT_NE(Refuse("{\"a\":" + std::string(40, '[')).Message.find("nested more than 32 deep"),
            std::string::npos);
  // 32 levels are fine.
  EXPECT_TRUE(ParseMappingText("[{\"k\":" + std::string(30, '[') + std::string(30, ']') + "}]", "m.json"));

  // After the opening bracket each "[]," takes three characters, so row n starts at column 2 + 3 *
  // (n - 1). The first row too many is kMaxMappingRows + 1, which gives the column expected below.
  const TRefused tooMany = Refuse(Rows(kMaxMappingRows + 1, "[]"));
  EXPECT_EQ(tooMany.Message, "The mapping file \"m.json\" is not a mapping at line 1, column " +
                                 std::to_string(2 + 3 * kMaxMappingRows) + ": more than 32767 rows");
  // Unlike a value of the wrong kind, too many rows leave the grid no size to take over.
  EXPECT_EQ(tooMany.ElementCount, 0u);
  // Two extra are needed here because the last object may be the options: without it there is
  // still one row too many.
  EXPECT_NE(Refuse(Rows(kMaxMappingRows + 2, "{}")).Message.find("more than 32767 rows"), std::string::npos);

  const std::string path = xlimport::test::TempPath("big_mapping.json");
  {
    // The inner block closes the stream, so the file is complete on disk before it is loaded. The
    // brackets, quotes and first item around the filling take it 10 bytes over the limit.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "[[\"A\",\"" << std::string(kMaxMappingFileBytes, 'x') << "\"]]";
  }
  try {
    LoadMappingFile(path);
    ADD_FAILURE() << "loaded";
  } catch (const EMappingFileError& e) {
    // The message gives no line or column, as the size alone decides.
    EXPECT_EQ(std::string(e.what()),
              "The mapping file \"" + path + "\" is larger than 16 MB, far more than a mapping needs");
  }
  std::filesystem::remove(path);
  EXPECT_THROW(LoadMappingFile(xlimport::test::TempPath("")), std::runtime_error);  // a folder
}
