// The command-line verb `xlimport import`: the importer's steps without the window.
#pragma once

namespace xlimport {

// argv[0] is the verb ("import"); returns the process exit status.
int RunImportCommand(int argc, char** argv);

// The verb's usage text.
const char* ImportUsage();

}  // namespace xlimport
