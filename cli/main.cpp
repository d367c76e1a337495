// xlimport: reads workbooks from the command line.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "ImportCommand.h"
#include "TextSourceOptions.h"
#include "Verbs.h"

namespace {

struct TVerb {
  std::string_view Name;
  std::string_view Usage;
  int (*Run)(const xlimport::cli::TArguments&);
};

constexpr TVerb kVerbs[] = {
    {"sheets", "xlimport sheets FILE [TEXT OPTIONS]", xlimport::cli::RunSheets},
    {"dump", "xlimport dump FILE [--sheet N|NAME] [--format jsonl|csv|tsv] [TEXT OPTIONS]", xlimport::cli::RunDump},
    {"import", "xlimport import FILE --table T [options] (xlimport import --help)", xlimport::RunImportCommand},
};

void PrintUsage(std::FILE* to) {
  std::fputs("usage:\n", to);
  for (const TVerb& verb : kVerbs)
    std::fprintf(to, "  %.*s\n", static_cast<int>(verb.Usage.size()), verb.Usage.data());
  std::fprintf(to, "TEXT OPTIONS (delimited text files):\n%s", xlimport::TTextSourceOptions::kUsage);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return 1;
  }
  const std::string_view name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    PrintUsage(stdout);
    return 0;
  }
  for (const TVerb& verb : kVerbs) {
    if (verb.Name != name) continue;
    try {
      return verb.Run(xlimport::cli::TArguments(argv + 2, argv + argc));
    } catch (const xlimport::cli::TUsageError& e) {
      std::fprintf(stderr, "xlimport: %s\nusage: %.*s\n", e.Message.c_str(),
                   static_cast<int>(verb.Usage.size()), verb.Usage.data());
      return 1;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "xlimport: %s\n", e.what());
      return 1;
    } catch (...) {
      std::fputs("xlimport: unexpected failure\n", stderr);
      return 1;
    }
  }
  std::fprintf(stderr, "xlimport: unknown command \"%s\"\n", argv[1]);
  PrintUsage(stderr);
  return 1;
}
