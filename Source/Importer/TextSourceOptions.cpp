/*
 * Builds the reading options for a text file from the parsed command line; an option that is not
 * given leaves its field at the default. The order matters: --delimiter is applied after
 * --input-format and so replaces its tab.
 */
#include "TextSourceOptions.h"

#include <string>

namespace xlimport {

namespace {

char Delimiter(const std::string& value) {
  static constexpr struct {
    const char* Name;
    char Delimiter;
  } kNamed[] = {{"tab", '\t'},      {"\\t", '\t'}, {"comma", ','},
                {"semicolon", ';'}, {"pipe", '|'}, {"space", ' '}};
  for (const auto& named : kNamed)
    if (value == named.Name) return named.Delimiter;
  // Longer text that is no known name, and empty text, become 0 and are refused below with the
  // other unusable characters.
  const char delimiter = value.size() == 1 ? value[0] : 0;
  // A quote, a line break or a byte of a longer character cannot separate fields.
  if (delimiter == 0 || delimiter == '"' || delimiter == '\r' || delimiter == '\n' ||
      static_cast<unsigned char>(delimiter) >= 0x80)
    throw cmdline::EUsageError(
        "--delimiter needs one character (not a quote or a line break), or tab, comma, semicolon, pipe or "
        "space");
  return delimiter;
}

}  // namespace

tabulix::TTextOptions TextSourceOptions(const cmdline::TParsedArguments& parsed) {
  tabulix::TTextOptions options;
  if (const std::string* format = parsed.Text(kInputFormatOption.Name)) {
    // Set for csv as well as tsv; csv leaves the delimiter at its default.
    options.AnyFileName = true;
    if (*format == "tsv") options.Delimiter = '\t';
  }
  if (const std::string* delimiter = parsed.Text(kDelimiterOption.Name))
    options.Delimiter = Delimiter(*delimiter);
  if (const std::string* encoding = parsed.Text(kEncodingOption.Name)) {
    if (encoding->empty()) throw cmdline::EUsageError("--encoding needs an encoding name");
    options.Encoding = *encoding;
  }
  return options;
}

}  // namespace xlimport
