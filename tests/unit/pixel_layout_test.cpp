// The size check every backend makes of what a producer says about its
// pixels, with values a hostile or broken compositor can send.
#include "platform/screen_capture/stand_in/shared/pixel_layout.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace VANTRELL_SCREEN_CAPTURE {
namespace {

// One case for PixelLayoutProblem plus the text that names it in a failure; every field is 64 bits
// wide so a case can hold products and offsets that would wrap in 32 bits, up to UINT64_MAX.
struct Layout {
  const char* what;
  uint64_t width, height, stride, offset, size;
};

// Each case breaks exactly one limit (a side or byte cap, a stride below width × 4, memory too
// short for the rows after the offset, a zero) or wraps in 32 bits.
TEST(PixelLayoutTest, RefusesWhatDoesNotFit) {
  const Layout refused[] = {
      // 0x40000000 * 4 wraps to 0 in 32 bits: a 64-byte pool then passed.
      {"a side of 2^30 in a 64-byte pool", 0x40000000, 1, 64, 0, 64},
      {"a side of 2^30 with its full row", 0x40000000, 1, uint64_t{0x40000000} * 4, 0,
       uint64_t{0x40000000} * 4},
      {"a side past the cap", kMaxPictureSide + 1, 1, (kMaxPictureSide + 1) * 4, 0, 1 << 20},
      {"a height past the cap", 1, kMaxPictureSide + 1, 4, 0, (kMaxPictureSide + 1) * 4},
      {"stride smaller than a row", 640, 480, 640 * 4 - 4, 0, 640 * 4 * 480},
      {"stride 0", 640, 480, 0, 0, 640 * 4 * 480},
      {"stride x height past the memory", 640, 480, 640 * 4, 0, 640 * 4 * 480 - 1},
      {"a row padded past the memory", 640, 480, 4096, 0, 640 * 4 * 480},
      {"an offset pushing the rows past the memory", 640, 480, 640 * 4, 4, 640 * 4 * 480},
      {"an offset past the memory", 1, 1, 4, 65, 64},
      {"an offset that wraps 32 bits", 1, 1, 4, 0xFFFFFFFC, 64},
      {"a stride that wraps 32 bits with the height", 16, 16, 0x10000000, 0, 1024},
      {"a stride past the byte cap", 1, 1, kMaxPictureBytes + 1, 0, 64},
      {"memory past the byte cap", 16, 16, 64, 0, kMaxPictureBytes + 1},
      {"zero width", 0, 480, 2560, 0, 2560 * 480},
      {"zero height", 640, 0, 2560, 0, 2560 * 480},
      {"no memory", 1, 1, 4, 0, 0},
      {"all zero", 0, 0, 0, 0, 0},
      {"all ones", UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX},
  };
  // Any non-empty text counts as a refusal; its wording is not checked.
  for (const Layout& l : refused) {
    EXPECT_NE(PixelLayoutProblem(l.width, l.height, l.stride, l.offset, l.size), "") << l.what;
  }
}

// The cases here need only offset + stride × (height − 1) + width × 4 bytes: 100 × 2 at stride 512
// fits in 512 + 400 = 912, and the largest sides sit exactly at both caps.
TEST(PixelLayoutTest, TakesWhatFits) {
  const Layout taken[] = {
      {"a 1080p frame", 1920, 1080, 7680, 0, 7680 * 1080},
      {"padded rows", 1366, 768, 5504, 0, 5504 * 768},
      // The last row needs only its pixels, not the padding after them.
      {"the last row unpadded", 100, 2, 512, 0, 512 + 400},
      {"an offset with room after it", 640, 480, 2560, 128, 128 + 2560 * 480},
      {"one pixel", 1, 1, 4, 0, 4},
      {"the largest sides", kMaxPictureSide, kMaxPictureSide, kMaxPictureSide * 4, 0,
       kMaxPictureBytes},
  };
  // An empty result is the only answer accepted for a layout that fits.
  for (const Layout& l : taken) {
    EXPECT_EQ(PixelLayoutProblem(l.width, l.height, l.stride, l.offset, l.size), "") << l.what;
  }
}

}  // namespace
}  // namespace VANTRELL_SCREEN_CAPTURE
