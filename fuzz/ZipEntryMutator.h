// The custom mutator of the fuzz targets whose inputs are ZIP packages of XML parts: random bytes rarely
// make an archive, so the mutation works on the entries inside.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Stream.h"
#include "ZipBuilder.h"
#include "ZipReader.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace fuzzsupport {

namespace detail {

constexpr size_t kMaxEntryBytes = 1024 * 1024;

// The entries of an archive with their (inflated) bytes; empty when the bytes are no readable archive.
inline std::vector<ziptest::TEntry> Unpack(const uint8_t* data, size_t size) {
  std::vector<ziptest::TEntry> entries;
  try {
    tabulix::TMemoryStream archive(data, size);
    tabulix::TZippyReader zip(false);
    if (!zip.TryOpenArchive(archive)) return {};
    for (int i = 0; i < zip.Entries().Count(); ++i) {
      const tabulix::TZipFileInfo& info = zip.Entries().Items(i);
      ziptest::TEntry entry;
      entry.Name = info.EntryName;
      entry.Method = 0;
      std::unique_ptr<tabulix::TStream> stream = zip.OpenEntry(info);
      char buffer[16 * 1024];
      while (entry.Data.size() < kMaxEntryBytes) {
        const size_t got = stream->Read(buffer, sizeof buffer);
        if (got == 0) break;
        entry.Data.append(buffer, got);
      }
      entries.push_back(std::move(entry));
    }
  } catch (const std::exception&) {
    return {};
  }
  return entries;
}

}  // namespace detail

// Unpacks the archive, mutates one entry (mostly one that wanted(name) picks) with libFuzzer's own mutator
// and packs the entries again, stored, so that the next round can mutate them further. Inputs that are no
// archive are mutated as plain bytes.
template <typename Wanted>
size_t MutateZipEntries(uint8_t* data, size_t size, size_t maxSize, unsigned int seed, const Wanted& wanted) {
  std::vector<ziptest::TEntry> entries = detail::Unpack(data, size);
  if (entries.empty()) return LLVMFuzzerMutate(data, size, maxSize);
  std::vector<size_t> xmlEntries;
  for (size_t i = 0; i < entries.size(); ++i)
    if (wanted(entries[i].Name)) xmlEntries.push_back(i);
  const size_t pick = !xmlEntries.empty() && seed % 8 != 0 ? xmlEntries[seed / 8 % xmlEntries.size()]
                                                           : seed / 8 % entries.size();
  std::string& body = entries[pick].Data;
  // Room for the entry to grow within maxSize once packed again (headers cost about 100 bytes an entry).
  size_t overhead = 22;
  for (const ziptest::TEntry& entry : entries) overhead += 76 + 2 * entry.Name.size() + entry.Data.size();
  overhead -= body.size();
  if (overhead >= maxSize) return LLVMFuzzerMutate(data, size, maxSize);
  const size_t room = maxSize - overhead;
  const size_t original = body.size();
  body.resize(std::max(room, original));
  const size_t mutated =
      LLVMFuzzerMutate(reinterpret_cast<uint8_t*>(body.data()), std::min(original, room), room);
  body.resize(mutated);
  const std::string packed = ziptest::BuildZip(entries);
  if (packed.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
  std::memcpy(data, packed.data(), packed.size());
  return packed.size();
}

}  // namespace fuzzsupport
