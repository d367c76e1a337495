// Builds BIFF8 token streams by hand for the formula tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FormulaNames.h"

namespace tabulix::testing {

// Appends in call order and returns *this, so calls chain, even on a temporary whose data is read
// in the same expression. No range is checked; what doesn't fit its field is cut.
class TBytes {
 public:
  TBytes& U8(int v) {
    data.push_back(static_cast<unsigned char>(v));
    return *this;
  }
  // Low byte first: 0x0401 is stored as 01 04, and bits above the lowest 16 are dropped.
  TBytes& U16(int v) { return U8(v & 0xFF).U8((v >> 8) & 0xFF); }
  // Copies the double in the host's byte order, which matches the file's low-byte-first order on a
  // little-endian host.
  TBytes& F64(double v) {
    unsigned char b[8];
    std::memcpy(b, &v, 8);
    data.insert(data.end(), b, b + 8);
    return *this;
  }
  TBytes& Bytes(const TBytes& other) {
    data.insert(data.end(), other.data.begin(), other.data.end());
    return *this;
  }
  // Compressed (8-bit) string with a 1- or 2-byte count.
  TBytes& Str(const std::string& s, int countSize = 1) {
    // The count is in characters, and the zero after it marks them as 8-bit. Str("abc") gives 03
    // 00 61 62 63.
    countSize == 1 ? U8(static_cast<int>(s.size())) : U16(static_cast<int>(s.size()));
    U8(0);
    for (char c : s) U8(static_cast<unsigned char>(c));
    return *this;
  }

  // Tokens.
  TBytes& Int(int v) { return U8(0x1E).U16(v); }
  TBytes& Num(double v) { return U8(0x1F).F64(v); }
  TBytes& Op(int op) { return U8(op); }
  // Column field: column plus relative flags.
  static int Field(int column, bool rowRelative, bool columnRelative) {
    // Column 1 with both parts relative gives 0xC001; fully absolute it stays 0x0001.
    return column | (columnRelative ? 0x4000 : 0) | (rowRelative ? 0x8000 : 0);
  }
  TBytes& Ref(int row, int column, bool rowRelative = true, bool columnRelative = true,
              int tokenByte = 0x24) {
    return U8(tokenByte).U16(row).U16(Field(column, rowRelative, columnRelative));
  }
  // Both rows come before both columns, unlike two Ref calls in a row.
  TBytes& Area(int r1, int r2, int c1, int c2, bool relative = true, int tokenByte = 0x25) {
    return U8(tokenByte)
        .U16(r1)
        .U16(r2)
        .U16(Field(c1, relative, relative))
        .U16(Field(c2, relative, relative));
  }
  TBytes& Func(int id) { return U8(0x41).U16(id); }
  TBytes& FuncVar(int argc, int id) { return U8(0x42).U8(argc).U16(id); }
  TBytes& Attr(int attribute, int value) { return U8(0x19).U8(attribute).U16(value); }
  // The kind goes in the low byte and the count in the high one: Space(1, 2) gives 19 40 01 02.
  TBytes& Space(int kind, int count) { return Attr(0x40, kind | (count << 8)); }

  std::vector<unsigned char> data;
};

// Names for tests: defined names and external sheets given as lists.
class TTestNames final : public IFormulaNames {
 public:
  std::vector<std::string> Defined;
  std::vector<TExternSheetText> Sheets;
  std::vector<std::vector<std::string>> ExternNames;  // per external sheet index

  const std::string* DefinedName(int index) const override {
    // Indices start at 1 here, as in the token stream, while sheet indices start at 0. The pointer
    // aims into Defined and is valid until that list changes.
    return index >= 1 && index <= static_cast<int>(Defined.size()) ? &Defined[static_cast<size_t>(index - 1)]
                                                                   : nullptr;
  }
  int DefinedNameCount() const override { return static_cast<int>(Defined.size()); }
  bool ExternSheet(int index, TExternSheetText& text) const override {
    // On failure text keeps its old content, so callers must test the result first.
    if (index < 0 || index >= static_cast<int>(Sheets.size())) return false;
    text = Sheets[static_cast<size_t>(index)];
    return true;
  }
  const std::string* ExternName(int sheet, int index) const override {
    if (sheet < 0 || sheet >= static_cast<int>(ExternNames.size())) return nullptr;
    const auto& names = ExternNames[static_cast<size_t>(sheet)];
    return index >= 1 && index <= static_cast<int>(names.size()) ? &names[static_cast<size_t>(index - 1)]
                                                                 : nullptr;
  }
};

}  // namespace tabulix::testing
