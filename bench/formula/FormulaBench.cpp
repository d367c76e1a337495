// Open time of 1,000,000 formula cells against the same cells as numbers, through the binary loader with the
// token decoder, and the cost of formula text. Files come from make_bench_files.py (bench/data).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "Biff8Loader.h"
#include "FormulaRecord.h"
#include "FormulaText.h"
#include "LoaderFormulaDecoder.h"
#include "Ole2File.h"
#include "Stream.h"
#include "Workbook.h"

namespace tabulix {
namespace {

const std::string kData = BENCH_DATA_DIR;

std::unique_ptr<TWorkbook> Open(const std::string& path, bool decodeTokens) {
  auto workbook = std::make_unique<TWorkbook>();
  TFileStream file(path);
  TOle2File container(file, false);
  container.SelectStream("Workbook", false);
  TBiff8Loader loader(
      container, *workbook,
      decodeTokens ? MakeBiff8TokenDecoder(workbook->Globals) : MakeBiff8FormulaDecoder(workbook->Globals));
  loader.LoadWorkbook();
  return workbook;
}

void OpenFile(benchmark::State& state, const char* name, bool decodeTokens) {
  const std::string path = kData + "/" + name;
  if (!std::filesystem::exists(path)) {
    state.SkipWithError("bench file missing: run bench/formula/make_bench_files.py --shared");
    return;
  }
  for (auto _ : state) {
    auto workbook = Open(path, decodeTokens);
    benchmark::DoNotOptimize(workbook.get());
  }
}

void BM_OpenValues(benchmark::State& state) {
  OpenFile(state, "formula_values.xls", true);
}
void BM_OpenFormulasEachStoredInFull(benchmark::State& state) {
  OpenFile(state, "formula_formulas.xls", true);
}
void BM_OpenFormulasEachStoredInFullWithoutTokens(benchmark::State& state) {
  OpenFile(state, "formula_formulas.xls", false);
}
void BM_OpenFormulasShared(benchmark::State& state) {
  OpenFile(state, "formula_shared.xls", true);
}
void BM_OpenFormulasSharedWithoutTokens(benchmark::State& state) {
  OpenFile(state, "formula_shared.xls", false);
}

// Formula text of every cell of the shared-formula file.
void BM_FormulaTextOfAllCells(benchmark::State& state) {
  const std::string path = kData + "/formula_shared.xls";
  if (!std::filesystem::exists(path)) {
    state.SkipWithError("bench file missing");
    return;
  }
  auto workbook = Open(path, true);
  const TCellList& cells = *workbook->Sheets[0]->Cells();
  int64_t count = 0;
  for (auto _ : state) {
    for (int row = 0; row < cells.RowCount(); ++row) {
      for (int column = 1; column <= 16; ++column) {
        const TFormulaRecord* record = cells.FormulaAt(row, column);
        if (record == nullptr) continue;
        benchmark::DoNotOptimize(FormulaText(*record, {&cells, row, column}));
        ++count;
      }
    }
  }
  state.SetItemsProcessed(count);
}

BENCHMARK(BM_OpenValues)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenFormulasEachStoredInFull)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenFormulasEachStoredInFullWithoutTokens)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenFormulasShared)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenFormulasSharedWithoutTokens)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FormulaTextOfAllCells)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace tabulix

BENCHMARK_MAIN();
