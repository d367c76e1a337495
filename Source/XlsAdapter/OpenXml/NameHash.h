// Element-name hashing for token dispatch: MurmurHash3 (x86, 32-bit, seed 0) of the name's UTF-16LE bytes.
// The same function runs at compile time, so loaders can switch on the hashes of the names they handle:
//   switch (reader.ElementNameHash()) { case OpenXmlNameHash("sheetData"): ... }
// Duplicate hashes among the names of one switch are then caught by the compiler.
#pragma once

#include <cstdint>
#include <string_view>

namespace tabulix {

namespace detail {
constexpr uint32_t Rotl32(uint32_t x, int r) {
  return (x << r) | (x >> (32 - r));
}

// Feeds UTF-16 code units, decoded from UTF-8, into MurmurHash3_x86_32 as little-endian byte pairs.
class TMurmur3Utf16 {
 public:
  constexpr void Unit(uint16_t unit) {
    if (!half_) {
      pending_ = unit;
      half_ = true;
      return;
    }
    Block(static_cast<uint32_t>(pending_) | (static_cast<uint32_t>(unit) << 16));
    half_ = false;
  }
  constexpr uint32_t Finish() {
    uint32_t h = h1_;
    if (half_) {
      uint32_t k1 = pending_;
      k1 *= kC1;
      k1 = Rotl32(k1, 15);
      k1 *= kC2;
      h ^= k1;
    }
    h ^= length_ + (half_ ? 2u : 0u);
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
  }

 private:
  static constexpr uint32_t kC1 = 0xcc9e2d51u;
  static constexpr uint32_t kC2 = 0x1b873593u;
  constexpr void Block(uint32_t k1) {
    k1 *= kC1;
    k1 = Rotl32(k1, 15);
    k1 *= kC2;
    h1_ ^= k1;
    h1_ = Rotl32(h1_, 13);
    h1_ = h1_ * 5 + 0xe6546b64u;
    length_ += 4;
  }
  uint32_t h1_ = 0;
  uint32_t length_ = 0;
  uint16_t pending_ = 0;
  bool half_ = false;
};
}  // namespace detail

// Hash of a UTF-8 name as its UTF-16LE bytes. Malformed UTF-8 bytes count as U+FFFD.
constexpr uint32_t OpenXmlNameHash(std::string_view utf8) {
  detail::TMurmur3Utf16 m;
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if (c >= 0xC2 && c <= 0xF4) {
      len = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      if (i + len <= utf8.size()) {
        cp = c & (0x7F >> len);
        for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
      } else {
        len = 1;
      }
    }
    i += len;
    if (cp >= 0x10000) {
      m.Unit(static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      m.Unit(static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      m.Unit(static_cast<uint16_t>(cp));
    }
  }
  return m.Finish();
}

}  // namespace tabulix
