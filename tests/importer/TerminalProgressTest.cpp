/*
 * Pins the exact text of the progress line: bar, row counts, rate and time left. Each test sets
 * the total through Start, where 0 means unknown, then passes Line the rows done, the seconds
 * elapsed and the terminal width, so the expected text needs no real terminal.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "TerminalProgress.h"

using xlimport::TTerminalProgress;

namespace {

// A progress line fed by hand, not drawn anywhere but a scratch stream.
struct TProgressLine {
  std::FILE* sink = std::tmpfile();
  // Built from sink, so it has to stay declared after it: members are initialised in declaration
  // order.
  TTerminalProgress progress{sink, 80};
  ~TProgressLine() { std::fclose(sink); }
};

}  // namespace

TEST(TerminalProgress, ShowsTheEstimateUntilTheTotalIsKnown) {
  TProgressLine line;
  line.progress.Estimate(20000);
  line.progress.Start(0);
  EXPECT_EQ(line.progress.Line(0, 0, 100),
            "[..............................] 0 / ~20,000 rows  0 rows/s  ETA --");
  // 5,000 of 20,000 fills 7.5 of the 30 bar cells, cut to 7; the 15,000 rows left at 5,000 a
  // second take 3 seconds.
  EXPECT_EQ(line.progress.Line(5000, 1, 100),
            "[#######.......................] 5,000 / ~20,000 rows  5,000 rows/s  ETA 0:03");
  // More rows than the estimate: it grows with them.
  EXPECT_EQ(line.progress.Line(25000, 5, 100),
            "[##############################] 25,000 / ~25,000 rows  5,000 rows/s  ETA 0:00");
  line.progress.TotalKnown(30000);
  EXPECT_EQ(line.progress.Line(30000, 6, 100),
            "[##############################] 30,000 / 30,000 rows  5,000 rows/s  done");
}

TEST(TerminalProgress, NeverWiderThanTheTerminal) {
  TProgressLine line;
  line.progress.Start(1234567);
  const struct {
    int Columns;
    std::string Expected;
  } cases[] = {
      {120, "[#########.....................] 400,000 / 1,234,567 rows  100,000 rows/s  ETA 0:08"},
      {80, "[#####.............] 400,000 / 1,234,567 rows  100,000 rows/s  ETA 0:08"},  // a narrower bar
      {60, "400,000 / 1,234,567 rows  100,000 rows/s  ETA 0:08"},                       // no bar
      {20, "400,000 / 1,234,567"},                                                      // cut
  };
  for (const auto& c : cases) {
    const std::string text = line.progress.Line(400000, 4, c.Columns);
    EXPECT_EQ(text, c.Expected) << c.Columns;
    // Strictly less: the 20-column case leaves 19 characters.
    EXPECT_LT(text.size(), static_cast<size_t>(c.Columns));
  }
}

TEST(TerminalProgress, WithoutTotalOrEstimateCountsRowsOnly) {
  TProgressLine line;
  line.progress.Start(0);
  EXPECT_EQ(line.progress.Line(1500, 2, 80), "1,500 rows  750 rows/s");
  EXPECT_EQ(line.progress.Line(7200, 7.2, 80), "7,200 rows  1,000 rows/s");
}

TEST(TerminalProgress, LongRunsShowHours) {
  TProgressLine line;
  line.progress.Start(1000000);
  // The time left uses the unrounded rate: 900,000 rows at 111.11 a second take 8,100 seconds, or
  // 2:15:00, where the 111 shown would give 2:15:08.
  EXPECT_EQ(line.progress.Line(100000, 900, 200),
            "[###...........................] 100,000 / 1,000,000 rows  111 rows/s  ETA 2:15:00");
}
