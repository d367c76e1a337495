// The compound document reader on containers written byte by byte.
#include <gtest/gtest.h>

#include <algorithm>

#include "BiffBuilder.h"
#include "Ole2File.h"
#include "TestSupport.h"

using namespace bifftest;
using tabulix::TMemoryStream;
using tabulix::TOle2File;

namespace {

Bytes Counting(size_t size) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<unsigned char>(i * 7 + i / 256);
  return b;
}

Bytes ReadAll(TOle2File& ole) {
  Bytes out(static_cast<size_t>(ole.StreamSize()));
  ole.Read(out.data(), out.size());
  return out;
}

}  // namespace

TEST(Ole2File, SourceThatIsNotAContainerIsReportedAndThePositionKept) {
  for (const Bytes& source : {Bytes(75, 0), Bytes(600, 0x41)}) {
    TMemoryStream stream{std::span<const unsigned char>(source)};
    stream.Seek(0);
    TOle2File ole(stream, true);
    EXPECT_TRUE(ole.NotCompoundDocument());
    EXPECT_EQ(stream.Position(), 0);
    TMemoryStream again{std::span<const unsigned char>(source)};
    std::string message;
    EXPECT_EQ(ErrorCodeOf([&] { TOle2File strict(again, false); }, &message), -1);
    EXPECT_EQ(message, "The file format is not xls 2 or up.");
  }
}

TEST(Ole2File, ReadsStreamsFromMainAndMiniChainsAtAnyStartPosition) {
  const Bytes big = Counting(5000), small = Counting(300), exact = Counting(4096), below = Counting(4095);
  const Layout layout =
      BuildCompound({{"Workbook", big}, {"Small", small}, {"Exact", exact}, {"Below", below}}, 4096);
  Bytes shifted(37, 0xEE);  // the container need not start at offset 0
  shifted.insert(shifted.end(), layout.File.begin(), layout.File.end());
  TMemoryStream stream{std::span<const unsigned char>(shifted)};
  stream.Seek(37);
  TOle2File ole(stream, false);
  ASSERT_FALSE(ole.NotCompoundDocument());
  EXPECT_TRUE(ole.SelectStream("WORKBOOK", false));  // names are compared without regard to case
  EXPECT_EQ(ReadAll(ole), big);
  EXPECT_TRUE(ole.SelectStream("small", false));
  EXPECT_EQ(ReadAll(ole), small);
  EXPECT_TRUE(ole.SelectStream("Exact", false));  // as large as the cutoff: main chain
  EXPECT_EQ(ReadAll(ole), exact);
  EXPECT_TRUE(ole.SelectStream("Below", false));  // one byte smaller: mini stream
  EXPECT_EQ(ReadAll(ole), below);
  EXPECT_FALSE(ole.SelectStream("Book", true));
  EXPECT_EQ(ErrorCodeOf([&] { ole.SelectStream("Book", false); }), 7);
}

TEST(Ole2File, StreamsWhoseSectorsLieOutOfOrderReadTheSameForwardAndAfterSeeks) {
  // 301 sectors stored as a run of 100 in order, 100 in reverse order (each a run of its own) and a run of
  // 101, each run more than a read block or less than one.
  constexpr uint32_t kSectors = 301;
  const Bytes content = Counting(512 * (kSectors - 1) + 77);
  Layout layout = BuildCompound({{"Workbook", content}});
  const uint32_t first = layout.FirstSector[0];
  std::vector<uint32_t> place(kSectors);  // stream sector -> sector of the file, relative to first
  for (uint32_t k = 0; k < kSectors; ++k) place[k] = k >= 100 && k < 200 ? 299 - k : k;
  Bytes& file = layout.File;
  const Bytes original = file;
  for (uint32_t k = 0; k < kSectors; ++k) {
    std::copy_n(original.begin() + static_cast<std::ptrdiff_t>(layout.SectorOffset(first + k)), 512,
                file.begin() + static_cast<std::ptrdiff_t>(layout.SectorOffset(first + place[k])));
    Set32(file, layout.FatEntryOffset(first + place[k]),
          k + 1 < kSectors ? first + place[k + 1] : 0xFFFFFFFEu);
  }
  TMemoryStream stream{std::span<const unsigned char>(file)};
  TOle2File ole(stream, false);
  ASSERT_TRUE(ole.SelectStream("Workbook", false));
  EXPECT_EQ(ReadAll(ole), content);
  // Backwards and forwards, across run boundaries, by copy and by borrowing.
  for (const size_t at : {size_t{150 * 512 - 3}, size_t{10}, size_t{99 * 512 + 500}, size_t{250 * 512},
                          size_t{199 * 512 + 511}, content.size() - 40}) {
    ole.Seek(static_cast<int64_t>(at));
    Bytes got(40);
    ole.Read(got.data(), got.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), content.begin() + static_cast<std::ptrdiff_t>(at))) << at;
    ole.Seek(static_cast<int64_t>(at));
    if (const unsigned char* borrowed = ole.Borrow(8)) {
      EXPECT_TRUE(std::equal(borrowed, borrowed + 8, content.begin() + static_cast<std::ptrdiff_t>(at)))
          << at;
      EXPECT_EQ(ole.Position(), static_cast<int64_t>(at + 8));
    } else {
      EXPECT_EQ(ole.Position(), static_cast<int64_t>(at));  // bytes that are not in one block stay unread
    }
  }
  ole.Seek(static_cast<int64_t>(content.size()) - 4);
  EXPECT_EQ(ole.Borrow(5), nullptr);  // never past the stream's end
}

TEST(Ole2File, ReadingPastTheEndFailsWithTheMissingByteCount) {
  const Layout layout = BuildCompound({{"Workbook", Counting(1000)}});
  TMemoryStream stream{std::span<const unsigned char>(layout.File)};
  TOle2File ole(stream, false);
  ole.SelectStream("Workbook", false);
  unsigned char b[8];
  ole.Seek(999);
  ole.Read(b, 1);  // the last byte
  std::string message;
  EXPECT_EQ(ErrorCodeOf([&] { ole.Read(b, 1); }, &message), 13);
  EXPECT_EQ(message, "End of stream reached with 1 bytes left to read");
  ole.Seek(10);
  EXPECT_EQ(ErrorCodeOf([&] { ole.SkipTo(5); }), 4);
  EXPECT_EQ(ErrorCodeOf([&] { ole.Seek(1001); }), 12);
}

TEST(Ole2File, DamagedChainsFailInsteadOfLoopingOrReadingElsewhere) {
  const Bytes content = Counting(3000);  // 6 sectors: 0..5
  struct Case {
    const char* what;
    uint32_t sector;
    uint32_t next;
    int code;
  } cases[] = {
      {"sector points to itself", 2, 2, 4},         {"loop back to the start", 3, 0, 4},
      {"two sectors share a next sector", 4, 2, 4}, {"chain leaves the table", 1, 5000, 4},
      {"chain ends early", 3, 0xFFFFFFFEu, 4},
  };
  for (const Case& c : cases) {
    Layout layout = BuildCompound({{"Workbook", content}});
    Set32(layout.File, layout.FatEntryOffset(c.sector), c.next);
    TMemoryStream stream{std::span<const unsigned char>(layout.File)};
    const int code = ErrorCodeOf([&] {
      TOle2File ole(stream, false);
      ole.SelectStream("Workbook", false);
      ReadAll(ole);
    });
    EXPECT_TRUE(code == c.code || code == -1) << c.what << ": " << code;
  }
}

TEST(Ole2File, LyingSizesAndCountsAreBoundedByTheBytesThere) {
  Layout layout = BuildCompound({{"Workbook", Counting(2000)}});
  Set32(layout.File, layout.DirEntryOffset(1) + 120, 0xFFFFFF00u);  // stream size near 4 GB
  Set32(layout.File, 44, 0x7FFFFFFFu);                              // FAT sector count
  Set32(layout.File, 68, 3);                                        // a DIFAT chain ...
  Set32(layout.File, 72, 0x7FFFFFFFu);                              // ... that claims 2^31 sectors
  TMemoryStream stream{std::span<const unsigned char>(layout.File)};
  const int code = ErrorCodeOf([&] {
    TOle2File ole(stream, false);
    ole.SelectStream("Workbook", false);
    Bytes some(100000);
    ole.Read(some.data(), some.size());
  });
  EXPECT_TRUE(code == 4 || code == 13 || code == -1) << code;
}

TEST(Ole2File, EntryWithNameLengthAbove64HasNoName) {
  Layout layout = BuildCompound({{"Workbook", Counting(100)}});
  layout.File[layout.DirEntryOffset(1) + 64] = 66;
  TMemoryStream stream{std::span<const unsigned char>(layout.File)};
  TOle2File ole(stream, false);
  EXPECT_FALSE(ole.SelectStream("Workbook", true));
}

TEST(Ole2File, UnusualSectorSizesAreRefused) {
  Layout layout = BuildCompound({{"Workbook", Counting(100)}});
  layout.File[30] = 31;  // a sector of 2 GB
  TMemoryStream stream{std::span<const unsigned char>(layout.File)};
  EXPECT_EQ(ErrorCodeOf([&] { TOle2File ole(stream, true); }), 4);
}
