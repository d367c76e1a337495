// xlimport: reads workbooks from the command line.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "Commands.h"
#include "Exceptions.h"
#include "ImportCommand.h"
#include "OptionTable.h"

namespace {

void PrintUsage(std::FILE* to) {
  std::fputs("usage:\n", to);
  for (const xlimport::cli::TVerb& verb : xlimport::cli::Verbs())
    std::fprintf(to, "  xlimport %.*s %.*s [options]\n", static_cast<int>(verb.Command.Verb.size()),
                 verb.Command.Verb.data(), static_cast<int>(verb.Command.Operands.size()),
                 verb.Command.Operands.data());
  std::fputs("  xlimport --version\n\"xlimport COMMAND --help\" lists the options of a command.\n", to);
}

}  // namespace

int main(int argc, char** argv) {
  xlimport::cmdline::SetInvokedProgram(argc > 0 ? argv[0] : "xlimport");
  if (argc < 2) {
    std::fputs("xlimport: no command given\n", stderr);
    PrintUsage(stderr);
    return 2;
  }
  const std::string_view name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    PrintUsage(stdout);
    return 0;
  }
  if (name == "--version") {
    std::puts("xlimport " XLIMPORT_VERSION);
    return 0;
  }
  for (const xlimport::cli::TVerb& verb : xlimport::cli::Verbs()) {
    if (verb.Command.Verb != name) continue;
    try {
      return verb.Run(xlimport::cli::TArguments(argv + 2, argv + argc));
    } catch (const xlimport::cmdline::EUsageError& e) {
      std::fprintf(stderr, "xlimport %s: %s\n%sRun \"xlimport %s --help\" for the options.\n", argv[1],
                   e.what(), xlimport::cmdline::Synopsis(verb.Command).c_str(), argv[1]);
      return 2;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "xlimport: %s\n", xlimport::FailureText(e).c_str());
      return 1;
    } catch (...) {
      std::fputs("xlimport: unexpected failure\n", stderr);
      return 1;
    }
  }
  std::fprintf(stderr, "xlimport: unknown command \"%s\"\n", tabulix::QuoteFileText(argv[1]).c_str());
  PrintUsage(stderr);
  return 2;
}
