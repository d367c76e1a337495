#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "Stream.h"
#include "ZipBuilder.h"
#include "ZipReader.h"

using namespace tabulix;
using ziptest::BuildZip;
using ziptest::TEntry;

namespace {

std::string Fixture(const std::string& name) {
  return std::string(FIXTURE_DIR) + "/" + name;
}

std::string ReadAll(TStream& s, size_t chunk = 4096) {
  std::string out;
  std::string buf(chunk, '\0');
  for (;;) {
    const size_t got = s.Read(buf.data(), buf.size());
    if (got == 0) return out;
    out.append(buf.data(), got);
  }
}

std::string Entry(TZippyReader& zip, std::string_view name) {
  auto stream = zip.OpenEntry(name);
  return ReadAll(*stream);
}

// Expects the call to throw an exception of type E whose message is exactly text.
template <typename E = std::runtime_error, typename F>
void ExpectError(F&& f, const std::string& text) {
  try {
    f();
    ADD_FAILURE() << "expected \"" << text << "\"";
  } catch (const E& e) {
    EXPECT_EQ(text, e.what());
  }
}

struct TOpenedZip {
  explicit TOpenedZip(std::string bytes) : stream(std::move(bytes)), zip(true) {}
  TMemoryStream stream;
  TZippyReader zip;
};

}  // namespace

TEST(ZipReader, ReadsArchivesOfRealWriters) {
  // xlsxwriter, openpyxl, LibreOffice and SheetJS packages all list their parts and inflate them.
  for (const char* name : {"xlsxwriter.xlsx", "openpyxl.xlsx", "libreoffice.xlsx", "sheetjs.xlsx"}) {
    SCOPED_TRACE(name);
    TFileStream file(Fixture(name));
    TZippyReader zip(true);
    zip.OpenArchive(file);
    ASSERT_TRUE(zip.Contains("[Content_Types].xml"));
    ASSERT_TRUE(zip.Contains("xl/workbook.xml"));
    for (int i = 0; i < zip.Entries().Count(); ++i) {
      const TZipFileInfo& info = zip.Entries().Items(i);
      auto stream = zip.OpenEntry(info.EntryName);
      EXPECT_EQ(info.UncompressedSize, stream->Size());
      EXPECT_EQ(static_cast<size_t>(info.UncompressedSize), ReadAll(*stream, 7).size());
    }
    EXPECT_NE(std::string::npos, Entry(zip, "[Content_Types].xml").find("<Types "));
  }
}

TEST(ZipReader, Zip64ArchivesOfPythonZipfile) {
  // zip64.zip has ZIP64 extra fields and end records; zip64_end.zip also marks the end record's count and
  // offset as 0xFFFF / 0xFFFFFFFF so they must come from the ZIP64 end record.
  for (const char* name : {"zip64.zip", "zip64_end.zip"}) {
    SCOPED_TRACE(name);
    TFileStream file(Fixture(name));
    TZippyReader zip(false);
    zip.OpenArchive(file);
    ASSERT_EQ(3, zip.Entries().Count());
    EXPECT_EQ("a.txt", zip.Entries().Items(0).EntryName);
    std::string expected;
    for (int i = 0; i < 10; ++i) expected += "first entry\n";
    EXPECT_EQ(expected, Entry(zip, "a.txt"));
    EXPECT_EQ("second", Entry(zip, "dir/b.txt"));
    const std::string stored = Entry(zip, "stored.bin");
    ASSERT_EQ(256u, stored.size());
    EXPECT_EQ('\xFF', stored[255]);
    // 2020-02-29 13:45:58: 43890 days after 1899-12-30.
    EXPECT_DOUBLE_EQ(43890 + (13 * 3600 + 45 * 60 + 58) / 86400.0,
                     zip.Entries().FindEntry("stored.bin").Modified);
  }
}

TEST(ZipReader, Zip64LocatorWithWrongSignatureIsInvalid) {
  std::ifstream in(Fixture("zip64_end.zip"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t locator = bytes.size() - 22 - 20;
  ASSERT_EQ(0, std::memcmp(bytes.data() + locator, "PK\x06\x07", 4));
  bytes[locator + 3] = 0x08;
  TOpenedZip z(bytes);
  ExpectError([&] { z.zip.OpenArchive(z.stream); }, "Invalid zip file.");
}

TEST(ZipReader, EndRecordSearch) {
  TFileStream longest(Fixture("comment_max.zip"));
  TZippyReader zip(true);
  zip.OpenArchive(longest);
  EXPECT_EQ("x", Entry(zip, "x.txt"));

  const std::vector<TEntry> one = {{"a.txt", "alpha"}};
  struct TCase {
    const char* what;
    std::string bytes;
    bool valid;
  } cases[] = {
      {"no comment", BuildZip(one), true},
      {"comment", BuildZip(one, "hello"), true},
      {"comment length does not match the bytes after the record", BuildZip(one, "hello", 4), false},
      {"comment longer than 65,535 bytes cannot be reached", BuildZip(one, std::string(65536, 'c'), 0),
       false},
      {"end record signature inside a comment that runs to the end",
       BuildZip(one, std::string("PK\x05\x06", 4) + std::string(18, '\0')), true},
      {"shorter than an end record", std::string("PK\x05\x06", 4) + std::string(17, '\0'), false},
      {"empty file", std::string(), false},
      {"no entries", BuildZip({}), true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TOpenedZip z(c.bytes);
    EXPECT_EQ(c.valid, z.zip.TryOpenArchive(z.stream));
  }
  TOpenedZip empty(BuildZip({}));
  empty.zip.OpenArchive(empty.stream);
  EXPECT_EQ(0, empty.zip.Entries().Count());
}

TEST(ZipReader, EndRecordFoundBehindCommentsOfEveryLengthAcrossBlocks) {
  // Comments of lengths around the 1,003-byte block advance exercise every candidate position.
  for (size_t length : {0u, 1u, 1001u, 1002u, 1003u, 1004u, 2006u, 2007u, 65535u}) {
    SCOPED_TRACE(length);
    TOpenedZip z(BuildZip({{"a.txt", "alpha"}}, std::string(length, 'z')));
    ASSERT_TRUE(z.zip.TryOpenArchive(z.stream));
    EXPECT_EQ("alpha", Entry(z.zip, "a.txt"));
  }
}

TEST(ZipReader, NamesAndLookup) {
  TEntry utf8{"数据.xml", "u"};
  utf8.Flags = 0x0800;
  TEntry cp437{"\xC3\xA9.txt", "c"};  // the UTF-8 bytes of "é" without the flag
  TOpenedZip z(BuildZip({{"xl/workbook.xml", "lower"},
                         {"XL/Workbook.xml", "upper"},
                         {"dir\\file.txt", "backslash"},
                         {"", "nameless", 0},
                         utf8,
                         cp437}));
  z.zip.OpenArchive(z.stream);
  const TZipFileList& list = z.zip.Entries();
  ASSERT_EQ(6, list.Count());
  EXPECT_EQ("xl/workbook.xml", list.Items(0).EntryName);
  EXPECT_EQ("XL/Workbook.xml", list.Items(1).EntryName);
  EXPECT_EQ("upper", Entry(z.zip, "xl/workbook.xml"));  // the last record of a name wins
  EXPECT_EQ("upper", Entry(z.zip, "Xl/WORKBOOK.xml"));
  EXPECT_EQ("upper", Entry(z.zip, "xl\\workbook.xml"));
  EXPECT_FALSE(z.zip.Contains("xl\\workbook.xml"));
  EXPECT_EQ("dir/file.txt", list.Items(2).EntryName);
  EXPECT_EQ("backslash", Entry(z.zip, "dir/file.txt"));
  EXPECT_EQ("", list.Items(3).EntryName);
  EXPECT_EQ("nameless", Entry(z.zip, ""));
  EXPECT_EQ("数据.xml", list.Items(4).EntryName);
  EXPECT_EQ("\u251C\u2310.txt",
            list.Items(5).EntryName);  // code page 437: 0xC3 box corner, 0xA9 reversed not
  ExpectError([&] { z.zip.OpenEntry("missing.xml"); }, "The zip file has no entry \"missing.xml\".");
  ExpectError<std::out_of_range>([&] { list.Items(6); }, "Index out of bounds");

  TZippyReader exact(false);
  TMemoryStream again(BuildZip({{"A.txt", "a"}}));
  exact.OpenArchive(again);
  EXPECT_TRUE(exact.Contains("A.txt"));
  EXPECT_FALSE(exact.Contains("a.txt"));
}

TEST(ZipReader, Utf8NamesOfPythonZipfile) {
  TFileStream file(Fixture("utf8_names.zip"));
  TZippyReader zip(true);
  zip.OpenArchive(file);
  EXPECT_EQ("<a/>", Entry(zip, "数据/表.xml"));
  EXPECT_EQ("x", Entry(zip, "CAFé.txt"));  // ASCII letters fold, the rest compares exactly
}

TEST(ZipReader, EntryHeadersAndMethods) {
  TEntry method12{"odd.bin", "data", 12};
  TEntry otherLocalName{"a.txt", "payload", 0};
  otherLocalName.LocalName = "a-much-longer-local-name.txt";
  otherLocalName.LocalExtra = std::string(9, 'e');
  TEntry badLocal{"bad.txt", "x", 0};
  badLocal.BreakLocalSignature = true;
  TOpenedZip z(BuildZip({method12, otherLocalName, badLocal}));
  z.zip.OpenArchive(z.stream);
  EXPECT_EQ(3, z.zip.Entries().Count());
  ExpectError([&] { z.zip.OpenEntry("odd.bin"); }, "Compression mode not supported.");
  EXPECT_EQ("payload", Entry(z.zip, "a.txt"));
  ExpectError([&] { z.zip.OpenEntry("bad.txt"); }, "Invalid local header in the zip file.");

  // Version needed 20: the 32-bit values stand, and 4 GiB of data cannot lie before the directory.
  TEntry maxSizes{"max.txt", "m", 0};
  maxSizes.Sizes32AsMax = true;
  TOpenedZip big(BuildZip({maxSizes}));
  ExpectError([&] { big.zip.TryOpenArchive(big.stream); },
              "The zip entry \"max.txt\" overlaps the central directory.");
}

TEST(ZipReader, LocalHeaderBeyondTheArchive) {
  std::string bytes = BuildZip({{"a.txt", "alpha", 0}});
  // Point the central record's local header offset past the end.
  const size_t central = bytes.find("PK\x01\x02");
  bytes[central + 42] = static_cast<char>(0xF0);
  bytes[central + 43] = static_cast<char>(0xFF);
  TOpenedZip z(bytes);
  ExpectError([&] { z.zip.TryOpenArchive(z.stream); },
              "The zip entry \"a.txt\" overlaps the central directory.");
}

TEST(ZipReader, StoredEntryWindow) {
  TOpenedZip z(BuildZip({{"a.txt", "alpha", 0}, {"b.txt", "bravo", 0}}));
  z.zip.OpenArchive(z.stream);
  auto a = z.zip.OpenEntry("a.txt");
  char buf[64];
  EXPECT_EQ(5u, a->Read(buf, sizeof buf));
  EXPECT_EQ("alpha", std::string(buf, 5));
  EXPECT_EQ(0u, a->Read(buf, sizeof buf));
  EXPECT_EQ(5, a->Seek(5, TSeekOrigin::Begin));
  ExpectError([&] { a->Seek(6, TSeekOrigin::Begin); }, "Trying to read after the end of the stream.");
  ExpectError([&] { a->Seek(-1, TSeekOrigin::Begin); }, "Trying to read after the end of the stream.");
  EXPECT_EQ(2, a->Seek(-3, TSeekOrigin::End));
  EXPECT_EQ(3u, a->Read(buf, sizeof buf));
  EXPECT_EQ("pha", std::string(buf, 3));
}

TEST(ZipReader, EntryStreamsShareTheArchive) {
  // Two entries read in turn, as when a related part is read in the middle of another.
  std::string big1, big2;
  for (int i = 0; i < 50000; ++i) {
    big1 += std::to_string(i) + ",";
    big2 += std::to_string(i * 7) + ";";
  }
  TOpenedZip z(BuildZip({{"one.txt", big1}, {"two.txt", big2}, {"three.txt", big1, 0}}));
  z.zip.OpenArchive(z.stream);
  auto s1 = z.zip.OpenEntry("one.txt");
  auto s2 = z.zip.OpenEntry("two.txt");
  auto s3 = z.zip.OpenEntry("three.txt");
  std::string r1, r2, r3;
  char buf[1000];
  for (;;) {
    size_t n1 = s1->Read(buf, 999);
    r1.append(buf, n1);
    size_t n2 = s2->Read(buf, 1000);
    r2.append(buf, n2);
    size_t n3 = s3->Read(buf, 777);
    r3.append(buf, n3);
    if (n1 + n2 + n3 == 0) break;
  }
  EXPECT_EQ(big1, r1);
  EXPECT_EQ(big2, r2);
  EXPECT_EQ(big1, r3);
}

TEST(ZipReader, DeflatedEntrySeeks) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += std::to_string(i) + "\n";
  TOpenedZip z(BuildZip({{"t.txt", text}}));
  z.zip.OpenArchive(z.stream);
  auto s = z.zip.OpenEntry("t.txt");
  EXPECT_EQ(static_cast<int64_t>(text.size()), s->Size());
  char buf[10];
  EXPECT_EQ(5000, s->Seek(5000, TSeekOrigin::Begin));
  ASSERT_EQ(10u, s->Read(buf, 10));
  EXPECT_EQ(text.substr(5000, 10), std::string(buf, 10));
  EXPECT_EQ(100, s->Seek(100, TSeekOrigin::Begin));  // backwards: inflates again from the start
  ASSERT_EQ(10u, s->Read(buf, 10));
  EXPECT_EQ(text.substr(100, 10), std::string(buf, 10));
  ExpectError([&] { s->Seek(1, TSeekOrigin::End); }, "Trying to read after the end of the stream.");
}

TEST(ZipReader, EveryDeflateBlockKindInflatesThroughReadsOfAnySize) {
  // Far back-references (repeats 20 KB apart) cross the reader's reused buffers whatever its read size.
  std::mt19937 random(11);
  std::string chunk;
  while (chunk.size() < 20000) chunk += std::to_string(random() % 1000) + ' ';
  std::string text;
  for (int i = 0; i < 12; ++i) text += chunk + std::to_string(i);
  const struct {
    const char* kind;
    int level, strategy;
  } kinds[] = {{"stored blocks", 0, Z_DEFAULT_STRATEGY},
               {"fixed codes", 6, Z_FIXED},
               {"dynamic codes", 9, Z_DEFAULT_STRATEGY}};
  for (const auto& kind : kinds) {
    TEntry entry{"e.txt", text};
    entry.DeflateLevel = kind.level;
    entry.DeflateStrategy = kind.strategy;
    TOpenedZip z(BuildZip({entry}));
    z.zip.OpenArchive(z.stream);
    for (const size_t readSize : {size_t{1}, size_t{7}, size_t{32768}, size_t{1} << 20}) {
      auto s = z.zip.OpenEntry("e.txt");
      EXPECT_EQ(text, ReadAll(*s, readSize)) << kind.kind << ", reads of " << readSize;
    }
  }
}

TEST(ZipReader, DeflatedEntryNeverInflatesBeyondItsDeclaredSize) {
  // A bomb: a megabyte of zeros that declares 100 bytes.
  TEntry bomb{"bomb.bin", std::string(1 << 20, '\0')};
  bomb.HasDeclaredSize = true;
  bomb.DeclaredSize = 100;
  TOpenedZip z(BuildZip({bomb}));
  z.zip.OpenArchive(z.stream);
  auto s = z.zip.OpenEntry("bomb.bin");
  EXPECT_EQ(100, s->Size());
  std::string got;
  char buf[4096];
  try {
    for (;;) {
      const size_t n = s->Read(buf, sizeof buf);
      if (n == 0) break;
      got.append(buf, n);
    }
    ADD_FAILURE() << "the oversized entry was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("Invalid zip file.", e.what());
  }
  EXPECT_EQ(100u, got.size());
}

TEST(ZipReader, DamagedDeflateData) {
  std::string text(5000, 'q');
  for (size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('a' + i % 26);
  std::string bytes = BuildZip({{"d.txt", text}});
  // Cut the compressed data short by declaring a smaller compressed size in the central record.
  {
    std::string cut = bytes;
    const size_t central = cut.find("PK\x01\x02");
    cut[central + 20] = 10;
    cut[central + 21] = 0;
    TOpenedZip z(cut);
    z.zip.OpenArchive(z.stream);
    auto s = z.zip.OpenEntry("d.txt");
    ExpectError([&] { ReadAll(*s); }, "Invalid zip file.");
  }
  // Garbage in place of deflate data: 0xFF starts a block of the reserved type 3.
  {
    std::string bad = bytes;
    bad[30 + 5] = static_cast<char>(0xFF);
    TOpenedZip z(bad);
    z.zip.OpenArchive(z.stream);
    auto s = z.zip.OpenEntry("d.txt");
    ExpectError([&] { ReadAll(*s); }, "Invalid zip file.");
  }
}

TEST(ZipReader, LargeEntriesInflateAheadOnASecondThread) {
  // Digits of a random walk compress to about half: well over the size that turns read-ahead on.
  std::mt19937 random(7);
  std::string text;
  while (text.size() < 3'000'000) text += std::to_string(random() % 100000) + (random() % 9 ? "," : "\n");
  const std::string small = "a small entry read in between";
  const std::string bytes = BuildZip({{"big.txt", text}, {"small.txt", small}});
  ASSERT_GT(bytes.size(), 1'000'000u);

  {  // read through, with another entry read in the middle; then seeks both ways
    TOpenedZip z(bytes);
    z.zip.OpenArchive(z.stream);
    auto s = z.zip.OpenEntry("big.txt");
    EXPECT_EQ(static_cast<int64_t>(text.size()), s->Size());
    std::string head(1000, '\0');
    ASSERT_EQ(1000u, s->Read(head.data(), head.size()));
    EXPECT_EQ(small, Entry(z.zip, "small.txt"));
    EXPECT_EQ(text, head + ReadAll(*s, 70000));
    char buf[10];
    EXPECT_EQ(2'500'000, s->Seek(2'500'000, TSeekOrigin::Begin));
    ASSERT_EQ(10u, s->Read(buf, 10));
    EXPECT_EQ(text.substr(2'500'000, 10), std::string(buf, 10));
    EXPECT_EQ(5, s->Seek(5, TSeekOrigin::Begin));
    ASSERT_EQ(10u, s->Read(buf, 10));
    EXPECT_EQ(text.substr(5, 10), std::string(buf, 10));
  }
  {  // from a file: the thread reads through a handle of its own; after the file under that name has been
     // replaced, through a copy read from the archive's own handle
    const std::string path = testing::TempDir() + "read_ahead.zip";
    const std::string other = path + ".other";
    std::ofstream(path, std::ios::binary) << bytes;
    std::ofstream(other, std::ios::binary) << "not the archive";
    for (const bool replaced : {false, true}) {
      TFileStream file(path);
      TZippyReader zip(true);
      zip.OpenArchive(file);
      if (replaced) {
        ASSERT_EQ(0, std::rename(other.c_str(), path.c_str()));
      }
      auto s = zip.OpenEntry("big.txt");
      EXPECT_EQ(text, ReadAll(*s, 65536)) << replaced;
      EXPECT_EQ(small, Entry(zip, "small.txt"));
    }
    std::remove(path.c_str());
  }
  {  // dropped half-way: the thread stops with it
    TOpenedZip z(bytes);
    z.zip.OpenArchive(z.stream);
    auto s = z.zip.OpenEntry("big.txt");
    char buf[100];
    ASSERT_EQ(100u, s->Read(buf, sizeof buf));
  }
  {  // damaged deflate data in the middle: the data before it arrives, then the failure
    std::string bad = bytes;
    for (size_t i = 600'000; i < 600'064; ++i) bad[i] = static_cast<char>(0xFF);
    TOpenedZip z(bad);
    z.zip.OpenArchive(z.stream);
    auto s = z.zip.OpenEntry("big.txt");
    ExpectError([&] { ReadAll(*s); }, "Invalid zip file.");
    ExpectError([&] { ReadAll(*s); }, "Invalid zip file.");
  }
  {  // an entry that inflates beyond its declared size
    TEntry bomb{"bomb.txt", text};
    bomb.HasDeclaredSize = true;
    bomb.DeclaredSize = 1'234'567;
    TOpenedZip z(BuildZip({bomb}));
    z.zip.OpenArchive(z.stream);
    auto s = z.zip.OpenEntry("bomb.txt");
    std::string got;
    try {
      char buf[65536];
      for (size_t n; (n = s->Read(buf, sizeof buf)) > 0;) got.append(buf, n);
      ADD_FAILURE() << "the oversized entry was accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ("Invalid zip file.", e.what());
    }
    EXPECT_EQ(text.substr(0, 1'234'567), got);
  }
}

TEST(ZipReader, DamagedCentralDirectory) {
  const std::string good = BuildZip({{"a.txt", "alpha"}, {"b.txt", "bravo"}});
  const size_t end = good.size() - 22;
  const size_t central = good.find("PK\x01\x02");
  struct TCase {
    const char* what;
    size_t at;
    std::string bytes;
  } cases[] = {
      {"count larger than the records", end + 10, std::string("\x03\x00", 2)},
      {"huge count", end + 10, std::string("\xFE\xFF", 2)},
      {"directory offset past the end record", end + 16, std::string("\xFF\xFF\x00\x00", 4)},
      {"wrong record signature", central + 1, "X"},
      {"name running past the end record", central + 28, std::string("\xFF\x7F", 2)},
      {"ZIP64 count marker without locator", end + 10, std::string("\xFF\xFF", 2)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    bytes.replace(c.at, c.bytes.size(), c.bytes);
    TOpenedZip z(bytes);
    EXPECT_FALSE(z.zip.TryOpenArchive(z.stream));
    EXPECT_EQ(0, z.zip.Entries().Count());
    ExpectError([&] { z.zip.OpenArchive(z.stream); }, "Invalid zip file.");
  }
}

TEST(ZipReader, EntriesThatOverlapAreRefused) {
  const std::string big(100000, 'z');
  {  // many directory records pointing at one local entry: refused on opening, before anything inflates
    std::vector<TEntry> entries{{"xl/worksheets/sheet1.xml", big}};
    for (int i = 0; i < 50; ++i) {
      TEntry copy{"copy" + std::to_string(i) + ".xml", big};
      copy.SharesDataOf = 0;
      entries.push_back(copy);
    }
    TOpenedZip z(BuildZip(entries));
    ExpectError([&] { z.zip.TryOpenArchive(z.stream); },
                "The zip entries \"xl/worksheets/sheet1.xml\" and \"copy0.xml\" overlap.");
    EXPECT_EQ(0, z.zip.Entries().Count());
  }
  const std::string good = BuildZip({{"a.txt", big}, {"b.txt", "bravo"}});
  const size_t central = good.find("PK\x01\x02");
  const size_t secondCentral = good.find("PK\x01\x02", central + 4);
  struct TCase {
    const char* what;
    size_t at;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"compressed size reaching into the next entry", central + 20, std::string("\xFF\x7F", 2),
       "The zip entries \"a.txt\" and \"b.txt\" overlap."},
      {"last entry reaching into the directory", secondCentral + 20, std::string("\x40", 1),
       "The zip entry \"b.txt\" overlaps the central directory."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    bytes.replace(c.at, c.bytes.size(), c.bytes);
    TOpenedZip z(bytes);
    ExpectError([&] { z.zip.TryOpenArchive(z.stream); }, c.message);
  }
  {  // long names are quoted in part, so that the message stays one short line
    std::vector<TEntry> entries{{std::string(300, 'a'), big}};
    TEntry copy{std::string(300, 'b'), big};
    copy.SharesDataOf = 0;
    entries.push_back(copy);
    TOpenedZip z(BuildZip(entries));
    ExpectError([&] { z.zip.TryOpenArchive(z.stream); }, "The zip entries \"" + std::string(100, 'a') +
                                                             "...\" and \"" + std::string(100, 'b') +
                                                             "...\" overlap.");
  }
  {  // a local header with a longer extra field than the directory's makes the data reach the next entry
    TEntry a{"a.txt", "alpha", 0};
    std::string bytes = BuildZip({a, {"b.txt", "bravo", 0}});
    bytes[28] = 40;  // the local extra length: 40 bytes that are not there
    TOpenedZip z(bytes);
    z.zip.OpenArchive(z.stream);
    ExpectError([&] { z.zip.OpenEntry("a.txt"); }, "The zip entry \"a.txt\" overlaps the entry after it.");
    EXPECT_EQ("bravo", Entry(z.zip, "b.txt"));
  }
}

TEST(ZipReader, CrcOfEveryEntryReadToItsEnd) {
  std::mt19937 random(3);
  std::string large;
  while (large.size() < 1'500'000) large += std::to_string(random() % 1000) + ",";
  struct TCase {
    const char* what;
    std::string data;
    uint16_t method;
    bool dataDescriptor;
  } cases[] = {
      {"stored", "stored bytes", 0, false},
      {"deflated", std::string(5000, 'd'), 8, false},
      {"deflated with a data descriptor", std::string(5000, 'e'), 8, true},
      {"inflated ahead on a second thread", large, 8, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool wrong : {false, true}) {
      TEntry entry{"xl/sharedStrings.xml", c.data, c.method};
      entry.DataDescriptor = c.dataDescriptor;
      entry.WrongCrc = wrong;
      TOpenedZip z(BuildZip({entry}));
      z.zip.OpenArchive(z.stream);
      if (!wrong) {
        EXPECT_EQ(c.data, Entry(z.zip, "xl/sharedStrings.xml"));
        continue;
      }
      auto s = z.zip.OpenEntry("xl/sharedStrings.xml");
      // Reading part of the entry checks nothing; reading to the end fails.
      char head[4];
      EXPECT_EQ(4u, s->Read(head, sizeof head));
      ExpectError([&] { ReadAll(*s, 65536); },
                  "The zip entry \"xl/sharedStrings.xml\" is damaged: its CRC-32 does not match its data.");
    }
  }
}

TEST(ZipReader, DosDates) {
  EXPECT_DOUBLE_EQ(29221, DosDateTimeToDays(0, 0));  // all zero: clamped to 1980-01-01
  EXPECT_DOUBLE_EQ(29221 + 0.5, DosDateTimeToDays((0 << 9) | (1 << 5) | 1, 12 << 11));
  EXPECT_DOUBLE_EQ(29221 + (23 * 3600 + 59 * 60 + 59) / 86400.0,
                   DosDateTimeToDays((1 << 5) | 1, (31 << 11) | (63 << 5) | 31));  // clamped time
  // 31 April cannot be made and fails the open.
  TEntry april{"a.txt", "x"};
  april.Date = (40 << 9) | (4 << 5) | 31;
  TOpenedZip z(BuildZip({april}));
  ExpectError([&] { z.zip.OpenArchive(z.stream); }, "Invalid date in the zip file.");
  EXPECT_EQ(0, z.zip.Entries().Count());
}

namespace {
// A stream that claims a size without holding the bytes.
class THugeStream final : public TStream {
 public:
  explicit THugeStream(int64_t size) : size_(size) {}
  size_t Read(void*, size_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    pos_ = origin == TSeekOrigin::Begin     ? offset
           : origin == TSeekOrigin::Current ? pos_ + offset
                                            : size_ + offset;
    return pos_;
  }
  int64_t Size() override { return size_; }

 private:
  int64_t size_;
  int64_t pos_ = 0;
};
}  // namespace

TEST(ZipReader, LimitsOfTheArchiveStream) {
  THugeStream huge(int64_t{1} << 31);
  TZippyReader zip(true);
  EXPECT_THROW(zip.OpenArchive(huge), std::range_error);
  // Just under 2 GiB, a stream that ends early fails with the short-read message.
  THugeStream shortStream((int64_t{1} << 31) - 1);
  ExpectError([&] { zip.OpenArchive(shortStream); }, "Stream read error");
}

TEST(ZipReader, DamagedArchivesFailCleanly) {
  // Random damage to a real package: opening and reading every entry either works or fails with an
  // exception; nothing crashes, hangs or reads out of bounds (checked by the sanitizers).
  std::ifstream in(Fixture("xlsxwriter.xlsx"), std::ios::binary);
  const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::mt19937 rng(12345);
  for (int round = 0; round < 1500; ++round) {
    std::string bytes = good;
    const int hits = 1 + static_cast<int>(rng() % 8);
    for (int h = 0; h < hits; ++h) bytes[rng() % bytes.size()] = static_cast<char>(rng());
    TOpenedZip z(bytes);
    try {
      if (!z.zip.TryOpenArchive(z.stream)) continue;
      for (int i = 0; i < z.zip.Entries().Count(); ++i) {
        try {
          auto s = z.zip.OpenEntry(z.zip.Entries().Items(i));
          ReadAll(*s);
        } catch (const std::exception&) {
        }
      }
    } catch (const std::exception&) {
    }
  }
}
