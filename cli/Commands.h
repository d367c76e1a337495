// The command-line program's verbs: their option tables (for --help and the manual page) and entry points.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "OptionTable.h"

namespace xlimport::cli {

using TArguments = std::vector<std::string>;

struct TVerb {
  const cmdline::TCommand& Command;
  // Parses the arguments after the verb with Command (wrong use throws cmdline::EUsageError) and runs it;
  // returns the exit status. Other failures are thrown as exceptions.
  int (*Run)(const TArguments&);
};

std::span<const TVerb> Verbs();

// The program's manual page, made from the verbs' tables.
std::string ProgramManPage();

}  // namespace xlimport::cli
