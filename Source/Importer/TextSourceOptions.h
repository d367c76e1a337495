// The command-line options that say how a delimited text file is read, shared by the verbs:
//   --input-format csv|tsv   read the file as delimited text whatever its name (tsv: tab-delimited)
//   --delimiter C            the field separator: one character, or tab, comma, semicolon, pipe, space
//   --encoding NAME          the file's encoding (an iconv name; default UTF-8, a byte-order mark wins)
#pragma once

#include <string>

#include "XlsFile.h"

namespace xlimport {

class TTextSourceOptions {
 public:
  // Whether name is one of these options (each takes a value).
  static bool Names(const std::string& name);
  // Takes the option's value; false with a usage message in error when the value is wrong.
  bool Take(const std::string& name, const std::string& value, std::string& error);
  // The options in effect; --delimiter wins over the tab of --input-format tsv.
  void ApplyTo(tabulix::TTextOptions& options) const;

  static constexpr const char* kUsage =
      "  --input-format csv|tsv  read FILE as delimited text whatever its name (.csv, .tsv and .txt are\n"
      "                   read as text anyway; tsv: tab-delimited)\n"
      "  --delimiter C    the field separator of a text file: one character, or tab, comma, semicolon,\n"
      "                   pipe, space (default: found from the first lines)\n"
      "  --encoding NAME  the encoding of a text file, an iconv name such as WINDOWS-1252 or ISO-8859-15\n"
      "                   (default UTF-8; a UTF-8 or UTF-16 byte-order mark wins)\n";

 private:
  tabulix::TTextOptions options_;
  bool tabByFormat_ = false;
  char delimiter_ = 0;
};

}  // namespace xlimport
