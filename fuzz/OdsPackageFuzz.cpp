// OpenDocument spreadsheets (packages, and flat documents) through the workbook object, every value read
// afterwards, then once more as an import reads them (one sheet at a time, without storing cells). The
// custom mutator works mostly on content.xml inside a package (ZipEntryMutator.h); flat documents and
// other inputs are mutated as plain bytes.
#include "FuzzSupport.h"
#include "Stream.h"
#include "WorkbookWalk.h"
#include "XlsFile.h"
#include "ZipEntryMutator.h"

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  return fuzzsupport::MutateZipEntries(data, size, maxSize, seed,
                                       [](const std::string& name) { return name == "content.xml"; });
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::Refusable([&] {
    tabulix::TMemoryStream stream(data, size);
    tabulix::TXlsFile file;
    file.Open(stream, tabulix::TFileFormats::Ods);
    fuzzsupport::ReadEveryValue(file);
  });
  fuzzsupport::ReadEveryValueVirtually(data, size);
  return 0;
}
