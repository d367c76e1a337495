// UTF-16 and Latin-1 to UTF-8 for the binary readers. Unpaired surrogates become U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Utf8.h"

namespace tabulix::biff {

using tabulix::AppendUtf8;

// Appends UTF-16 code units as UTF-8.
inline void AppendUtf16(std::string& out, const char16_t* units, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uint32_t u = units[i];
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
      continue;
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        u = 0x10000 + ((u - 0xD800) << 10) + (static_cast<uint32_t>(units[i + 1]) - 0xDC00);
        ++i;
      } else {
        u = 0xFFFD;
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      u = 0xFFFD;
    }
    AppendUtf8(out, u);
  }
}

// Appends UTF-16LE bytes (count characters) as UTF-8.
inline void AppendUtf16Le(std::string& out, const unsigned char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uint32_t u = bytes[2 * i] | (static_cast<uint32_t>(bytes[2 * i + 1]) << 8);
    if (u < 0x80) {
      // A run of ASCII characters goes in through a small buffer rather than a character at a time.
      char ascii[64];
      size_t n = 0;
      do {
        ascii[n++] = static_cast<char>(u);
        if (++i == count || n == sizeof ascii) break;
        u = bytes[2 * i] | (static_cast<uint32_t>(bytes[2 * i + 1]) << 8);
      } while (u < 0x80);
      out.append(ascii, n);
      --i;  // the loop steps to the character that ended the run
      continue;
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      const uint32_t next =
          i + 1 < count ? bytes[2 * i + 2] | (static_cast<uint32_t>(bytes[2 * i + 3]) << 8) : 0;
      if (next >= 0xDC00 && next <= 0xDFFF) {
        u = 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      } else {
        u = 0xFFFD;
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      u = 0xFFFD;
    }
    AppendUtf8(out, u);
  }
}

// Appends 8-bit characters (U+0000 to U+00FF) as UTF-8.
inline void AppendLatin1(std::string& out, const unsigned char* bytes, size_t count) {
  size_t i = 0;
  while (i < count) {
    size_t ascii = i;  // ASCII runs are copied as they are
    while (ascii < count && bytes[ascii] < 0x80) ++ascii;
    out.append(reinterpret_cast<const char*>(bytes + i), ascii - i);
    if (ascii == count) break;
    const unsigned char c = bytes[ascii];
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    i = ascii + 1;
  }
}

inline uint16_t Get16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t Get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace tabulix::biff
