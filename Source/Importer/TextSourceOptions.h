// The command-line options that say how a delimited text file is read, shared by the verbs' option tables.
#pragma once

#include "OptionTable.h"
#include "XlsFile.h"

namespace xlimport {

inline constexpr cmdline::TOption kInputFormatOption{"--input-format",
                                                     "csv|tsv",
                                                     "read FILE as delimited text whatever its name (files "
                                                     "named .csv, .tsv and .txt are read as text anyway); "
                                                     "tsv: tab-delimited",
                                                     0,
                                                     0,
                                                     "csv|tsv"};
inline constexpr cmdline::TOption kDelimiterOption{
    "--delimiter", "C",
    "the field separator of a text file: one character, or tab, comma, semicolon, pipe or space (default: "
    "found from the first lines among comma, semicolon, tab and pipe; tab for .tsv)"};
inline constexpr cmdline::TOption kEncodingOption{
    "--encoding", "NAME",
    "the encoding of a text file, an iconv name such as WINDOWS-1252, ISO-8859-15 or SHIFT_JIS (default "
    "UTF-8; a UTF-8 or UTF-16 byte-order mark wins)"};

// The text options given (--delimiter wins over the tab of --input-format tsv). Throws cmdline::EUsageError
// for a delimiter that cannot separate fields.
tabulix::TTextOptions TextSourceOptions(const cmdline::TParsedArguments& parsed);

}  // namespace xlimport
