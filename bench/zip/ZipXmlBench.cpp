// Throughput of the Open XML read path on one large worksheet part: inflate alone, inflate with the XML
// reader's tag walk over every tag and attribute, and the package reader's walk as the loaders do it.
// The file comes from ZIPXML_BENCH_FILE (see run_bench.sh); the part is xl/worksheets/sheet1.xml.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <memory>

#include "OpenXmlReader.h"
#include "Stream.h"
#include "XmlReader.h"
#include "ZipReader.h"

using namespace tabulix;

namespace {

const char* const kPart = "xl/worksheets/sheet1.xml";
std::string benchFile;

void InflateOnly(benchmark::State& state) {
  int64_t bytes = 0;
  for (auto _ : state) {
    TFileStream file(benchFile);
    TZippyReader zip(true);
    zip.OpenArchive(file);
    auto entry = zip.OpenEntry(kPart);
    std::unique_ptr<char[]> buffer(new char[TXmlReader::kInputBlock]);
    int64_t total = 0;
    for (;;) {
      const size_t got = entry->Read(buffer.get(), TXmlReader::kInputBlock);
      if (got == 0) break;
      total += static_cast<int64_t>(got);
    }
    benchmark::DoNotOptimize(total);
    bytes += total;
  }
  state.SetBytesProcessed(bytes);
}

void InflateAndNextTag(benchmark::State& state) {
  int64_t bytes = 0;
  for (auto _ : state) {
    TFileStream file(benchFile);
    TZippyReader zip(true);
    zip.OpenArchive(file);
    auto entry = zip.OpenEntry(kPart);
    TXmlReader xml(*entry);
    size_t tags = 0, attributeBytes = 0;
    while (xml.NextTag()) {
      ++tags;
      for (int i = 0; i < xml.AttributeCount(); ++i) attributeBytes += xml.Attribute(i).Value.size();
    }
    benchmark::DoNotOptimize(tags);
    benchmark::DoNotOptimize(attributeBytes);
    state.counters["tags"] = static_cast<double>(tags);
    bytes += entry->Size();
  }
  state.SetBytesProcessed(bytes);
}

// The loaders' pattern: ElementName / SingleCharName dispatch, typed attributes and the text of each "v".
void PackageReaderWalk(benchmark::State& state) {
  int64_t bytes = 0;
  for (auto _ : state) {
    TFileStream file(benchFile);
    TOpenXmlOpenOptions options;
    options.FileName = benchFile;
    TOpenXmlReader reader(file, options);
    reader.OpenWorkbookPartById("rId1");
    double sum = 0;
    size_t cells = 0;
    while (reader.NextTag()) {
      if (reader.IsEndTag()) continue;
      switch (reader.SingleCharName()) {
        case 'c':
          ++cells;
          sum += static_cast<double>(reader.GetAttribute("r").size() + reader.GetAttribute("t").size());
          break;
        case 'v':
          sum += static_cast<double>(reader.ReadElementTextView().size());
          break;
        default:
          if (reader.ElementNameHash() == OpenXmlNameHash("row")) sum += reader.GetAttributeInt("r", 0);
      }
    }
    benchmark::DoNotOptimize(sum);
    state.counters["cells"] = static_cast<double>(cells);
    TZippyReader zip(true);
    TFileStream again(benchFile);
    zip.OpenArchive(again);
    bytes += zip.Entries().FindEntry(kPart).UncompressedSize;
  }
  state.SetBytesProcessed(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  const char* file = std::getenv("ZIPXML_BENCH_FILE");
  if (file == nullptr) {
    std::cerr << "Set ZIPXML_BENCH_FILE to a workbook (bench/zip/run_bench.sh makes one).\n";
    return 2;
  }
  benchFile = file;
  benchmark::RegisterBenchmark("InflateOnly", InflateOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
  benchmark::RegisterBenchmark("InflateAndNextTag", InflateAndNextTag)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  benchmark::RegisterBenchmark("PackageReaderWalk", PackageReaderWalk)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
