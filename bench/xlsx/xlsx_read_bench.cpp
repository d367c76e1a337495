// Opens an Open XML workbook and reads every stored cell of every sheet; prints the time, the cell count
// and the peak resident memory. Usage: xlsx_read_bench FILE
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "CellValue.h"
#include "XlsFile.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: xlsx_read_bench FILE\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const std::clock_t cpuStart = std::clock();
  tabulix::TXlsFile file;
  file.Open(argv[1]);
  const auto opened = std::chrono::steady_clock::now();
  long long cells = 0;
  double checksum = 0;
  size_t textBytes = 0;
  for (int sheet = 1; sheet <= file.SheetCount(); ++sheet) {
    file.SetActiveSheet(sheet);
    const int rows = file.RowCount();
    for (int row = 1; row <= rows; ++row) {
      const int count = file.CellCountInRow(row);
      for (int index = 1; index <= count; ++index) {
        int xf;
        const tabulix::TCellValue value = file.GetCellValueIndexed(row, index, xf);
        ++cells;
        if (value.Kind == tabulix::TCellValueType::Number || value.Kind == tabulix::TCellValueType::DateTime)
          checksum += value.Number;
        else if (value.Kind == tabulix::TCellValueType::StringValue)
          textBytes += value.Text.Value.size();
      }
    }
  }
  const auto done = std::chrono::steady_clock::now();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double openSeconds = std::chrono::duration<double>(opened - start).count();
  const double totalSeconds = std::chrono::duration<double>(done - start).count();
  // Processor time as well: on a shared machine the wall clock mostly measures the neighbours.
  const double cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  std::printf(
      "{\"open_s\":%.3f,\"total_s\":%.3f,\"cpu_s\":%.3f,\"cells\":%lld,\"peak_rss_bytes\":%lld,\"checksum\":%"
      ".6g,\"text_"
      "bytes\":%zu}\n",
      openSeconds, totalSeconds, cpuSeconds, cells, static_cast<long long>(usage.ru_maxrss) * 1024, checksum,
      textBytes);
  return 0;
}
