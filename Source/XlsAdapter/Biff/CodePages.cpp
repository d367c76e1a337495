#include "CodePages.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <iterator>
#include <memory>

namespace tabulix {

namespace {

using TByteTable = std::array<char16_t, 128>;
#include "ByteTables.inc"

// How the strings of one code page are decoded: by the system converter of that name, or by a table of our
// own (Table set, Name then only identifies it) where the system has none or a different layout.
struct TCodePageEntry {
  int CodePage;
  const char* Name;
  const TByteTable* Table = nullptr;
  // Bytes below 0x80 are ASCII, so that all-ASCII strings need no decoding. Not so in 864 (0x25 is the
  // Arabic percent sign) and Johab (0x5C is the won sign).
  bool KeepsAscii = true;
};

// The code pages a CODEPAGE record may name, by number.
constexpr TCodePageEntry kCodePages[] = {
    {367, "ASCII"},
    {437, "CP437"},
    {720, "cp720 table", &kCp720},
    {737, "CP737"},
    {775, "CP775"},
    {850, "CP850"},
    {852, "CP852"},
    {855, "CP855"},
    {857, "CP857"},
    {858, "CP858"},
    {860, "CP860"},
    {861, "CP861"},
    {862, "CP862"},
    {863, "CP863"},
    {864, "CP864", nullptr, false},
    {865, "CP865"},
    {866, "CP866"},
    {869, "CP869"},
    {874, "CP874"},
    {932, "CP932"},
    {936, "CP936"},
    {949, "CP949"},
    {950, "CP950"},
    {1250, "CP1250"},
    {1251, "CP1251"},
    {1252, "CP1252"},
    {1253, "CP1253"},
    {1254, "CP1254"},
    {1255, "CP1255"},
    {1256, "CP1256"},
    {1257, "CP1257"},
    {1258, "CP1258"},
    {1361, "JOHAB", nullptr, false},
    {10000, "MACINTOSH"},
    {10004, "mac arabic table", &kMacArabic},
    {10006, "mac greek table", &kMacGreek},
    {10007, "MAC-CYRILLIC"},
    {10010, "mac romanian table", &kMacRomanian},
    {10017, "MAC-UK"},  // Ukrainian
    {10029, "MAC-CENTRALEUROPE"},
    {10079, "mac icelandic table", &kMacIcelandic},
    {10081, "mac turkish table", &kMacTurkish},
    {10082, "mac croatian table", &kMacCroatian},
    {65001, "UTF-8"},
};

// The Mac CJK code pages extend the Windows ones of their script by a few single bytes (0x80, 0xA0,
// 0xFD-0xFF) and differ in some vendor rows; their text is decoded by the Windows code page closest to each,
// where those few bytes become U+FFFD.
int ClosestCodePage(int codePage) {
  switch (codePage) {
    case 10001:  // Japanese
      return 932;
    case 10002:  // Traditional Chinese
      return 950;
    case 10003:  // Korean
      return 949;
    case 10008:  // Simplified Chinese
      return 936;
    default:
      return codePage;
  }
}

const TCodePageEntry* FindCodePage(int codePage) {
  codePage = ClosestCodePage(codePage);
  const auto found = std::lower_bound(std::begin(kCodePages), std::end(kCodePages), codePage,
                                      [](const TCodePageEntry& e, int value) { return e.CodePage < value; });
  return found != std::end(kCodePages) && found->CodePage == codePage ? found : nullptr;
}

const TCodePageEntry& EntryOf(int codePage) {
  const TCodePageEntry* entry = FindCodePage(codePage);
  return entry ? *entry : *FindCodePage(kDefaultOldCodePage);
}

// Bytes of a table's code page: the table gives the upper half, 0 in it a byte the code page leaves undefined.
class TTableDecoder final : public TByteDecoder {
 public:
  explicit TTableDecoder(const TByteTable* table) : table_(table) {}
  void Append(const unsigned char* bytes, size_t count, std::u16string& out) override {
    for (size_t i = 0; i < count; ++i) {
      const unsigned char c = bytes[i];
      if (c < 0x80 || !table_)
        out.push_back(c);  // no table: Latin-1
      else
        out.push_back((*table_)[c - 0x80] != 0 ? (*table_)[c - 0x80] : u'\uFFFD');
    }
  }

 private:
  const TByteTable* table_;  // static; nullptr for Latin-1
};

class TIconvDecoder final : public TByteDecoder {
 public:
  // Nothing when the system has no converter of that name.
  static std::unique_ptr<TIconvDecoder> Open(const char* name) {
    iconv_t handle = iconv_open("UTF-16LE", name);
    if (handle == reinterpret_cast<iconv_t>(-1)) return nullptr;
    return std::unique_ptr<TIconvDecoder>(new TIconvDecoder(handle));
  }

  void Append(const unsigned char* bytes, size_t count, std::u16string& out) override {
    iconv_t converter = handle_.get();
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes));
    size_t inLeft = count;
    char16_t buffer[256];
    while (inLeft > 0) {
      char* outPtr = reinterpret_cast<char*>(buffer);
      size_t outLeft = sizeof buffer;
      const size_t result = iconv(converter, &in, &inLeft, &outPtr, &outLeft);
      out.append(buffer, static_cast<size_t>(reinterpret_cast<char16_t*>(outPtr) - buffer));
      if (result == static_cast<size_t>(-1) && errno != E2BIG) {
        // A byte that does not decode, or a double-byte character cut off by the end of the string.
        out.push_back(u'\uFFFD');
        ++in;
        --inLeft;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
      }
    }
    // What a combining converter (1258) still holds back, waiting for a mark that might follow.
    char* outPtr = reinterpret_cast<char*>(buffer);
    size_t outLeft = sizeof buffer;
    iconv(converter, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, static_cast<size_t>(reinterpret_cast<char16_t*>(outPtr) - buffer));
  }

 private:
  struct TClose {
    void operator()(void* handle) const { iconv_close(static_cast<iconv_t>(handle)); }
  };
  explicit TIconvDecoder(iconv_t handle) : handle_(handle) {}
  std::unique_ptr<void, TClose> handle_;
};

}  // namespace

int CodePageFromRecord(uint16_t value) {
  switch (value) {
    case 0x8000:
      return 10000;
    case 0x8001:
      return 1252;
    default:
      return value;
  }
}

int CodePageOfCharSet(int charSet) {
  switch (charSet) {
    case 128:
      return 932;
    case 129:
      return 949;
    case 134:
      return 936;
    case 136:
      return 950;
    case 161:
      return 1253;
    case 162:
      return 1254;
    case 177:
      return 1255;
    case 178:
      return 1256;
    case 186:
      return 1257;
    case 204:
      return 1251;
    case 238:
      return 1250;
    default:
      return 0;
  }
}

int TCodePageDecoders::DecodingCodePage(int codePage) {
  if (codePage == kUtf16CodePage) return codePage;
  return EntryOf(codePage).CodePage;
}

bool TCodePageDecoders::KeepsAscii(int codePage) {
  return codePage != kUtf16CodePage && EntryOf(codePage).KeepsAscii;
}

TCodePageDecoders::TCodePageDecoders() = default;
TCodePageDecoders::~TCodePageDecoders() = default;

TByteDecoder& TCodePageDecoders::DecoderOf(int codePage) {
  if (auto found = byCodePage_.find(codePage); found != byCodePage_.end()) return *found->second;
  TByteDecoder* decoder = nullptr;
  for (const TCodePageEntry* entry : {&EntryOf(codePage), &EntryOf(kDefaultOldCodePage)}) {
    auto owner = owners_.find(entry->Name);
    if (owner == owners_.end()) {
      std::unique_ptr<TByteDecoder> made;
      if (entry->Table)
        made = std::make_unique<TTableDecoder>(entry->Table);
      else
        made = TIconvDecoder::Open(entry->Name);
      if (!made) continue;  // the system lacks the converter: Windows-1252 instead
      owner = owners_.emplace(entry->Name, std::move(made)).first;
    }
    decoder = owner->second.get();
    break;
  }
  if (!decoder) {  // not even Windows-1252 is there: the bytes are kept as Latin-1
    auto owner = owners_.find("Latin-1");
    if (owner == owners_.end())
      owner = owners_.emplace("Latin-1", std::make_unique<TTableDecoder>(nullptr)).first;
    decoder = owner->second.get();
  }
  byCodePage_.emplace(codePage, decoder);
  return *decoder;
}

void TCodePageDecoders::Decode(int codePage, const unsigned char* bytes, size_t count, std::u16string& out) {
  out.clear();
  if (codePage == kUtf16CodePage) {
    out.reserve(count / 2);
    for (size_t i = 0; i + 1 < count; i += 2)
      out.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return;
  }
  // Most strings are plain ASCII and need no converter at all. Lead bytes of the double-byte code pages
  // start at 0x81, so the ASCII prefix of a string is never part of a character that goes on past it.
  size_t plain = 0;
  if (KeepsAscii(codePage))
    while (plain < count && bytes[plain] < 0x80) ++plain;
  out.assign(bytes, bytes + plain);
  if (plain < count) DecoderOf(codePage).Append(bytes + plain, count - plain, out);
}

void AppendBiff8String(TCodePageDecoders& decoders, int codePage, const unsigned char* bytes, size_t count,
                       int lengthSize, std::vector<unsigned char>& out, std::u16string& scratch) {
  const size_t limit = lengthSize == 1 ? 0xFF : 0xFFFF;
  // Plain ASCII (most texts) is the same in nearly every code page read here: copied as it stands.
  if (TCodePageDecoders::KeepsAscii(codePage) && count <= limit &&
      std::all_of(bytes, bytes + count, [](unsigned char c) { return c < 0x80; })) {
    out.push_back(static_cast<unsigned char>(count & 0xFF));
    if (lengthSize == 2) out.push_back(static_cast<unsigned char>(count >> 8));
    out.push_back(0);
    out.insert(out.end(), bytes, bytes + count);
    return;
  }
  decoders.Decode(codePage, bytes, count, scratch);
  if (scratch.size() > limit) scratch.resize(limit);
  out.push_back(static_cast<unsigned char>(scratch.size() & 0xFF));
  if (lengthSize == 2) out.push_back(static_cast<unsigned char>(scratch.size() >> 8));
  bool wide = false;
  for (char16_t c : scratch) wide |= c > 0xFF;
  out.push_back(wide ? 1 : 0);
  for (char16_t c : scratch) {
    out.push_back(static_cast<unsigned char>(c & 0xFF));
    if (wide) out.push_back(static_cast<unsigned char>(c >> 8));
  }
}

}  // namespace tabulix
