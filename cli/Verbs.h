// The verbs of the command-line tool. Each takes the arguments after the verb and returns the exit status;
// failures are thrown and reported by main.
#pragma once

#include <string>
#include <vector>

namespace xlimport::cmdline {
struct TCommand;
}
namespace tabulix {
class TXlsFile;
struct TTextOptions;
}  // namespace tabulix

namespace xlimport::cli {

// Opens a workbook that stays open until the process ends. A large workbook holds millions of small objects;
// freeing them just before exit would only cost time, so the verbs leave that to the end of the process.
// text: how a delimited text file is read.
tabulix::TXlsFile& OpenWorkbook(const std::string& fileName, const tabulix::TTextOptions& text);

using TArguments = std::vector<std::string>;

// The verbs' option tables.
const cmdline::TCommand& SheetsCommandLine();
const cmdline::TCommand& DumpCommandLine();

// Wrong use throws cmdline::EUsageError; --help prints the verb's help.
int RunSheets(const TArguments& args);
int RunDump(const TArguments& args);

}  // namespace xlimport::cli
