// Adding and reading 10 million cells: inline RK numbers, doubles and shared strings.
// Reports ns per cell for each phase and bytes per cell (growth of peak RSS while the store holds the cells).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <time.h>

#include <string>
#include <vector>

#include "CellList.h"
#include "SST.h"
#include "Workbook.h"

using namespace tabulix;

namespace {
constexpr int kColumns = 10;
constexpr int kRows = 1'000'000;  // 10 million cells

// CPU time of this thread: the machine is shared, so wall time would measure the neighbours too.
double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

long PeakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

enum class Kind { Rk, Double, SharedString };

void Fill(TCellList& cells, TWorkbookGlobals& globals, Kind kind, const std::vector<std::string>& strings) {
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      switch (kind) {
        case Kind::Rk:
          cells.AddCell(TCell::MakeInlineNumberCell(column, 15, (row * kColumns + column) << 2 | 2), row);
          break;
        case Kind::Double:
          // As the loaders store numbers RK cannot hold: inline, with the double flag.
          cells.AddCell(TCell::MakeNumberCell(column, 15, row + column * 0.1), row);
          break;
        case Kind::SharedString: {
          TSSTEntry* entry =
              globals.SST.AddString(strings[static_cast<size_t>((row + column) % strings.size())]);
          cells.AddCell(TCell::MakeCell(column, 15, entry), row);
          break;
        }
      }
    }
  }
}

void AddAndRead(benchmark::State& state, Kind kind) {
  std::vector<std::string> strings;
  for (int i = 0; i < 1000; ++i) strings.push_back("text number " + std::to_string(i));
  double addSeconds = 0, readSeconds = 0, readIntoSeconds = 0, bytesPerCell = 0;
  for (auto _ : state) {
    TWorkbookGlobals globals;
    const long before = PeakRssKiB();
    auto cells = std::make_unique<TCellList>(&globals);
    const double start = ThreadSeconds();
    Fill(*cells, globals, kind, strings);
    const double middle = ThreadSeconds();
    double sum = 0;
    size_t textLength = 0;
    int xf;
    for (int row = 0; row < kRows; ++row) {
      for (int column = 0; column < kColumns; ++column) {
        const TCellValue value = cells->GetCellValue(row, column, TFormulaReferenceStyle::A1, false, xf);
        sum += value.Number;
        textLength += value.Text.Value.size();
      }
    }
    const double end = ThreadSeconds();
    // The importer's way: every cell read into one value whose buffers are reused.
    TCellValue reused;
    for (int row = 0; row < kRows; ++row) {
      for (int column = 0; column < kColumns; ++column) {
        cells->GetCellValue(row, column, TFormulaReferenceStyle::A1, false, xf, reused);
        sum += reused.Number;
        textLength += reused.Text.Value.size();
      }
    }
    readIntoSeconds += ThreadSeconds() - end;
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(textLength);
    addSeconds += middle - start;
    readSeconds += end - middle;
    bytesPerCell = (PeakRssKiB() - before) * 1024.0 / (double(kRows) * kColumns);
  }
  const double cells = double(kRows) * kColumns * state.iterations();
  state.counters["add_ns_per_cell"] = addSeconds * 1e9 / cells;
  state.counters["read_ns_per_cell"] = readSeconds * 1e9 / cells;
  state.counters["read_into_ns_per_cell"] = readIntoSeconds * 1e9 / cells;
  state.counters["bytes_per_cell"] = bytesPerCell;
}
}  // namespace

// Each kind runs once in a fresh process state order; RSS growth is measured per kind, so run the kinds in
// this order (the lightest first) for meaningful byte counts.
BENCHMARK_CAPTURE(AddAndRead, inline_rk, Kind::Rk)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AddAndRead, doubles, Kind::Double)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AddAndRead, shared_strings, Kind::SharedString)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
