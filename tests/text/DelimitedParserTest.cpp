/*
 * Tests a delimited text parser that is fed in pieces and reports fields and record ends to a
 * callback, and the sniffer that guesses a dialect from a sample. Parse runs the parser into a
 * TCollect and returns the records; FailureCode wraps Parse and turns an exception into its code
 * and message. The tables of cases cover splitting, the limits on field length, fields and
 * records, and the choice of delimiter and escape style.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DelimitedParser.h"
#include "Exceptions.h"
#include "TextErrors.h"

using namespace tabulix;

namespace {

using TRecords = std::vector<std::vector<std::string>>;

// Rebuilds the records from the callbacks. Either callback may be the first to mention a record,
// so both grow the list; a record that gets only RecordEnd stays as an empty entry, which is how a
// blank line becomes {}.
class TCollect final : public IDelimitedFields {
 public:
  void Field(int record, int field, std::string_view text) override {
    if (static_cast<size_t>(record) >= Records.size()) Records.resize(static_cast<size_t>(record) + 1);
    auto& fields = Records[static_cast<size_t>(record)];
    // Fields of a record must arrive in order without gaps: the index has to equal the number
    // already stored.
    EXPECT_EQ(static_cast<size_t>(field), fields.size());
    // Copies the text, so the view need not stay valid after the callback returns.
    fields.emplace_back(text);
  }
  void RecordEnd(int record, int) override {
    if (static_cast<size_t>(record) >= Records.size()) Records.resize(static_cast<size_t>(record) + 1);
  }
  TRecords Records;
};

// The text fed whole, and again in pieces of `piece` bytes: pieces must not change the result.
TRecords Parse(std::string_view text, TDelimitedDialect dialect, size_t piece = 0) {
  TCollect collect;
  TDelimitedParser parser(dialect, collect);
  if (piece == 0) {
    parser.Feed(text);
  } else {
    // substr shortens the last piece when fewer bytes are left.
    for (size_t at = 0; at < text.size(); at += piece) parser.Feed(text.substr(at, piece));
  }
  // Needed after the last piece: only here can the parser know that a final record without a line
  // break, such as "1,2", is complete, or that an open quote will never be closed.
  parser.Finish();
  return collect.Records;
}

// Returns 0 and leaves message as it was when parsing succeeds. Only ETabulixException is caught;
// others fail the calling test.
int FailureCode(std::string_view text, TDelimitedDialect dialect, std::string& message) {
  try {
    Parse(text, dialect);
  } catch (const ETabulixException& e) {
    message = e.what();
    return e.ErrorCode();
  }
  return 0;
}

}  // namespace

TEST(DelimitedParser, SplitsRecordsAndFieldsInEveryPieceSize) {
  const TDelimitedDialect comma{',', false};
  const TDelimitedDialect backslash{',', true};
  // A quote opens a quoted field only as its first character: in ' "b" ' the leading space makes
  // both quotes plain text, while '"ab"c' gives abc. An empty line has no fields at all, but an
  // empty quoted field is one empty string.
  const struct {
    const char* Name;
    // A std::string because one case holds a NUL: its length of 6 is given explicitly, where a
    // plain C string would end after the "a".
    std::string Text;
    TDelimitedDialect Dialect;
    TRecords Expected;
  } cases[] = {
      {"plain LF", "a,b\n1,2\n", comma, {{"a", "b"}, {"1", "2"}}},
      {"CRLF, no final break", "a,b\r\n1,2", comma, {{"a", "b"}, {"1", "2"}}},
      {"CR alone", "a\rb\r", comma, {{"a"}, {"b"}}},
      {"empty lines stay records", "a\n\n\r\nb\n", comma, {{"a"}, {}, {}, {"b"}}},
      {"empty fields", ",a,,\n", comma, {{"", "a", "", ""}}},
      {"quoted delimiter and doubled quote", "\"x,y\",\"say \"\"hi\"\"\"\n", comma, {{"x,y", "say \"hi\""}}},
      {"quoted line breaks kept as they are", "\"1\r\n2\n3\r4\",z\n", comma, {{"1\r\n2\n3\r4", "z"}}},
      {"empty quoted field", "\"\",\"\"\n", comma, {{"", ""}}},
      {"quote inside an unquoted field is text", "ab\"c,d\n", comma, {{"ab\"c", "d"}}},
      {"text after the closing quote joins", "\"ab\"c,d\n", comma, {{"abc", "d"}}},
      {"spaces are kept", " a , \"b\" \n", comma, {{" a ", " \"b\" "}}},
      {"semicolon", "a;b,c\n", {';', false}, {{"a", "b,c"}}},
      {"tab", "a\tb\n", {'\t', false}, {{"a", "b"}}},
      {"pipe", "a|\"b|c\"\n", {'|', false}, {{"a", "b|c"}}},
      {"backslash-escaped quote", "\"a\\\"b\",c\n", backslash, {{"a\"b", "c"}}},
      {"backslash-escaped delimiter and backslash", "a\\,b,c\\\\d\n", backslash, {{"a,b", "c\\d"}}},
      {"doubled quote with backslash escapes", "\"a\"\"b\"\n", backslash, {{"a\"b"}}},
      {"backslash is text without escapes", "\"C:\\dir\\\",x\n", comma, {{"C:\\dir\\", "x"}}},
      {"UTF-8 passes through", "\xC3\xA4,\xE2\x82\xAC\n", comma, {{"\xC3\xA4", "\xE2\x82\xAC"}}},
      {"NUL is text", std::string("a\0b,c\n", 6), comma, {{std::string("a\0b", 3), "c"}}},
  };
  for (const auto& c : cases) {
    // Size 1 puts each CR and LF, doubled quote, escape pair and UTF-8 sequence into separate Feed
    // calls, so the parser has to carry its state between them. Size 0 feeds the text whole.
    for (size_t piece : {size_t{0}, size_t{1}, size_t{2}, size_t{3}}) {
      SCOPED_TRACE(std::string(c.Name) + ", pieces of " + std::to_string(piece));
      EXPECT_EQ(Parse(c.Text, c.Dialect, piece), c.Expected);
    }
  }
}

TEST(DelimitedParser, FailuresNameTheLine) {
  const TDelimitedDialect comma{',', false};
  const std::string longField(32768, 'x');
  // 32767 / 2 is 16383, so the parts of 16383 and 16384 characters make exactly 32767, the longest
  // field allowed.
  const std::string longButFine = std::string(32767 / 2, 'x') + std::string(32767 / 2 + 1, 'y');
  // 16384 commas separate 16385 fields, one more than the limit.
  const std::string manyFields(16384, ',');
  const struct {
    const char* Name;
    std::string Text;
    int Code;
    const char* Message;
  } cases[] = {
      {"quote open at the end", "a\nb,\"c\nd\n", texterr::kUnterminatedQuote,
       "Line 2 of the text: a quoted field starts here and is not closed before the end of the file."},
      {"escape open at the end", "a,\"b\\", texterr::kUnterminatedQuote, nullptr},
      {"field one character too long", "a\n" + longField + "\n", texterr::kFieldTooLong,
       "Line 2 of the text: a field is longer than 32767 characters, the most a cell holds."},
      {"quoted field too long", "\"\n" + longField + "\"", texterr::kFieldTooLong, nullptr},
      {"one field too many", manyFields + "\n", texterr::kTooManyFields,
       "Line 1 of the text: a record has more than 16384 fields, the most columns a sheet holds."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string message;
    EXPECT_EQ(FailureCode(c.Text, comma, message), c.Code);
    // A null Message means that only the code is checked.
    if (c.Message) {
      EXPECT_EQ(message, c.Message);
    }
  }
  // At the limits: no failure.
  std::string message;
  // The second record has 16383 commas and thus 16384 fields, exactly the limit.
  EXPECT_EQ(FailureCode(longButFine + "\n" + std::string(16383, ',') + "\n", comma, message), 0) << message;
  // Characters, not bytes: 32,767 two-byte characters fit.
  std::string wide;
  // Builds 65534 bytes, which would exceed the limit if bytes were counted.
  for (int i = 0; i < 32767; ++i) wide += "\xC3\xA4";
  EXPECT_EQ(FailureCode(wide, comma, message), 0) << message;
  EXPECT_EQ(FailureCode(wide + "\xC3\xA4", comma, message), texterr::kFieldTooLong);
}

TEST(DelimitedParser, MoreRecordsThanASheetHoldsFail) {
  std::string text;
  // One record more than the 1048576 allowed, so the failure falls on the last line.
  for (int i = 0; i < 1048577; ++i) text += "1\n";
  std::string message;
  EXPECT_EQ(FailureCode(text, {',', false}, message), texterr::kTooManyRows);
  EXPECT_EQ(message,
            "Line 1048577 of the text: the file has more than 1048576 records, the most rows a sheet holds.");
  // Empty lines past the last row hold no cell and are no failure.
  text.resize(text.size() - 2);
  EXPECT_EQ(FailureCode(text + "\n\n\n", {',', false}, message), 0);
}

TEST(DelimitedParser, SniffsTheDialectFromTheFirstLines) {
  const struct {
    const char* Name;
    std::string Sample;
    // False when the sample may stop in the middle of a record. In the cut case the last record
    // opens a quote at "4 that the sample never closes, so it says nothing reliable about the
    // dialect.
    bool Whole;
    char Delimiter;
    bool Backslash;
  } cases[] = {
      {"comma", "id,name,price\n1,\"Smith; J\",2.5\n2,x,3\n", true, ',', false},
      {"semicolon with decimal commas", "a;b;c\n1,5;2,25;3\n4,5;5,75;6\n", true, ';', false},
      {"tab with commas in the text", "a\tb\n1,2\tx, y\n3,4\tz, w\n", true, '\t', false},
      {"pipe", "a|b|c\n1|2|3\n", true, '|', false},
      {"backslash escapes", "a,b\n\"say \\\"hi\\\", x\",2\n\"p\\\"\",3\n", true, ',', true},
      {"escaped quotes in unquoted fields (Python's escapechar)", "a,b\nsays \\\"hi\\\",2\nx,3\n", true, ',',
       true},
      {"doubled quotes with a trailing backslash", "a,b\n\"C:\\dir\\\",2\n\"x \"\"y\"\"\",3\n", true, ',',
       false},
      {"one column: the fallback", "just\nwords here\n", true, ',', false},
      {"cut sample: its last record is left out", "a;b\n1;2\n3;\"4\n5", false, ';', false},
      {"quoted line breaks", "a,b\n\"x\ny;z\",1\n\"p\nq;r\",2\n", true, ',', false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The 0 means no delimiter is given, and the last argument is the fallback for text that
    // nothing splits. With decimal commas, semicolons give 3, 3 and 3 fields while commas give 1,
    // 3 and 3, so the even split is the expected answer.
    const TDelimitedDialect found = SniffDialect(c.Sample, c.Whole, 0, ',');
    EXPECT_EQ(found.Delimiter, c.Delimiter);
    EXPECT_EQ(found.BackslashEscapes, c.Backslash);
  }
  // A given delimiter stands, even where another splits better.
  EXPECT_EQ(SniffDialect("a;b\n1;2\n", true, ',', ',').Delimiter, ',');
}
