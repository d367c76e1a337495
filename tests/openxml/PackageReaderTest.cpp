#include <gtest/gtest.h>

#include "PackageReader.h"
#include "PackageTestSupport.h"

using namespace tabulix;
using namespace pkgtest;

namespace {
template <typename F>
void ExpectError(F&& f, const std::string& text) {
  try {
    f();
    ADD_FAILURE() << "expected \"" << text << "\"";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(text, e.what());
  }
}
}  // namespace

TEST(PackageReader, PartNames) {
  struct TCase {
    const char* source;
    const char* target;
    const char* resolved;
  } targets[] = {
      {"/xl/workbook.xml", "worksheets/sheet1.xml", "/xl/worksheets/sheet1.xml"},
      {"/xl/workbook.xml", "/xl/worksheets/sheet1.xml", "/xl/worksheets/sheet1.xml"},
      {"/xl/drawings/drawing1.xml", "../media/image1.png", "/xl/media/image1.png"},
      {"/xl/worksheets/sub/sheet.xml", "../../media/a.png", "/xl/media/a.png"},
      {"/a.xml", "../../b.xml", "/b.xml"},
      {"", "xl/workbook.xml", "/xl/workbook.xml"},
      {"/xl/workbook.xml", "./x%20y.xml", "/xl/./x%20y.xml"},
  };
  for (const TCase& c : targets) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(c.resolved, TPackageReader::ResolveTarget(c.source, c.target));
  }
  EXPECT_EQ("xl/_rels/workbook.xml.rels", TPackageReader::RelationshipPartName("/xl/workbook.xml"));
  EXPECT_EQ("_rels/.rels", TPackageReader::RelationshipPartName(""));
  EXPECT_EQ("_rels/a.xml.rels", TPackageReader::RelationshipPartName("/a.xml"));
}

TEST(PackageReader, RelationshipsAndContentTypes) {
  TMemoryStream stream(Package({
      {"[Content_Types].xml", ContentTypes("<Default Extension=\"BIN\" ContentType=\"application/bin\"/>"
                                           "<Override PartName=\"xl/extra.dat\" ContentType=\"text/x\"/>"
                                           "<Override PartName=\"/xl/extra.dat\" ContentType=\"text/y\"/>")},
      {"xl/_rels/workbook.xml.rels", Rels({{"rId1", RelType("worksheet"), "worksheets/sheet1.xml"},
                                           {"rIdNull", RelType("styles"), "NULL"},
                                           {"rIdNull2", RelType("styles"), "null/x.xml"},
                                           {"rId3", RelType("styles"), "styles.xml"},
                                           {"", RelType("theme"), "dropped.xml"}})},
      {"XL/Data.BIN", "binary"},
      {"xl/extra.dat", "extra"},
      {"xl/noext", "n"},
  }));
  TPackageReader package(stream);
  EXPECT_TRUE(package.PartExists("/xl/workbook.xml"));
  EXPECT_TRUE(package.PartExists("xl/workbook.xml"));
  EXPECT_FALSE(package.PartExists("/xl/none.xml"));
  EXPECT_EQ("/xl/workbook.xml", package.GetPackageTarget(RelType("officeDocument")));
  EXPECT_EQ("", package.GetPackageTarget(RelType("nothing")));

  const auto& rels = package.GetRelationships("/xl/workbook.xml");
  EXPECT_EQ(4u, rels.Items().size());                               // the one without an id is dropped
  EXPECT_EQ(&rels, &package.GetRelationships("/xl/workbook.xml"));  // cached
  const auto styles = package.GetRelationshipsByType("/xl/workbook.xml", RelType("styles"));
  ASSERT_EQ(1u, styles.size());
  EXPECT_EQ("rId3", styles[0]->Id);
  EXPECT_EQ("worksheets/sheet1.xml", package.GetRelationshipById("/xl/workbook.xml", "rId1").Target);
  ExpectError([&] { package.GetRelationshipById("/xl/workbook.xml", "RID1"); },
              "The part \"/xl/workbook.xml\" has no relationship with the id \"RID1\".");
  ExpectError([&] { package.GetRelationshipById("", std::string(5000, 'r')); },
              "The part \"/\" has no relationship with the id \"" + std::string(32, 'r') + "...\".");
  EXPECT_TRUE(package.GetRelationships("/xl/worksheets/sheet1.xml").Items().empty());

  auto wb = package.GetPart("/xl/workbook.xml");
  ASSERT_NE(nullptr, wb);
  EXPECT_EQ("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml", wb->ContentType);
  EXPECT_EQ(4u, wb->Relationships->Items().size());
  auto bin = package.GetPart("/xl/data.bin");  // entry and extension in other letter case
  ASSERT_NE(nullptr, bin);
  EXPECT_EQ("application/bin", bin->ContentType);
  EXPECT_EQ(6, bin->Stream->Size());
  EXPECT_EQ("text/y", package.GetPart("/xl/extra.dat")->ContentType);  // a repeated key replaces
  EXPECT_EQ(nullptr, package.GetPart("/xl/missing.xml"));
  ExpectError([&] { package.GetPart("/xl/noext"); }, "File doesn't have a valid content-type");
}

TEST(PackageReader, BrokenCataloguesAndRelationshipParts) {
  struct TCase {
    const char* what;
    std::map<std::string, std::string> parts;
    const char* message;
  } cases[] = {
      {"no catalogue", {{"[Content_Types].xml", ""}}, "The zip file has no entry \"[Content_Types].xml\"."},
      {"catalogue with another root", {{"[Content_Types].xml", "<Typs/>"}}, "Invalid file."},
      {"catalogue with an unknown element",
       {{"[Content_Types].xml", ContentTypes("<Other/>")}},
       "Invalid file."},
      {"relationships with another root", {{"xl/_rels/workbook.xml.rels", "<Rels/>"}}, "Invalid file."},
      {"relationships with an unknown element",
       {{"xl/_rels/workbook.xml.rels",
         std::string("<Relationships xmlns=\"") + kPackageRel + "\"><X/></Relationships>"}},
       "Invalid file."},
      {"duplicated id",
       {{"xl/_rels/workbook.xml.rels",
         Rels({{"rId1", RelType("worksheet"), "a.xml"}, {"rId1", RelType("worksheet"), "b.xml"}})}},
       "The part \"/xl/workbook.xml\" has more than one relationship with the id \"rId1\"."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TMemoryStream stream(Package(c.parts));
    TPackageReader package(stream);
    ExpectError(
        [&] {
          package.GetRelationships("/xl/workbook.xml");
          package.GetPart("/xl/workbook.xml");
        },
        c.message);
  }
  TMemoryStream empty(Package(
      {{"xl/_rels/workbook.xml.rels", std::string("<Relationships xmlns=\"") + kPackageRel + "\"/>"}}));
  TPackageReader package(empty);
  EXPECT_TRUE(package.GetRelationships("/xl/workbook.xml").Items().empty());

  TMemoryStream notZip(std::string("this is not a zip archive at all"));
  ExpectError([&] { TPackageReader p(notZip); }, "Invalid zip file.");
}
