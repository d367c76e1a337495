// Writes the program's manual page (from the verbs' option tables) to the file named on the command line.
#include <cstdio>
#include <fstream>

#include "Commands.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: xlimport-manpage OUTPUT\n", stderr);
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << xlimport::cli::ProgramManPage();
  out.close();
  if (!out) {
    std::fprintf(stderr, "xlimport-manpage: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
