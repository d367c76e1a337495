// Real workbooks damaged on purpose: every damage fails with an error or loads, never crashes, hangs or reads
// out of bounds (this suite runs under AddressSanitizer and UndefinedBehaviorSanitizer).
#include <gtest/gtest.h>

#include <random>

#include "Ole2File.h"
#include "TestSupport.h"

using namespace bifftest;

namespace {

const char* const kFixtures[] = {"xlwt_values.xls", "libreoffice_objects.xls", "gnumeric_objects.xls",
                                 "sheetjs_values.xls"};

// Opens the bytes; true when they loaded, false when a reader failure was raised.
bool Loads(const Bytes& bytes) {
  try {
    auto file = OpenBytes(bytes);
    for (int sheet = 1; sheet <= file->SheetCount(); ++sheet) {
      file->SetActiveSheet(sheet);
      for (int row = 1; row <= file->RowCount(); ++row)
        for (int i = 1; i <= file->CellCountInRow(row); ++i) {
          int xf;
          file->GetCellValueIndexed(row, i, xf);
        }
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The workbook stream of a fixture.
Bytes WorkbookStreamOf(const Bytes& file) {
  tabulix::TMemoryStream stream{std::span<const unsigned char>(file)};
  tabulix::TOle2File ole(stream, false);
  if (!ole.SelectStream("Workbook", true)) ole.SelectStream("Book", false);
  Bytes out(static_cast<size_t>(ole.StreamSize()));
  ole.Read(out.data(), out.size());
  return out;
}

}  // namespace

TEST(DamagedFiles, FixturesLoadUndamaged) {
  for (const char* name : kFixtures) EXPECT_TRUE(Loads(ReadFixture(name))) << name;
}

TEST(DamagedFiles, TruncatedFilesFailCleanly) {
  for (const char* name : kFixtures) {
    const Bytes full = ReadFixture(name);
    ASSERT_FALSE(full.empty()) << name;
    for (size_t size = 0; size < full.size(); size += full.size() / 97 + 1) {
      const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
      Loads(cut);  // must not crash; short sectors read as zeros and may still load
    }
  }
}

TEST(DamagedFiles, TruncatedWorkbookStreamsFailWithTheStreamEnd) {
  const Bytes stream = WorkbookStreamOf(ReadFixture("libreoffice_objects.xls"));
  int failed = 0;
  for (size_t size = 0; size < stream.size(); size += 37) {
    const Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(size));
    const int code = ErrorCodeOf([&] { OpenWorkbookStream(cut); });
    if (code == -2) continue;  // cut inside the last sheet: the made-up EOF ends it
    ++failed;
    EXPECT_TRUE(code == 4 || code == 13 || code == 14 || code == 65) << size << ": " << code;
  }
  EXPECT_GT(failed, 0);
}

TEST(DamagedFiles, RandomByteDamageNeverCrashes) {
  std::mt19937 random(20261215);
  for (const char* name : kFixtures) {
    const Bytes full = ReadFixture(name);
    const Bytes stream = WorkbookStreamOf(full);
    for (int round = 0; round < 150; ++round) {
      Bytes container = full;  // damage anywhere in the file: header, tables, directory, records
      for (int k = 0; k < 4; ++k)
        container[random() % container.size()] = static_cast<unsigned char>(random());
      Loads(container);
      Bytes records = stream;  // damage inside the records only
      for (int k = 0; k < 3; ++k) records[random() % records.size()] = static_cast<unsigned char>(random());
      Loads(BuildCompound({{"Workbook", records}}).File);
    }
  }
}

TEST(DamagedFiles, LoopingAllocationTableFailsWithError4) {
  const Bytes stream = WorkbookStreamOf(ReadFixture("xlwt_values.xls"));
  Layout layout = BuildCompound({{"Workbook", stream}});
  const uint32_t first = layout.FirstSector[0];
  Set32(layout.File, layout.FatEntryOffset(first + 20), first + 3);  // sector 20 of the chain leads back to 3
  EXPECT_EQ(ErrorCodeOf([&] { OpenBytes(layout.File); }), 4);
}

TEST(DamagedFiles, LyingSharedStringCountLoadsThePresentStrings) {
  Bytes stream = WorkbookStreamOf(ReadFixture("xlwt_values.xls"));
  // Find the SST record and claim four billion unique strings.
  size_t at = 0;
  while (at + 4 <= stream.size() && (stream[at] | (stream[at + 1] << 8)) != 0x00FC)
    at += 4 + (stream[at + 2] | (stream[at + 3] << 8));
  ASSERT_LT(at + 12, stream.size());
  Set32(stream, at + 8, 0xFFFFFFF0u);
  EXPECT_TRUE(Loads(BuildCompound({{"Workbook", stream}}).File));
}

TEST(DamagedFiles, BadSharedStringIndexFailsWithError4) {
  Bytes stream = WorkbookStreamOf(ReadFixture("xlwt_values.xls"));
  size_t at = 0;
  size_t changed = 0;
  while (at + 4 <= stream.size()) {
    const unsigned id = stream[at] | (stream[at + 1] << 8), length = stream[at + 2] | (stream[at + 3] << 8);
    if (id == 0x00FD && length == 10 && changed++ == 5) Set32(stream, at + 4 + 6, 100000);
    at += 4 + length;
  }
  std::string message;
  EXPECT_EQ(ErrorCodeOf([&] { OpenWorkbookStream(stream); }, &message), 4);
  EXPECT_EQ(message, "Error reading Excel records. File invalid");
}

TEST(DamagedFiles, RecordCutShortByItsLengthFails) {
  Bytes stream = WorkbookStreamOf(ReadFixture("xlwt_values.xls"));
  size_t at = 0;
  while (at + 4 <= stream.size()) {  // the first NUMBER record claims 6 bytes instead of 14
    const unsigned id = stream[at] | (stream[at + 1] << 8), length = stream[at + 2] | (stream[at + 3] << 8);
    if (id == 0x0203) {
      stream[at + 2] = 6;
      break;
    }
    at += 4 + length;
  }
  EXPECT_EQ(ErrorCodeOf([&] { OpenWorkbookStream(stream); }), 4);
}
