// The summary's black-check and level lines: every one counted, only the last
// few kept, so a day-long share prints a few lines, not tens of thousands.
#include "host/recent_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using VANTRELL_HOST::RecentLines;

TEST(RecentLinesTest, CountsEveryLineAndKeepsTheLastFew) {
  struct Case {
    std::size_t kept;
    int added;
    const char* heading;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {5, 0, "0", {}},
      {5, 1, "1", {"line 0"}},
      {5, 5, "5", {"line 0", "line 1", "line 2", "line 3", "line 4"}},
      {5, 6, "6, the last 5:", {"line 1", "line 2", "line 3", "line 4", "line 5"}},
      // A day of a share at 36 lines a minute.
      {5,
       51840,
       "51840, the last 5:",
       {"line 51835", "line 51836", "line 51837", "line 51838", "line 51839"}},
      {1, 3, "3, the last 1:", {"line 2"}},
      {0, 3, "3", {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(testing::Message() << test.added << " lines, " << test.kept << " kept");
    RecentLines lines(test.kept);
    for (int i = 0; i < test.added; ++i) lines.Add("line " + std::to_string(i));
    EXPECT_EQ(lines.Count(), static_cast<uint64_t>(test.added));
    EXPECT_EQ(lines.Heading(), test.heading);
    EXPECT_EQ(std::vector<std::string>(lines.Lines().begin(), lines.Lines().end()), test.lines);
  }
}

TEST(RecentLinesTest, KeepingFewerDropsTheOldest) {
  RecentLines lines;
  for (int i = 0; i < 4; ++i) lines.Add("line " + std::to_string(i));
  lines.SetKept(2);
  EXPECT_EQ(std::vector<std::string>(lines.Lines().begin(), lines.Lines().end()),
            (std::vector<std::string>{"line 2", "line 3"}));
  EXPECT_EQ(lines.Heading(), "4, the last 2:");
}

}  // namespace
