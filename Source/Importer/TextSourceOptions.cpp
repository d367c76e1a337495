#include "TextSourceOptions.h"

namespace xlimport {

bool TTextSourceOptions::Names(const std::string& name) {
  return name == "--input-format" || name == "--delimiter" || name == "--encoding";
}

bool TTextSourceOptions::Take(const std::string& name, const std::string& value, std::string& error) {
  if (name == "--input-format") {
    if (value != "csv" && value != "tsv") {
      error = "--input-format needs csv or tsv";
      return false;
    }
    options_.AnyFileName = true;
    tabByFormat_ = value == "tsv";
    return true;
  }
  if (name == "--delimiter") {
    static constexpr struct {
      const char* Name;
      char Delimiter;
    } kNamed[] = {{"tab", '\t'}, {"\\t", '\t'}, {"comma", ','}, {"semicolon", ';'}, {"pipe", '|'}, {"space", ' '}};
    char delimiter = 0;
    for (const auto& named : kNamed)
      if (value == named.Name) delimiter = named.Delimiter;
    if (delimiter == 0 && value.size() == 1) delimiter = value[0];
    // A quote, a line break or a byte of a longer character cannot separate fields.
    if (delimiter == 0 || delimiter == '"' || delimiter == '\r' || delimiter == '\n' ||
        static_cast<unsigned char>(delimiter) >= 0x80) {
      error = "--delimiter needs one character (not a quote or a line break), or tab, comma, semicolon, pipe "
              "or space";
      return false;
    }
    delimiter_ = delimiter;
    return true;
  }
  if (name == "--encoding") {
    if (value.empty()) {
      error = "--encoding needs an encoding name";
      return false;
    }
    options_.Encoding = value;
    return true;
  }
  return false;
}

void TTextSourceOptions::ApplyTo(tabulix::TTextOptions& options) const {
  options = options_;
  options.Delimiter = delimiter_ != 0 ? delimiter_ : tabByFormat_ ? '\t' : 0;
}

}  // namespace xlimport
