// The verbs of the command-line tool. Each takes the arguments after the verb and returns the exit status;
// failures are thrown and reported by main.
#pragma once

#include <string>
#include <vector>

#include "TextSourceOptions.h"

namespace xlimport::cli {

// Opens a workbook that stays open until the process ends. A large workbook holds millions of small objects;
// freeing them just before exit would only cost time, so the verbs leave that to the end of the process.
// text: how a delimited text file is read.
tabulix::TXlsFile& OpenWorkbook(const std::string& fileName, const TTextSourceOptions& text);

using TArguments = std::vector<std::string>;

// Thrown for wrong command-line use; main prints the message and the usage line of the verb.
struct TUsageError {
  std::string Message;
};

// Takes args[i] (and its value, advancing i) when it is one of the text source options; throws TUsageError
// for a wrong value.
bool TakeTextSourceOption(const TArguments& args, size_t& i, TTextSourceOptions& text);

int RunSheets(const TArguments& args);
int RunDump(const TArguments& args);

}  // namespace xlimport::cli
