#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "FunctionTable.h"

namespace tabulix {
namespace {

TEST(FunctionTable, RowsAsTheBinaryFormatNumbersThem) {
  struct Row {
    int Id;
    const char* Name;
    int Min, Max;
    bool Volatile, ReturnsReference;
    const char* Classes;
  };
  const Row rows[] = {
      {0, "COUNT", 0, 255, false, false, "R"},
      {1, "IF", 2, 3, false, true, "VRR"},
      {4, "SUM", 0, 255, false, false, "R"},
      {29, "INDEX", 2, 4, false, true, "RVVV"},
      {74, "NOW", 0, 0, true, false, "-"},
      {78, "OFFSET", 3, 5, true, true, "RVVVV"},
      {100, "CHOOSE", 2, 255, false, true, "VR"},
      {148, "INDIRECT", 1, 2, true, true, "VV"},
      {255, "USER.DEFINED", 0, 255, false, false, "R"},
      {344, "SUBTOTAL", 2, 255, false, false, "VR"},
      {481, "COUNTIFS", 2, 255, false, false, "(RV)"},
      {482, "SUMIFS", 3, 255, false, false, "RRV(RV)"},
      {515, "AGGREGATE", 3, 255, false, false, "VVR"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    const TCellFunctionData* f = FindFunctionById(row.Id);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Id, row.Id);
    EXPECT_EQ(f->Name, row.Name);
    EXPECT_EQ(f->MinArgs, row.Min);
    EXPECT_EQ(f->MaxArgs, row.Max);
    EXPECT_EQ(f->Volatile, row.Volatile);
    EXPECT_EQ(f->ReturnsReference, row.ReturnsReference);
    EXPECT_EQ(f->ArgumentClasses, row.Classes);
    EXPECT_EQ(FindFunctionByName(row.Name), f);
  }
}

TEST(FunctionTable, LookupsOutsideTheTable) {
  EXPECT_EQ(FindFunctionById(-1), nullptr);
  EXPECT_EQ(FindFunctionById(624), nullptr);
  EXPECT_EQ(FindFunctionById(420), nullptr);      // empty slot
  EXPECT_EQ(FindFunctionByName("sum"), nullptr);  // names are exact capitals
  EXPECT_EQ(FindFunctionByName("_xlfn.IFERROR"), nullptr);
  ASSERT_NE(FindFunctionByName("IFERROR"), nullptr);
  EXPECT_TRUE(IsFutureFunction(*FindFunctionByName("IFERROR")));
  EXPECT_FALSE(IsFutureFunction(*FindFunctionByName("SUMIF")));
  // Ids with bit 15 are command equivalents, looked up without that bit in their own table.
  ASSERT_NE(FindFunctionById(0x8000), nullptr);
  EXPECT_EQ(FindFunctionById(0x8000)->Name, "BEEP");
  EXPECT_EQ(FindFunctionById(0x8000 | 4), nullptr);
  // About 440 filled slots.
  int filled = 0;
  for (int id = 0; id < 624; ++id) filled += FindFunctionById(id) != nullptr;
  EXPECT_GT(filled, 430);
}

TEST(FunctionTable, OnePlaceholderPerIdAcrossThreads) {
  std::vector<const TCellFunctionData*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = PlaceholderFunction(420); });
  for (auto& t : threads) t.join();
  for (const TCellFunctionData* f : seen) EXPECT_EQ(f, seen[0]);
  EXPECT_EQ(seen[0]->Name, "Unknown420");
  EXPECT_EQ(seen[0]->MinArgs, 0);
  EXPECT_EQ(seen[0]->MaxArgs, 255);
  EXPECT_EQ(seen[0]->ArgumentClasses, "V");
  EXPECT_FALSE(seen[0]->Volatile);
  EXPECT_NE(PlaceholderFunction(421), seen[0]);
}

}  // namespace
}  // namespace tabulix
