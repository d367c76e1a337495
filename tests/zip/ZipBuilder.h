// Builds ZIP archives byte by byte for tests of malformed and unusual layouts.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ziptest {

inline std::string RawDeflate(const std::string& data, int level = 6, int strategy = Z_DEFAULT_STRATEGY) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) throw std::runtime_error("deflate");
  std::string out(deflateBound(&zs, data.size()) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

struct TEntry {
  std::string Name;
  std::string Data;                          // uncompressed
  uint16_t Method = 8;                       // 0 stored, 8 deflated (anything else: data stored as is)
  int DeflateLevel = 6;                      // 0 writes stored deflate blocks
  int DeflateStrategy = Z_DEFAULT_STRATEGY;  // Z_FIXED writes fixed-code blocks
  uint16_t Flags = 0;
  uint16_t VersionNeeded = 20;
  uint16_t Date = (40 << 9) | (1 << 5) | 1;  // 2020-01-01
  uint16_t Time = 0;
  bool HasDeclaredSize = false;  // declare DeclaredSize as the uncompressed size instead of the real one
  uint32_t DeclaredSize = 0;
  std::string CentralExtra;
  std::string LocalExtra;
  std::string LocalName;  // when not empty, the local header carries this name instead
  bool BreakLocalSignature = false;
  bool Sizes32AsMax = false;    // write 0xFFFFFFFF into the central sizes (with or without ZIP64 extra)
  bool WrongCrc = false;        // a CRC-32 that does not match the data, in both headers
  bool DataDescriptor = false;  // flag bit 3: zeros in the local header, a descriptor after the data
  int SharesDataOf = -1;        // >= 0: no local entry of its own; the directory points at the local
                                // header of that earlier entry
};

inline void Put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}
inline void Put64(std::string& s, uint64_t v) {
  Put32(s, static_cast<uint32_t>(v));
  Put32(s, static_cast<uint32_t>(v >> 32));
}

// The archive; commentLengthField overrides the end record's comment length when >= 0.
inline std::string BuildZip(const std::vector<TEntry>& entries, const std::string& comment = "",
                            int commentLengthField = -1) {
  std::string out, central;
  std::vector<uint32_t> offsets;
  for (const TEntry& e : entries) {
    const std::string payload =
        e.Method == 8 ? RawDeflate(e.Data, e.DeflateLevel, e.DeflateStrategy) : e.Data;
    const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.Data.data()),
                                                     static_cast<uInt>(e.Data.size()))) ^
                         (e.WrongCrc ? 0x00010000u : 0u);
    const uint16_t flags = static_cast<uint16_t>(e.Flags | (e.DataDescriptor ? 0x0008 : 0));
    const uint32_t offset = e.SharesDataOf >= 0 ? offsets.at(static_cast<size_t>(e.SharesDataOf))
                                                : static_cast<uint32_t>(out.size());
    offsets.push_back(offset);
    const std::string& localName = e.LocalName.empty() ? e.Name : e.LocalName;
    if (e.SharesDataOf < 0) {
      Put32(out, e.BreakLocalSignature ? 0x04034B51 : 0x04034B50);
      Put16(out, e.VersionNeeded);
      Put16(out, flags);
      Put16(out, e.Method);
      Put16(out, e.Time);
      Put16(out, e.Date);
      Put32(out, e.DataDescriptor ? 0 : crc);
      Put32(out, e.DataDescriptor ? 0 : static_cast<uint32_t>(payload.size()));
      Put32(out, e.DataDescriptor ? 0 : static_cast<uint32_t>(e.Data.size()));
      Put16(out, static_cast<uint32_t>(localName.size()));
      Put16(out, static_cast<uint32_t>(e.LocalExtra.size()));
      out += localName;
      out += e.LocalExtra;
      out += payload;
      if (e.DataDescriptor) {
        Put32(out, 0x08074B50);
        Put32(out, crc);
        Put32(out, static_cast<uint32_t>(payload.size()));
        Put32(out, static_cast<uint32_t>(e.Data.size()));
      }
    }

    Put32(central, 0x02014B50);
    Put16(central, 20);
    Put16(central, e.VersionNeeded);
    Put16(central, flags);
    Put16(central, e.Method);
    Put16(central, e.Time);
    Put16(central, e.Date);
    Put32(central, crc);
    Put32(central, e.Sizes32AsMax ? 0xFFFFFFFFu : static_cast<uint32_t>(payload.size()));
    Put32(central, e.Sizes32AsMax      ? 0xFFFFFFFFu
                   : e.HasDeclaredSize ? e.DeclaredSize
                                       : static_cast<uint32_t>(e.Data.size()));
    Put16(central, static_cast<uint32_t>(e.Name.size()));
    Put16(central, static_cast<uint32_t>(e.CentralExtra.size()));
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put32(central, 0);
    Put32(central, offset);
    central += e.Name;
    central += e.CentralExtra;
  }
  const uint32_t directoryOffset = static_cast<uint32_t>(out.size());
  out += central;
  Put32(out, 0x06054B50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint32_t>(entries.size()));
  Put16(out, static_cast<uint32_t>(entries.size()));
  Put32(out, static_cast<uint32_t>(central.size()));
  Put32(out, directoryOffset);
  Put16(out, commentLengthField >= 0 ? static_cast<uint32_t>(commentLengthField)
                                     : static_cast<uint32_t>(comment.size()));
  out += comment;
  return out;
}

}  // namespace ziptest
