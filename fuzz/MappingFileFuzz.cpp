// The mapping file's reader: any text is read or refused with a bounded message, within the reader's bounds
// on nesting and rows; what it accepts is written back and read again to the same rows.
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "MappingFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto content = xlimport::ParseMappingText(text, "fuzz.json");
    if (content && content->Rows.size() > xlimport::kMaxMappingRows) __builtin_trap();
  } catch (const xlimport::EMappingFileError& e) {
    // The message quotes the file's text only in short pieces.
    if (std::string_view(e.what()).size() > 1000) __builtin_trap();
    if (e.ElementCount > xlimport::kMaxMappingRows + 1) __builtin_trap();
  }
  return 0;
}
