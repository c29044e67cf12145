// The frame path's black check and its five-second gate, on a clock the test sets.
#include "screenshare/local_screen_share.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "frame/clock.h"
#include "frame/event_loop.h"
#include "tests/support/log_recorder.h"
#include "tests/support/share_host.h"

namespace VANTRELL_TEST {
namespace {

using VANTRELL_SCREENSHARE::IsBlackFrame;
using VANTRELL_SCREENSHARE::LocalScreenShare;

// The frame is laid out as 4:2:0. Y is full size, while U and V are half width and half height,
// rounded up, so a 1x1 frame still has one chroma sample. Every sample starts at the given luma or
// chroma value, and v is a copy of u.
struct Planes {
  Planes(int w, int h, uint8_t luma, uint8_t chroma)
      : width(w),
        height(h),
        strideY(w),
        strideC((w + 1) / 2),
        y(static_cast<std::size_t>(strideY) * h, luma),
        u(static_cast<std::size_t>(strideC) * ((h + 1) / 2), chroma),
        v(u) {}
  bool Black() const {
    return IsBlackFrame(width, height, y.data(), strideY, u.data(), strideC, v.data(), strideC);
  }
  int width, height, strideY, strideC;
  std::vector<uint8_t> y, u, v;
};

// From these cases, luma up to 48 with chroma at 128 counts as black. Luma 49 or chroma 127 does
// not.
TEST(BlackFrameTest, SampledLumaAndChromaDecide) {
  EXPECT_TRUE(Planes(1920, 1080, 16, 128).Black());
  EXPECT_TRUE(Planes(1920, 1080, 48, 128).Black());
  EXPECT_FALSE(Planes(1920, 1080, 49, 128).Black());
  EXPECT_FALSE(Planes(1920, 1080, 16, 127).Black());
  EXPECT_TRUE(Planes(1, 1, 0, 128).Black());

  // Only samples on a 32-step grid are read. Row 32, column 96 is read, while row 33, column 97
  // and v[5] are skipped. In the chroma plane, row 32, column 64 is on the grid and counts.
  Planes litOnGrid(1366, 768, 16, 128);
  litOnGrid.y[32 * litOnGrid.strideY + 96] = 49;  // on the 32-pixel grid only
  EXPECT_FALSE(litOnGrid.Black());

  Planes litOffGrid(1366, 768, 16, 128);
  litOffGrid.y[33 * litOffGrid.strideY + 97] = 255;  // between samples
  litOffGrid.v[5] = 0;
  EXPECT_TRUE(litOffGrid.Black());

  Planes tintedV(640, 480, 16, 128);
  tintedV.v[32 * tintedV.strideC + 64] = 129;
  EXPECT_FALSE(tintedV.Black());
}

// A zero or negative side, or a null Y or V plane, makes the result false rather than black.
TEST(BlackFrameTest, EmptySizesAndMissingPlanesAreNotBlack) {
  Planes planes(64, 64, 0, 128);
  EXPECT_FALSE(IsBlackFrame(0, 64, planes.y.data(), 64, planes.u.data(), 32, planes.v.data(), 32));
  EXPECT_FALSE(IsBlackFrame(64, -2, planes.y.data(), 64, planes.u.data(), 32, planes.v.data(), 32));
  EXPECT_FALSE(IsBlackFrame(64, 64, nullptr, 64, planes.u.data(), 32, planes.v.data(), 32));
  EXPECT_FALSE(IsBlackFrame(64, 64, planes.y.data(), 64, planes.u.data(), 32, nullptr, 32));
}

int64_t g_now = 0;
int64_t FakeNow() { return g_now; }

// One process-wide gate: the first converted frame is checked, then at most one
// frame every 5000 ms.
TEST(FramePathTest, BlackCheckRunsOncePerFiveSeconds) {
  VANTRELL_COMMON::SetClockSourceForTesting(FakeNow);
  LogRecorder log;
  LocalScreenShare share;
  share.SetCallbacks(0, ShareHost::CallbackA, nullptr, nullptr, nullptr);
  std::vector<uint8_t> black(64 * 32 * 4);
  // 4 bytes per pixel, with only every fourth byte set to 255 and the rest zero. The check reports
  // this frame as black.
  for (std::size_t i = 3; i < black.size(); i += 4) black[i] = 255;
  std::vector<uint8_t> white(64 * 32 * 4, 255);

  const int64_t start = 1'765'000'000'000;
  struct Step {
    int64_t at;
    const std::vector<uint8_t>* pixels;
  };
  for (const Step step : {Step{0, &black}, Step{4000, &white}, Step{4999, &white},
                          Step{5000, &white}, Step{9999, &black}, Step{10000, &black}}) {
    g_now = start + step.at;
    share.OnFrame(1, 64, 32, step.pixels->data());
  }
  std::vector<std::string> results;
  for (const auto& message : log.Messages()) {
    if (message.rfind("check black frame", 0) == 0) results.push_back(message);
  }
  EXPECT_THAT(results, ::testing::ElementsAre("check black frame (64x32) result: true",
                                              "check black frame (64x32) result: false",
                                              "check black frame (64x32) result: true"));
  // There is no fixture here, so the test restores the clock and destroys the ArvelleEventLoop
  // instance itself, so that neither outlives it.
  VANTRELL_COMMON::SetClockSourceForTesting(nullptr);
  VANTRELL_SCREENSHARE::ArvelleEventLoop::DestroyInstance();
}

}  // namespace
}  // namespace VANTRELL_TEST
