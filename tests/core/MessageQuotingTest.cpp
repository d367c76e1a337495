// Text from a file quoted in a message: cut, escaped and valid UTF-8 whatever the file holds.
#include <gtest/gtest.h>

#include <string>

#include "Exceptions.h"

using namespace tabulix;

TEST(MessageQuoting, ControlCharactersAndBytesThatAreNotUtf8AreEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {std::string("\0x", 2), "\\x00x"},
      {"tab\there\r\n", "tab\\x09here\\x0D\\x0A"},
      {"del\x7F", "del\\x7F"},
      {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"lone \xC3", "lone \\xC3"},
      {"overlong \xC0\xAF", "overlong \\xC0\\xAF"},
      {"surrogate \xED\xA0\x80", "surrogate \\xED\\xA0\\x80"},
      {"beyond U+10FFFF \xF4\x90\x80\x80", "beyond U+10FFFF \\xF4\\x90\\x80\\x80"},
      {"cut \xE2\x82", "cut \\xE2\\x82"},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(QuoteFileText(text), quoted) << quoted;
}

TEST(MessageQuoting, LongTextIsCutAfter200Characters) {
  EXPECT_EQ(QuoteFileText(std::string(200, 'a')), std::string(200, 'a'));
  EXPECT_EQ(QuoteFileText(std::string(1048576, 'a')), std::string(200, 'a') + "...");
  std::string accents;
  for (int i = 0; i < 300; ++i) accents += "\xC3\xA9";
  std::string expected;
  for (int i = 0; i < 200; ++i) expected += "\xC3\xA9";  // characters, not bytes: no sequence is split
  EXPECT_EQ(QuoteFileText(accents), expected + "...");
  // Escapes count the four characters they take: the quoted text stays 200 characters wide.
  std::string escapes;
  for (int i = 0; i < 50; ++i) escapes += "\\x01";
  EXPECT_EQ(QuoteFileText(std::string(1000, '\x01')), escapes + "...");
  EXPECT_EQ(QuoteFileText("ab" + std::string(1000, '\x01')), "ab" + escapes.substr(4) + "...");
}

TEST(MessageQuoting, NumberedMessagesQuoteTheirTextArguments) {
  const std::string format = std::string("\0", 1) + std::string(5000, 'z');
  const std::string message = XlsError(xlserr::kFormatTooLong, format).what();
  EXPECT_EQ(message,
            "The format string is longer than 255 characters: \"\\x00" + std::string(196, 'z') + "...\".");
  EXPECT_EQ(std::string(CoreError(coreerr::kInvalidCellValue, "a\nb").what()),
            "Invalid cell value: \"a\\x0Ab\"");
}

TEST(MessageQuoting, ShortPrefixCutsAtACharacterBoundary) {
  const std::pair<std::string, std::string> cases[] = {
      {"A1", "A1"},
      {std::string(32, 'x'), std::string(32, 'x')},
      {std::string(33, 'x'), std::string(32, 'x') + "..."},
      {std::string(31, 'x') + "\xC3\xA9", std::string(31, 'x') + "..."},  // the accent would be split
      {std::string(30, 'x') + "\xE2\x82\xAC", std::string(30, 'x') + "..."},
  };
  for (const auto& [text, prefix] : cases) EXPECT_EQ(ShortPrefix(text), prefix) << prefix;
}
