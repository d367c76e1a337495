// The command-line verb `xlimport import`: the importer's steps without the window.
#pragma once

#include <exception>
#include <string>
#include <vector>

namespace xlimport {

// argv[0] is the verb ("import"); returns the process exit status.
int RunImportCommand(int argc, char** argv);
// The same with the arguments after the verb.
int RunImportCommand(const std::vector<std::string>& args);

// A failure's text for the user: "error N: TEXT" for a numbered failure of the workbook reader, else its
// text.
std::string FailureText(const std::exception& failure);

namespace cmdline {
struct TCommand;
}
// The verb's option table (for --help and the manual page).
const cmdline::TCommand& ImportCommandLine();

}  // namespace xlimport
