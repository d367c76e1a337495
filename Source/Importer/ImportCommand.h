// The command-line verb `xlimport import`: the importer's steps without the window.
#pragma once

#include <string>
#include <vector>

namespace xlimport {

// argv[0] is the verb ("import"); returns the process exit status.
int RunImportCommand(int argc, char** argv);
// The same with the arguments after the verb.
int RunImportCommand(const std::vector<std::string>& args);

// The verb's usage text.
const char* ImportUsage();

}  // namespace xlimport
