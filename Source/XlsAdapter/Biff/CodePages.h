// Code pages of the older binary workbooks, whose strings are stored as bytes: the workbook's code page
// (from the CODEPAGE record or the caller) and the character set of a cell's font pick the decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tabulix {

inline constexpr int kDefaultOldCodePage = 1252;
inline constexpr int kUtf16CodePage = 1200;

// The code page a CODEPAGE record value selects: 367 is ASCII (kept as 367), 0x8000 Macintosh Roman (10000),
// 0x8001 Windows-1252; any other value is that code page.
int CodePageFromRecord(uint16_t value);

// The code page of a font character set, or 0 when the character set names none of its own.
int CodePageOfCharSet(int charSet);

// One way of turning bytes of a code page into UTF-16 (a system converter or a table).
class TByteDecoder {
 public:
  virtual ~TByteDecoder() = default;
  // Appends the characters of bytes to out; bytes that do not decode become U+FFFD.
  virtual void Append(const unsigned char* bytes, size_t count, std::u16string& out) = 0;
};

// Decoders of byte strings into UTF-16 code units, made when first needed and kept for the life of the
// object. Each distinct converter has exactly one owner here; the code pages decoded by it borrow it. A
// system converter keeps state between calls, so an object is used by one thread at a time (each loader has
// its own); the tables of our own are constants shared by all.
class TCodePageDecoders {
 public:
  TCodePageDecoders();
  ~TCodePageDecoders();
  TCodePageDecoders(const TCodePageDecoders&) = delete;
  TCodePageDecoders& operator=(const TCodePageDecoders&) = delete;

  // Replaces out with the characters of bytes in the code page. Bytes that do not decode become U+FFFD. A
  // code page that is not known here (or whose converter the system lacks) is read as Windows-1252.
  void Decode(int codePage, const unsigned char* bytes, size_t count, std::u16string& out);

  // The code page whose decoding Decode applies: codePage itself when it is known here, the closest
  // Windows code page for the Mac CJK ones (10001 Japanese: 932, 10002 Traditional Chinese: 950,
  // 10003 Korean: 949, 10008 Simplified Chinese: 936), Windows-1252 for any other.
  static int DecodingCodePage(int codePage);
  // Whether bytes below 0x80 are ASCII in the code page (all but UTF-16, 864 and Johab).
  static bool KeepsAscii(int codePage);

 private:
  TByteDecoder& DecoderOf(int codePage);
  std::map<std::string, std::unique_ptr<TByteDecoder>, std::less<>> owners_;  // by converter name
  std::map<int, TByteDecoder*> byCodePage_;                                 // borrowed from owners_
};

// Appends bytes of a code page as a BIFF8 string: the character count in lengthSize bytes (1 or 2; longer
// texts are cut), an option byte, then 8-bit characters when every one is below U+0100, else UTF-16.
// scratch is reused between calls.
void AppendBiff8String(TCodePageDecoders& decoders, int codePage, const unsigned char* bytes, size_t count,
                       int lengthSize, std::vector<unsigned char>& out, std::u16string& scratch);

}  // namespace tabulix
