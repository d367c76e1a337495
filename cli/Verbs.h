// The verbs of the command-line tool. Each takes the arguments after the verb and returns the exit status;
// failures are thrown and reported by main.
#pragma once

#include <string>
#include <vector>

namespace xlimport::cli {

using TArguments = std::vector<std::string>;

// Thrown for wrong command-line use; main prints the message and the usage line of the verb.
struct TUsageError {
  std::string Message;
};

int RunSheets(const TArguments& args);
int RunDump(const TArguments& args);

}  // namespace xlimport::cli
