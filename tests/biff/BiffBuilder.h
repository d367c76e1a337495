// Test helpers that write compound documents and BIFF8 record streams byte by byte, for exact layouts and
// for damaging them on purpose.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace bifftest {

using Bytes = std::vector<unsigned char>;

inline void Put16(Bytes& b, unsigned v) {
  b.push_back(static_cast<unsigned char>(v & 0xFF));
  b.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}
inline void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
inline void PutDouble(Bytes& b, double v) {
  unsigned char raw[8];
  std::memcpy(raw, &v, 8);
  b.insert(b.end(), raw, raw + 8);
}
inline void Set32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}

// One record: identifier, length and data.
inline Bytes Record(unsigned id, const Bytes& data) {
  Bytes r;
  Put16(r, id);
  Put16(r, static_cast<unsigned>(data.size()));
  r.insert(r.end(), data.begin(), data.end());
  return r;
}
inline Bytes Data(std::initializer_list<unsigned> bytes) {
  Bytes b;
  for (unsigned v : bytes) b.push_back(static_cast<unsigned char>(v));
  return b;
}
inline Bytes Bof(unsigned type, unsigned version = 0x0600) {
  Bytes d;
  Put16(d, version);
  Put16(d, type);
  Put32(d, 0);
  Put32(d, 0);
  Put32(d, 0);
  return Record(0x0809, d);
}
inline Bytes Eof() {
  return Record(0x000A, {});
}
// BoundSheet8 with an 8-bit name.
inline Bytes BoundSheet(const std::string& name, unsigned type = 0) {
  Bytes d;
  Put32(d, 0);
  d.push_back(0);
  d.push_back(static_cast<unsigned char>(type));
  d.push_back(static_cast<unsigned char>(name.size()));
  d.push_back(0);
  d.insert(d.end(), name.begin(), name.end());
  return Record(0x0085, d);
}
inline Bytes Window1(unsigned activeSheet) {
  Bytes d(10, 0);
  Put16(d, activeSheet);
  Put16(d, 0);
  Put16(d, 1);
  return Record(0x003D, d);
}
// XF record: style flag and parent index.
inline Bytes XF(bool style, unsigned parent = 0, unsigned format = 0) {
  Bytes d;
  Put16(d, 0);
  Put16(d, format);
  Put16(d, (style ? 0x0004u : 0u) | (parent << 4));
  d.resize(20, 0);
  return Record(0x00E0, d);
}
inline Bytes Cell(unsigned id, unsigned row, unsigned column, unsigned xf, const Bytes& rest) {
  Bytes d;
  Put16(d, row);
  Put16(d, column);
  Put16(d, xf);
  d.insert(d.end(), rest.begin(), rest.end());
  return Record(id, d);
}
inline Bytes Number(unsigned row, unsigned column, double v, unsigned xf = 0) {
  Bytes rest;
  PutDouble(rest, v);
  return Cell(0x0203, row, column, xf, rest);
}
inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct Stream {
  std::string Name;
  Bytes Content;
};

// Where the builder put things, for tests that damage a container on purpose.
struct Layout {
  Bytes File;
  std::vector<uint32_t> FirstSector;  // per stream, in the main chain (or the mini chain for mini streams)
  uint32_t FirstFatSector = 0;
  uint32_t FirstDirSector = 0;
  size_t FatEntryOffset(uint32_t sector) const { return 512 * (FirstFatSector + 1) + 4 * sector; }
  size_t SectorOffset(uint32_t sector) const { return 512 * (size_t{sector} + 1); }
  size_t DirEntryOffset(size_t entry) const { return SectorOffset(FirstDirSector) + 128 * entry; }
};

// A compound document with 512-byte sectors. Streams smaller than miniCutoff go to the mini stream (64-byte
// mini sectors); with cutoff 0 every stream is in the main chain.
inline Layout BuildCompound(const std::vector<Stream>& streams, uint32_t miniCutoff = 0) {
  constexpr uint32_t kEnd = 0xFFFFFFFEu, kFree = 0xFFFFFFFFu, kFatMark = 0xFFFFFFFDu;
  std::vector<Bytes> sectors;
  std::vector<uint32_t> fat;
  auto addChain = [&](const Bytes& content) -> uint32_t {
    if (content.empty()) return kEnd;
    const uint32_t first = static_cast<uint32_t>(sectors.size());
    for (size_t at = 0; at < content.size(); at += 512) {
      Bytes s(content.begin() + at, content.begin() + std::min(content.size(), at + 512));
      s.resize(512, 0);
      sectors.push_back(s);
      fat.push_back(static_cast<uint32_t>(sectors.size()));
    }
    fat.back() = kEnd;
    return first;
  };
  Layout layout;
  Bytes miniStream;
  std::vector<uint32_t> miniFat;
  for (const Stream& s : streams) {
    if (s.Content.size() < miniCutoff) {
      const uint32_t first = static_cast<uint32_t>(miniFat.size());
      for (size_t at = 0; at < s.Content.size(); at += 64) {
        Bytes unit(s.Content.begin() + at, s.Content.begin() + std::min(s.Content.size(), at + 64));
        unit.resize(64, 0);
        miniStream.insert(miniStream.end(), unit.begin(), unit.end());
        miniFat.push_back(static_cast<uint32_t>(miniFat.size() + 1));
      }
      if (!s.Content.empty()) miniFat.back() = kEnd;
      layout.FirstSector.push_back(s.Content.empty() ? kEnd : first);
    } else {
      layout.FirstSector.push_back(addChain(s.Content));
    }
  }
  const uint32_t rootStart = addChain(miniStream);
  Bytes miniFatBytes;
  for (uint32_t v : miniFat) Put32(miniFatBytes, v);
  const uint32_t miniFatStart = addChain(miniFatBytes);
  const uint32_t miniFatSectors = static_cast<uint32_t>((miniFatBytes.size() + 511) / 512);

  auto dirEntry = [](const std::string& name, unsigned type, uint32_t start, uint32_t size, uint32_t child,
                     uint32_t right) {
    Bytes e(128, 0);
    for (size_t i = 0; i < name.size() && i < 31; ++i) e[2 * i] = static_cast<unsigned char>(name[i]);
    e[64] = static_cast<unsigned char>(2 * (name.size() + 1));
    e[66] = static_cast<unsigned char>(type);
    Set32(e, 68, 0xFFFFFFFFu);
    Set32(e, 72, right);
    Set32(e, 76, child);
    Set32(e, 116, start);
    Set32(e, 120, size);
    return e;
  };
  Bytes dir = dirEntry("Root Entry", 5, rootStart, static_cast<uint32_t>(miniStream.size()),
                       streams.empty() ? 0xFFFFFFFFu : 1, 0xFFFFFFFFu);
  for (size_t i = 0; i < streams.size(); ++i) {
    Bytes e =
        dirEntry(streams[i].Name, 2, layout.FirstSector[i], static_cast<uint32_t>(streams[i].Content.size()),
                 0xFFFFFFFFu, i + 1 < streams.size() ? static_cast<uint32_t>(i + 2) : 0xFFFFFFFFu);
    dir.insert(dir.end(), e.begin(), e.end());
  }
  layout.FirstDirSector = addChain(dir);

  uint32_t fatSectors = 1;
  while ((sectors.size() + fatSectors) > fatSectors * 128u) ++fatSectors;
  layout.FirstFatSector = static_cast<uint32_t>(sectors.size());
  for (uint32_t i = 0; i < fatSectors; ++i) {
    sectors.push_back(Bytes(512, 0));
    fat.push_back(kFatMark);
  }
  fat.resize(fatSectors * 128u, kFree);
  for (uint32_t i = 0; i < fatSectors; ++i)
    for (uint32_t k = 0; k < 128; ++k) Set32(sectors[layout.FirstFatSector + i], 4 * k, fat[i * 128 + k]);

  Bytes header = Data({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1});
  header.resize(24, 0);
  Put16(header, 0x3E);
  Put16(header, 3);
  Put16(header, 0xFFFE);
  Put16(header, 9);
  Put16(header, 6);
  header.resize(44, 0);
  Put32(header, fatSectors);
  Put32(header, layout.FirstDirSector);
  Put32(header, 0);
  Put32(header, miniCutoff);
  Put32(header, miniFat.empty() ? kEnd : miniFatStart);
  Put32(header, miniFat.empty() ? 0 : miniFatSectors);
  Put32(header, kEnd);
  Put32(header, 0);
  for (uint32_t i = 0; i < 109; ++i) Put32(header, i < fatSectors ? layout.FirstFatSector + i : kFree);
  layout.File = header;
  for (const Bytes& s : sectors) layout.File.insert(layout.File.end(), s.begin(), s.end());
  return layout;
}

// A workbook stream: globals (BOF, the given records, one BoundSheet per sheet, EOF), then the sheets.
inline Bytes Workbook(const Bytes& globals, const std::vector<std::pair<std::string, Bytes>>& sheets) {
  Bytes out = Bof(0x0005);
  out.insert(out.end(), globals.begin(), globals.end());
  for (const auto& [name, body] : sheets) {
    Bytes b = BoundSheet(name);
    out.insert(out.end(), b.begin(), b.end());
  }
  Bytes e = Eof();
  out.insert(out.end(), e.begin(), e.end());
  for (const auto& [name, body] : sheets) {
    Bytes b = Bof(0x0010);
    out.insert(out.end(), b.begin(), b.end());
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

}  // namespace bifftest
