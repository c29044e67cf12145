// The hosts' header compiled as C99, C11, C++11 and the plug-in's own C++: each
// language mode must give every struct the same size, alignment and offsets,
// or a host written in one would misread the blocks of the other. On 32-bit
// targets the header itself asserts the values a host lays out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/header/layout_fields.h"

namespace {

size_t LayoutOfThisFile(VantrellLayoutRow* rows, size_t capacity) { VANTRELL_LAYOUT_BODY }

using LayoutFunction = size_t (*)(VantrellLayoutRow*, size_t);

std::vector<VantrellLayoutRow> Layout(LayoutFunction fill) {
  std::vector<VantrellLayoutRow> rows(fill(nullptr, 0));
  fill(rows.data(), rows.size());
  return rows;
}

struct Mode {
  const char* name;
  LayoutFunction fill;
};

class HeaderLayout : public testing::TestWithParam<Mode> {};

TEST_P(HeaderLayout, MatchesThePlugInsView) {
  const std::vector<VantrellLayoutRow> expected = Layout(LayoutOfThisFile);
  const std::vector<VantrellLayoutRow> actual = Layout(GetParam().fill);
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_STREQ(actual[i].name, expected[i].name);
    EXPECT_EQ(actual[i].value, expected[i].value) << actual[i].name;
  }
}

INSTANTIATE_TEST_SUITE_P(LanguageModes, HeaderLayout,
                         testing::Values(Mode{"C99", VantrellLayoutC99},
                                         Mode{"C11", VantrellLayoutC11},
                                         Mode{"Cxx11", VantrellLayoutCxx11}),
                         [](const testing::TestParamInfo<Mode>& mode) { return mode.param.name; });

#if defined(__i386__) || defined(_M_IX86)
// The i386 System V rule puts a 64-bit member on 4 bytes; blocks that start
// with a pointer or int32 and then hold an int64 are where that would show.
TEST(HeaderLayout32, SixtyFourBitMembersSitOnEightBytes) {
  const std::vector<VantrellLayoutRow> rows = Layout(VantrellLayoutC99);
  const auto value = [&](const std::string& name) {
    for (const auto& row : rows) {
      if (name == row.name) return row.value;
    }
    ADD_FAILURE() << "no row " << name;
    return size_t{0};
  };
  EXPECT_EQ(value("VantrellShareCaptureCardBlock.result"), 16u);
  EXPECT_EQ(value("VantrellIgnoreWindowBlock.unused"), 16u);
  EXPECT_EQ(value("VantrellIgnoreWindowBlock.windowHandle"), 32u);
  EXPECT_EQ(value("WindowInfoFFI.sixth"), 32u);
  EXPECT_EQ(value("VantrellCaptureConfigBlock.doubleValues"), 40u);
  EXPECT_EQ(value("alignof VantrellShareBlock"), 8u);
  EXPECT_EQ(value("sizeof VantrellShareWithPromptBlock"), 24u);
}
#endif

}  // namespace
