// ExportedCallEvent's refusals, which hold before any method exists.
#include <gtest/gtest.h>

#include <cstdint>

#include "tests/support/plugin_under_test.h"

namespace VANTRELL_TEST {
namespace {

TEST(MethodDispatchTest, NullBlockIsRefusedEvenOnTheFirstCall) {
  // A null block returns false, and this happens without any init beforehand.
  EXPECT_FALSE(Plugin().callEvent(23800411, 0, nullptr));
}

TEST(MethodDispatchTest, UnknownIdsAreRefused) {
  // The zeroed block is non-null, so each refusal depends on the id alone, including the low word
  // used above paired with a high word of 1.
  uint8_t block[64] = {};
  struct Case {
    uint32_t low, high;
  };
  for (const Case c : {Case{0, 0}, Case{1, 0}, Case{23800411, 1}, Case{0xFFFFFFFFu, 0xFFFFFFFFu}}) {
    EXPECT_FALSE(Plugin().callEvent(c.low, c.high, block)) << c.low << ":" << c.high;
  }
}

}  // namespace
}  // namespace VANTRELL_TEST
