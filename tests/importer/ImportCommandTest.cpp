#include <gtest/gtest.h>

#include <cstdlib>

#include "ImportCommand.h"
#include "TestSupport.h"

using namespace xlimport;

namespace {
int RunImport(std::vector<std::string> args) {
  args.insert(args.begin(), "import");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  return RunImportCommand(static_cast<int>(argv.size()), argv.data());
}
}  // namespace

TEST(ImportCommand, RefusesBadArguments) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunImport({}), 2);
  EXPECT_EQ(RunImport({"book.xls"}), 2);                                     // no table
  EXPECT_EQ(RunImport({"book.xls", "--table", "t", "--password", "x"}), 2);  // never on the command line
  EXPECT_EQ(RunImport({"book.xls", "--table", "t", "--batch", "99"}), 2);
  EXPECT_EQ(RunImport({"book.xls", "--table", "t", "--start", "0"}), 2);
  EXPECT_EQ(RunImport({"book.xls", "--table", "t", "--mapping", "m.json", "--match"}), 2);
  EXPECT_EQ(RunImport({"book.xls", "--table", "t", "--bogus"}), 2);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("never given on the command line"), std::string::npos) << err;
  EXPECT_NE(err.find("usage: xlimport import FILE --table T"), std::string::npos);
}

TEST(ImportCommand, AWorkbookThatCannotBeOpenedFails) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunImport({test::TempPath("none.xls"), "--table", "t", "--database", test::TempPath("cmd.db")}),
            1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("xlimport import: "), std::string::npos);
}
