// shape_scan_bench SHEET_XML [RUNS] [PIECE_BYTES]: the column-kind scan alone over an inflated sheet part
// held in memory (rows 2 on), fed in pieces as the row-order scan feeds it. Prints whether the kinds are
// known and the least CPU seconds of the scanning thread over the runs; inflating and reading the file are
// not timed.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "XlsxCellShapeScan.h"

namespace {

double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: shape_scan_bench SHEET_XML [RUNS] [PIECE_BYTES]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<char> part((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const int runs = argc > 2 ? std::max(1, std::stoi(argv[2])) : 5;
  const size_t piece = argc > 3 ? std::stoul(argv[3]) : size_t{1} << 20;
  double best = 1e9;
  bool known = false;
  for (int run = 0; run < runs; ++run) {
    tabulix::TSheetCellShapes shapes;
    tabulix::TCellShapeScan scan(shapes, {2, 0}, 0);
    const double start = ThreadSeconds();
    const char* at = part.data();
    const char* const end = part.data() + part.size();
    while (scan.Running()) {
      const char* pieceEnd = std::min(end, std::max(at, at + piece));
      pieceEnd = end - pieceEnd < static_cast<ptrdiff_t>(piece) / 2 ? end : pieceEnd;
      at = scan.Feed(at, pieceEnd, pieceEnd == end);
    }
    best = std::min(best, ThreadSeconds() - start);
    known = scan.Finished();
  }
  std::printf("shapes known %d cpu seconds %.3f (%.1f MB/s)\n", known ? 1 : 0, best,
              static_cast<double>(part.size()) / best / 1e6);
  return 0;
}
