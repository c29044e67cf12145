// Frame rate, resolution and frame type through the exports: what reaches the
// capture library and the host's frame callbacks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/screen_share_fixture.h"

namespace VANTRELL_TEST {
namespace {

using namespace VANTRELL_SCREENSHARE;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class FramePolicyTest : public ScreenShareFixture {
 protected:
  void Config(int64_t fps) {
    // Config sends the configured rate together with the current rtc field as the remote-control
    // rate; an ASSERT inside a void helper ends only the helper, so a refused call is reported but
    // the test body carries on.
    ConfigFpsBlock block{fps, rtc};
    ASSERT_TRUE(Call(23800028, block));
  }
  void Rtc(int64_t fps) {
    Int64InBlock block{fps};
    ASSERT_TRUE(Call(23800882, block));
  }
  void Static(bool enable) {
    BoolInBlock block{enable};
    ASSERT_TRUE(Call(23800376, block));
  }
  // Keeps only the recorded library calls that start with SetCaptureFPS(, so the other recorded
  // calls do not disturb the rate checks.
  std::vector<std::string> RateCalls() {
    std::vector<std::string> rates;
    for (const auto& call : Calls()) {
      if (call.rfind("SetCaptureFPS(", 0) == 0) rates.push_back(call);
    }
    return rates;
  }
  // Remote-control rate that Config sends along with the configured rate; tests set it before
  // calling Config.
  int64_t rtc = 15;
};

TEST_F(FramePolicyTest, TheLowerRateWinsUnlessRemoteControlAsksForTheConfiguredOne) {
  rtc = 15;
  Config(30);  // rtc first (15), then config: min(30, 15)
  // Storing rtc 15 reports 15, then configuring 30 reports min(30, 15) = 15.
  EXPECT_THAT(RateCalls(), ElementsAre("SetCaptureFPS(15)", "SetCaptureFPS(15)"));
  VtCaptureClearCalls();
  // Static on reports the configured 30 whatever rtc is; static off goes back to the lower 15.
  Static(true);
  Static(false);
  EXPECT_THAT(RateCalls(), ElementsAre("SetCaptureFPS(30)", "SetCaptureFPS(15)"));

  VtCaptureClearCalls();
  Static(true);
  Rtc(5);  // stored, but the library is not told while static
  Static(false);
  // Leaving static applies the rtc 5 stored meanwhile: min(30, 5) = 5.
  EXPECT_THAT(RateCalls(), ElementsAre("SetCaptureFPS(30)", "SetCaptureFPS(5)"));
}

TEST_F(FramePolicyTest, ZeroRatesAreRefusedAndMinusOneNeverWins) {
  rtc = 0;
  Config(10);  // rtc 0 refused, config 10 with the stored rtc 15
  EXPECT_THAT(RateCalls(), ElementsAre("SetCaptureFPS(10)"));
  VtCaptureClearCalls();
  Rtc(-1);  // 4294967295 as unsigned: the configured 10 stays lower
  Rtc(0);
  // Rtc(0) is refused with a log line and reports no rate, so the single SetCaptureFPS(10) comes
  // from Rtc(-1).
  EXPECT_THAT(RateCalls(), ElementsAre("SetCaptureFPS(10)"));
  const auto messages = log.Messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "SetCaptureRtcFps fail, fps: 0"),
            messages.end());
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "LocalScreenShare::updateCaptureFps m_configFps: 10, m_rtcFps: 4294967295, "
                      "fps: 10, enableStaticFpsForRemoteControl: false, enableHighFps: false"),
            messages.end());
}

TEST_F(FramePolicyTest, SwitchesLimitsAndConfigurationPassThrough) {
  BoolInBlock on{true};
  BoolInBlock off{false};
  Call(23800938, on);   // scEnableHighFps
  Call(23800435, off);  // scEnableHighResolution
  Call(23800864, on);   // scEnableDynamicFps
  // 1280 by 720 reaches the library as one pixel count, 921600, with a second argument of 0; a
  // zero width still sends a count of 0, while a negative width sends nothing.
  ResolutionLimitBlock limit{1280, 720};
  Call(23800660, limit);
  ResolutionLimitBlock zeroWidth{0, 1080};
  Call(23800660, zeroWidth);
  ResolutionLimitBlock negative{-1, 1080};
  Call(23800660, negative);  // ignored silently
  Int64InBlock pixels{0};
  Call(23800866, pixels);  // refused with a line
  pixels.value = 2'073'600;
  Call(23800866, pixels);
  // The ten integers and six doubles are forwarded in order, negatives included; the matcher
  // checks only the start of the formatted call.
  CaptureConfigBlock config{{1, 2, 3, 4, 5, 6, 7, 8, 9, -10}, {0.5, 1.5, 2.5, 3.5, 4.5, -5.5}};
  Call(23800055, config);
  EXPECT_THAT(
      Calls(),
      ElementsAre(
          "EnableHighFps(true)", "EnableHighResolution(false)", "EnableDynamicFps(true)",
          "SetCaptureFrameResolutionLimit(921600, 0)", "SetCaptureFrameResolutionLimit(0, 0)",
          "SetCaptureFrameResolutionLimit(2073600, 0)",
          ::testing::StartsWith("SetScreenCaptureConfig(1, 2, 3, 4, 5, 6, 7, 8, 9, -10, 0.5")));
  const auto messages = log.Messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "scEnableHighFps, enable: true"),
            messages.end());
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "SetCaptureFrameResolutionLimit fail, screenPixels: 0"),
            messages.end());
}

TEST_F(FramePolicyTest, GetCaptureFpsAsksTheLibrary) {
  rtc = 24;
  Config(24);
  // Prefilled with -5 so that an unwritten block would fail; after Config(24) with rtc 24 the
  // library reports 24.
  Int64OutBlock block{-5};
  ASSERT_TRUE(Call(23800889, block));
  EXPECT_EQ(block.result, 24);
}

TEST_F(FramePolicyTest, FrameTypeChoosesConversionPassThroughOrPlanarFormats) {
  struct Case {
    int32_t type;
    const char* libraryFormat;
    int64_t stored;
  };
  // Each type maps to a library format and a stored value: 1 gives format 0 and stores 1, 3 gives
  // 2 and stores 0, 2 gives 1 and stores 0, -4 falls to format 0 but stores -4, and 0 gives 0.
  for (const Case c :
       {Case{1, "SetScreenFrameFormatType(0)", 1}, Case{3, "SetScreenFrameFormatType(2)", 0},
        Case{2, "SetScreenFrameFormatType(1)", 0}, Case{-4, "SetScreenFrameFormatType(0)", -4},
        Case{0, "SetScreenFrameFormatType(0)", 0}}) {
    // Calls and log are cleared per case, so each case's expectation sees exactly one format call.
    VtCaptureClearCalls();
    log.Clear();
    ScreenFrameTypeBlock block{c.type};
    ASSERT_TRUE(Call(23800473, block));
    EXPECT_THAT(Calls(), ElementsAre(c.libraryFormat));
    EXPECT_THAT(log.Messages(),
                ::testing::Contains("LocalScreenShare::SetScreenFrameType success to " +
                                    std::to_string(c.stored)));
  }
}

TEST_F(FramePolicyTest, FramesAreConvertedPassedThroughOrDropped) {
  SetCallbacks();
  ASSERT_EQ(ShareDesktop(1), 0);
  ASSERT_TRUE(WaitForStatuses(1));
  struct Case {
    int width, height;
    int64_t evenWidth, evenHeight, strideY, strideU;
  };
  // Odd sizes round down to even, so 1921 by 1081 becomes 1920 by 1080, and the luma stride can
  // exceed the width, with 1366 giving 1368 and 2 giving 4; U and V strides are equal, and in the
  // first two cases they are half the luma stride.
  for (const Case c : {Case{1921, 1081, 1920, 1080, 1920, 960},
                       Case{1366, 768, 1366, 768, 1368, 684}, Case{3, 3, 2, 2, 4, 4}}) {
    frames.Reset();
    std::vector<uint8_t> pixels(static_cast<std::size_t>(c.width) * c.height * 4, 0xFF);
    // Four bytes per pixel filled with 0xFF; frame value 77 must come back unchanged on A.
    ASSERT_EQ(VtCaptureInjectFrame(kVtCaptureOnCaptureThread, 77, c.width, c.height, pixels.data()),
              kVtCaptureDone);
    const auto got = frames.FramesA();
    ASSERT_EQ(got.size(), 1u) << c.width;
    EXPECT_EQ(got[0].frameValue, 77);
    EXPECT_EQ(got[0].width, c.evenWidth);
    EXPECT_EQ(got[0].height, c.evenHeight);
    EXPECT_EQ(got[0].strideY, c.strideY);
    EXPECT_EQ(got[0].strideU, c.strideU);
    EXPECT_EQ(got[0].strideV, c.strideU);
  }

  // Nothing to convert: dropped without a call and without a crash.
  frames.Reset();
  std::vector<uint8_t> pixels(64 * 64 * 4, 0);
  // Null pixels, zero width, a 1 by 1 frame that rounds down to nothing, and negative height or
  // width: none of them reaches A.
  VtCaptureInjectFrame(kVtCaptureOnCaptureThread, 1, 64, 64, nullptr);
  VtCaptureInjectFrame(kVtCaptureOnCaptureThread, 2, 0, 64, pixels.data());
  VtCaptureInjectFrame(kVtCaptureOnCaptureThread, 3, 1, 1, pixels.data());
  VtCaptureInjectFrame(kVtCaptureOnCaptureThread, 4, 64, -64, pixels.data());
  VtCaptureInjectFrame(kVtCaptureOnCaptureThread, 5, -64, 64, pixels.data());
  EXPECT_THAT(frames.FramesA(), IsEmpty());

  // Type 1: the library's frame unchanged to B.
  ScreenFrameTypeBlock passThrough{1};
  Call(23800473, passThrough);
  // The odd 33 by 17 frame arrives on B as given, so no rounding happens on this path.
  VtCaptureInjectFrame(kVtCaptureOnCaptureThread, 9, 33, 17, pixels.data());
  const auto passed = frames.FramesB();
  ASSERT_EQ(passed.size(), 1u);
  EXPECT_EQ(passed[0].frameValue, 9u);
  EXPECT_EQ(passed[0].width, 33);
  EXPECT_EQ(passed[0].height, 17);
  EXPECT_THAT(frames.FramesA(), IsEmpty());

  // Type 1 without B: dropped silently.
  SetCallbacks(ShareHost::CallbackA, nullptr);
  Call(23800473, passThrough);
  VtCaptureInjectFrame(kVtCaptureOnCaptureThread, 10, 33, 17, pixels.data());
  EXPECT_EQ(frames.FramesB().size(), 1u);
  EXPECT_THAT(frames.FramesA(), IsEmpty());
}

TEST_F(FramePolicyTest, PlanarFramesGoToAUnconverted) {
  SetCallbacks();
  ASSERT_EQ(ShareDesktop(1), 0);
  ASSERT_TRUE(WaitForStatuses(1));
  // Rows 60 pixels wide are padded to 64, and the second plane has half as many rows.
  std::vector<uint8_t> y(64 * 48), uv(64 * 24);
  ASSERT_EQ(
      VtCaptureInjectPlanarFrame(kVtCaptureOnCaptureThread, 5, 60, 48, 64, 64, y.data(), uv.data()),
      kVtCaptureDone);
  const auto got = frames.FramesA();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].width, 60);
  EXPECT_EQ(got[0].strideY, 64);
  EXPECT_EQ(got[0].strideU, 64);
  // The caller's plane pointers come through as they are, with the second plane in U, V null and
  // its stride 0.
  EXPECT_EQ(got[0].strideV, 0);
  EXPECT_EQ(got[0].y, reinterpret_cast<const char*>(y.data()));
  EXPECT_EQ(got[0].u, reinterpret_cast<const char*>(uv.data()));
  EXPECT_EQ(got[0].v, nullptr);
}

}  // namespace
}  // namespace VANTRELL_TEST
