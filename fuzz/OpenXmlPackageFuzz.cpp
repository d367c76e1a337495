// Whole Open XML packages through the workbook object, every value read afterwards, then once more as an
// import reads them (one sheet at a time, without storing cells). Random bytes rarely make a ZIP archive,
// so a custom mutator works on the XML inside (ZipEntryMutator.h).
#include "FuzzSupport.h"
#include "Stream.h"
#include "WorkbookWalk.h"
#include "XlsFile.h"
#include "ZipEntryMutator.h"

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  // Mostly the XML parts; sometimes any entry (relationships and content types are XML too).
  return fuzzsupport::MutateZipEntries(data, size, maxSize, seed, [](const std::string& name) {
    return name.size() >= 4 && (name.ends_with(".xml") || name.ends_with(".rels"));
  });
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::Refusable([&] {
    tabulix::TMemoryStream stream(data, size);
    tabulix::TXlsFile file;
    file.IgnoreInvalidFormulas = true;
    file.Open(stream, tabulix::TFileFormats::Xlsx);
    fuzzsupport::ReadEveryValue(file);
  });
  fuzzsupport::ReadEveryValueVirtually(data, size);
  return 0;
}
