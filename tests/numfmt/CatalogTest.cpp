// The catalog of format codes and values (tests/numfmt/make_catalog.py) against the texts two other
// programs show for the same cells: ours must agree with one of them on nearly every cell, and each cell
// where it agrees with neither is printed with both.
#include <gtest/gtest.h>

#include <zlib.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "NumberFormat.h"

namespace {

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t at = 0;
  while (true) {
    const size_t tab = line.find('\t', at);
    fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) return fields;
    at = tab + 1;
  }
}

// The lines of a gzip-compressed text file.
class TGzipLines {
 public:
  explicit TGzipLines(const char* path) : file_(gzopen(path, "rb"), &gzclose) {}
  bool IsOpen() const { return file_ != nullptr; }
  bool Next(std::string& line) {
    line.clear();
    char buffer[4096];
    while (gzgets(file_.get(), buffer, sizeof buffer)) {
      line += buffer;
      if (!line.empty() && line.back() == '\n') {
        line.pop_back();
        return true;
      }
    }
    return !line.empty();
  }

 private:
  std::unique_ptr<gzFile_s, int (*)(gzFile)> file_;
};

TEST(NumberFormatCatalog, AgreesWithAReferenceOnNearlyEveryCell) {
  TGzipLines in(NUMFMT_CATALOG);
  ASSERT_TRUE(in.IsOpen()) << NUMFMT_CATALOG;
  std::string line;
  in.Next(line);  // header
  size_t cells = 0;
  size_t agreed = 0;
  size_t office = 0;
  size_t package = 0;
  std::ostringstream neither;
  while (in.Next(line)) {
    const std::vector<std::string> f = SplitTabs(line);
    ASSERT_EQ(f.size(), 6u) << line;
    const int builtin = std::stoi(f[1]);
    const std::string code = builtin >= 0 ? std::string(tabulix::BuiltInFormatCode(builtin)) : f[2];
    const tabulix::TNumberFormat format(code);
    std::string ours;
    if (f[3].starts_with("s:")) {
      ours = format.Text(f[3].substr(2));
    } else {
      ours = format.Number(std::stod(f[3]), f[0] == "catalog1904");
    }
    ++cells;
    office += ours == f[4];
    package += ours == f[5];
    if (ours == f[4] || ours == f[5]) {
      ++agreed;
    } else {
      neither << f[0] << "  [" << code << "]  " << f[3] << "  ours [" << ours << "]  office [" << f[4]
              << "]  package [" << f[5] << "]\n";
    }
  }
  std::cout << cells << " cells: " << agreed << " agree with a reference (" << office << " the office suite, "
            << package << " the package); with neither:\n"
            << neither.str();
  ASSERT_GT(cells, 3000u);
  EXPECT_GE(static_cast<double>(agreed), 0.995 * static_cast<double>(cells));
}

}  // namespace
