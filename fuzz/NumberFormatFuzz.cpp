// The format-code parser and the section writers: the input is a format code, optionally preceded by the
// eight bytes of a double to show through it (after a fixed set of numbers, a text and both date systems).
#include <cstring>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "NumberFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr double kValues[] = {0, 1, -1, 0.5, -1234.5678, 45351.75, 1e15, 1e-9, 2958465.99, -0.0004};
  double own = 0;
  std::string_view code(reinterpret_cast<const char*>(data), size);
  if (size > 9 && data[0] == '#' && data[1] == '!') {
    std::memcpy(&own, data + 2, sizeof own);
    code.remove_prefix(2 + sizeof own);
  }
  fuzzsupport::Refusable([&] {
    const tabulix::TNumberFormat format(code);
    std::string out;
    for (const bool dates1904 : {false, true}) {
      for (const double value : kValues) (void)format.AppendNumber(out, value, dates1904);
      (void)format.AppendNumber(out, own, dates1904);
      out.clear();
    }
    format.AppendText(out, "text");
    (void)format.ShowsDate();
    (void)format.KeepsLeadingZeros();
  });
  return 0;
}
