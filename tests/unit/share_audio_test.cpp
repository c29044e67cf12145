// Share audio: the level check, and the per-buffer handler's two 5-second
// gates and process-wide counters on a clock the test sets.
#include "capturecard/share_audio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "frame/clock.h"
#include "frame/event_loop.h"
#include "screenshare/local_screen_share.h"
#include "tests/support/log_recorder.h"

namespace VANTRELL_TEST {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using VANTRELL_SCREENSHARE::CheckAudioLevel;
using VANTRELL_SCREENSHARE::CurrentShareAudioCounts;
using VANTRELL_SCREENSHARE::LocalScreenShare;

// The warning the handler logs at level 4 for each checked buffer judged too low. It is compared
// byte for byte, so the escaped bytes in the middle must stay exactly as written.
const std::string kLowLine =
    "audio level is too low, cause maybe the sender is not playing music "
    "locally\xEF\xBC\x8C"
    "as a result the receiver may hear nothing";

// Collects what one CheckAudioLevel call reports: its return value, each (channel, average) pair
// in the order given, and every verdict passed to the second callback.
struct LevelResult {
  bool returned = false;
  std::vector<std::pair<int, uint64_t>> averages;
  std::vector<bool> verdicts;
};

// The callbacks capture result by reference and only append, so an empty vector means that
// callback never ran.
LevelResult Check(const void* data, uint32_t frames, uint32_t bytesPerSample, int32_t channels) {
  LevelResult result;
  result.returned = CheckAudioLevel(
      static_cast<const char*>(data), frames, bytesPerSample, channels,
      [&](int channel, uint64_t average) { result.averages.emplace_back(channel, average); },
      [&](bool sufficient) { result.verdicts.push_back(sufficient); });
  return result;
}

// Interleaved 16-bit samples: frame f, channel c holds value(f, c).
template <typename Value>
std::vector<uint16_t> Pcm16(uint32_t frames, int channels, Value value) {
  // The size is computed in size_t before multiplying, so frames times channels cannot wrap in 32
  // bits.
  std::vector<uint16_t> samples(static_cast<std::size_t>(frames) * channels);
  for (uint32_t f = 0; f < frames; ++f) {
    for (int c = 0; c < channels; ++c)
      samples[f * channels + c] = static_cast<uint16_t>(value(f, c));
  }
  return samples;
}

// Each test below uses 480 frames and 2 channels, so sampled frames are 0, 1, 3, 7, 15, 31, 63,
// 127 and 255, and totals are divided by 10.
TEST(CheckAudioLevelTest, SamplesFramesTwoToTheKMinusOneAndDividesByKPlusOne) {
  // 480 frames: frames 0, 1, 3, …, 255 are read (K = 9), totals divided by 10.
  const auto samples = Pcm16(480, 2, [](uint32_t f, int c) {
    // True only when f is 0 or one less than a power of two: f=3 gives 4&3=0, but f=4 gives 5&4=4.
    // Unsampled frames hold 60000, so any read of them would push the averages far above the
    // expected ones.
    const bool sampled = ((f + 1) & f) == 0;
    return sampled ? (c == 0 ? 100 : 1001) : 60000;
  });
  const LevelResult result = Check(samples.data(), 480, 2, 2);
  EXPECT_TRUE(result.returned);
  // Channel 0 sums 9×100=900 and 900/10=90; channel 1 sums 9×1001=9009 and 9009/10=900 in integer
  // division. Both averages are below 1000 yet the verdict is true, because a sampled value of
  // 1001 exceeds 1000.
  EXPECT_THAT(result.averages,
              ElementsAre(std::pair<int, uint64_t>(0, 90), std::pair<int, uint64_t>(1, 900)));
  EXPECT_THAT(result.verdicts, ElementsAre(true));
}

TEST(CheckAudioLevelTest, EdgeCases) {
  // 64 bytes of 255 read as 8-bit samples. Frames 0, 1, 3, 7, 15, 31 and 63 are sampled, so the
  // total is 7×255 and the divisor is 8.
  const std::vector<uint8_t> loud8(64, 255);
  const auto one2000 = Pcm16(1, 1, [](uint32_t, int) { return 2000; });
  // -5 converted to uint16_t stores 65531, which the check reads as unsigned. With 4 frames,
  // frames 0, 1 and 3 are sampled and the divisor is 4.
  const auto minusFive = Pcm16(4, 1, [](uint32_t, int) { return -5; });
  const auto exactly1000 = Pcm16(8, 1, [](uint32_t, int) { return 1000; });
  // bytesPerSample 3 is read as 16-bit: 1001 in every 16-bit slot.
  const auto threeBytes = Pcm16(8, 1, [](uint32_t, int) { return 1001; });
  // 32-bit samples above the 16-bit range, showing that a 4-byte width is read whole.
  std::vector<uint32_t> wide(4, 70000);

  struct Case {
    const char* name;
    const void* data;
    uint32_t frames, bytesPerSample;
    int32_t channels;
    std::vector<std::pair<int, uint64_t>> averages;
    bool sufficient;
  };
  // With N frames, K counts the values 2^k−1 below N, and the divisor is K+1. Zero frames still
  // yields one zero average per channel and a false verdict. Zero channels yields no averages but
  // still one false verdict. One frame of 2000 averages 1000 yet passes, since the sample itself
  // exceeds 1000.
  const Case cases[] = {
      {"0 frames, 2 channels", one2000.data(), 0, 2, 2, {{0, 0}, {1, 0}}, false},
      {"1 frame of 2000 divided by 2", one2000.data(), 1, 2, 1, {{0, 1000}}, true},
      {"8-bit never exceeds 1000", loud8.data(), 64, 1, 1, {{0, 255 * 7 / 8}}, false},
      {"16-bit -5 read as 65531", minusFive.data(), 4, 2, 1, {{0, 65531u * 3 / 4}}, true},
      {"exactly 1000 is still low", exactly1000.data(), 8, 2, 1, {{0, 800}}, false},
      {"3 bytes read as 16-bit", threeBytes.data(), 8, 3, 1, {{0, 1001u * 4 / 5}}, true},
      {"32-bit", wide.data(), 4, 4, 1, {{0, 70000u * 3 / 4}}, true},
      {"0 channels", one2000.data(), 1, 2, 0, {}, false},
  };
  for (const Case& c : cases) {
    // Labels any failure with the case name, because every case runs the same assertions.
    SCOPED_TRACE(c.name);
    const LevelResult result = Check(c.data, c.frames, c.bytesPerSample, c.channels);
    EXPECT_TRUE(result.returned);
    EXPECT_THAT(result.averages, ElementsAreArray(c.averages));
    EXPECT_THAT(result.verdicts, ElementsAre(c.sufficient));
  }
}

TEST(CheckAudioLevelTest, NullDataAndNegativeChannelsCallNothing) {
  const auto samples = Pcm16(4, 1, [](uint32_t, int) { return 5000; });
  // Null data and a negative channel count both make the call return false before either callback
  // runs.
  for (const auto& [data, channels] :
       {std::pair<const void*, int32_t>{nullptr, 2}, {samples.data(), -1}}) {
    const LevelResult result = Check(data, 4, 2, channels);
    EXPECT_FALSE(result.returned);
    EXPECT_TRUE(result.averages.empty());
    EXPECT_TRUE(result.verdicts.empty());
  }
  // Without a verdict function the averages still come.
  std::vector<uint64_t> averages;
  // An empty verdict function is accepted: averages are still reported and the call returns true.
  // With 4 frames the average is 3×5000/4.
  EXPECT_TRUE(CheckAudioLevel(reinterpret_cast<const char*>(samples.data()), 4, 2, 1,
                              [&](int, uint64_t average) { averages.push_back(average); }, {}));
  EXPECT_THAT(averages, ElementsAre(5000u * 3 / 4));
}

// --- the per-buffer handler

struct Delivered {
  const char* data;
  int64_t frames, bytesPerSample, channels, first;
};
// The callback is a plain function pointer with no context argument, so delivered buffers go into
// this global. Every SetUp clears it.
std::vector<Delivered> g_delivered;
// Records all five arguments as forwarded, so tests can compare the full 64-bit values.
void VANTRELL_CALL RecordD(const char* data, int64_t a, int64_t b, int64_t c, int64_t d) {
  g_delivered.push_back({data, a, b, c, d});
}

// Milliseconds reported to the handler once SetUp installs FakeNow. Tests move it to make time
// pass between buffers.
int64_t g_now = 0;
int64_t FakeNow() { return g_now; }

// The gates are process-wide and keep their last pass across tests: each test
// starts far from every earlier one, so both gates pass on its first buffer.
class ShareAudioHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Static, so it carries over between tests. Each SetUp moves it 1,000,000 ms past the previous
    // start. That gap is far beyond the 5 s gates, and no test advances the clock more than 10,000
    // ms.
    static int64_t epoch = 1'765'000'000'000;
    epoch += 1'000'000;
    start = epoch;
    g_now = start;
    // Installed before any buffer arrives, so the gates read g_now instead of real time.
    VANTRELL_COMMON::SetClockSourceForTesting(FakeNow);
    g_delivered.clear();
    // Only the last callback is set. The handler checks and counts only while that callback is
    // present, as the no-callback test shows.
    share.SetCallbacks(0, nullptr, nullptr, nullptr, RecordD);
    // Drops log lines from construction and setup, so each test sees only its own buffers'
    // messages.
    log.Clear();
  }
  void TearDown() override {
    // Undoes SetUp's clock, so later tests read real time again. The event loop instance is
    // destroyed so none carries into the next test.
    VANTRELL_COMMON::SetClockSourceForTesting(nullptr);
    VANTRELL_SCREENSHARE::ArvelleEventLoop::DestroyInstance();
  }
  // The messages at a level, with the tracer's lines left out.
  std::vector<std::string> Lines(int level) const {
    std::vector<std::string> lines;
    // rfind(prefix, 0) == 0 is a starts-with test. Dropping the trace's entry and exit lines
    // leaves only the handler's own messages.
    for (const auto& event : log.Events()) {
      if (event.level == level && event.text.rfind("entry ", 0) != 0 &&
          event.text.rfind("exit ", 0) != 0) {
        lines.push_back(event.text);
      }
    }
    return lines;
  }
  // The running totals of both process-wide counters, including the buffer being handled.
  std::string CountLine(uint64_t all, uint64_t notNull) const {
    return "current total share audio frame count (per 5s),AudioFrameCount: " +
           std::to_string(all) + ", NotNullAudioFrameCount: " + std::to_string(notNull);
  }

  int64_t start = 0;
  LogRecorder log;
  LocalScreenShare share;
  // Quiet samples of 3 sum to 27 over 9 sampled frames, and 27/10 gives 2, with no value above
  // 1000, so every check warns. Loud samples give 36000/10 = 3600 and pass.
  std::vector<uint16_t> quiet = Pcm16(480, 2, [](uint32_t, int) { return 3; });
  std::vector<uint16_t> loud = Pcm16(480, 2, [](uint32_t, int) { return 4000; });
};

TEST_F(ShareAudioHandlerTest, ChecksAndCountsOncePerFiveSecondsAndForwardsEveryBuffer) {
  // The counters are process-wide and never reset, so the test compares differences from this
  // snapshot.
  const auto before = CurrentShareAudioCounts();
  // One buffer a second for eleven seconds; the third is null.
  for (int second = 0; second <= 10; ++second) {
    // Buffers arrive at 0 through 10 s. The gates pass at 0, 5 and 10 s; at 1–4 s less than 5 s
    // has passed since the last pass.
    g_now = start + second * 1000;
    const char* data = second == 2 ? nullptr : reinterpret_cast<const char*>(quiet.data());
    // second also goes in as the first argument, so each delivered buffer can be identified.
    share.onShareAudioFrame(data, second, 480, 2, 2);
  }
  const auto after = CurrentShareAudioCounts();
  // Every buffer counts in the total, including the null one. Only second 2 is missing from the
  // non-null count.
  EXPECT_EQ(after.audioFrameCount - before.audioFrameCount, 11u);
  EXPECT_EQ(after.notNullAudioFrameCount - before.notNullAudioFrameCount, 10u);
  ASSERT_EQ(g_delivered.size(), 11u);
  EXPECT_EQ(g_delivered[2].data, nullptr);

  // Checked and counted on the buffers at 0, 5 and 10 seconds.
  const auto b = before.audioFrameCount;
  const auto n = before.notNullAudioFrameCount;
  // At 5 s the totals are b+6 and n+5, because the null buffer at 2 s counted only in the first.
  // It arrived between gate passes, so no level-5 null report appears.
  EXPECT_THAT(
      Lines(3),
      ElementsAre("audio frame data info: channel: 0, average level: 2",
                  "audio frame data info: channel: 1, average level: 2", CountLine(b + 1, n + 1),
                  "audio frame data info: channel: 0, average level: 2",
                  "audio frame data info: channel: 1, average level: 2", CountLine(b + 6, n + 5),
                  "audio frame data info: channel: 0, average level: 2",
                  "audio frame data info: channel: 1, average level: 2",
                  CountLine(b + 11, n + 10)));
  EXPECT_THAT(Lines(4), ElementsAre(kLowLine, kLowLine, kLowLine));
  EXPECT_TRUE(Lines(5).empty());
}

TEST_F(ShareAudioHandlerTest, TheCheckRunsInsideItsOwnTrace) {
  // A fresh test, so both gates pass on this buffer.
  share.onShareAudioFrame(reinterpret_cast<const char*>(loud.data()), 0, 480, 2, 2);
  const auto messages = log.Messages();
  ASSERT_GE(messages.size(), 4u);
  // The entry line comes first, then the per-channel averages (9×4000/10 = 3600), then the exit
  // line, so the averages are logged inside the traced section.
  EXPECT_EQ(messages[0], "entry VANTRELL_SCREENSHARE::LocalScreenShare::checkAudioFrame");
  EXPECT_EQ(messages[1], "audio frame data info: channel: 0, average level: 3600");
  EXPECT_EQ(messages[2], "audio frame data info: channel: 1, average level: 3600");
  EXPECT_EQ(
      messages[3].rfind("exit VANTRELL_SCREENSHARE::LocalScreenShare::checkAudioFrame, cost : ", 0),
      0u);
  EXPECT_TRUE(Lines(4).empty());  // loud enough: no warning
}

TEST_F(ShareAudioHandlerTest, NullBufferIsReportedWhenTheGatePassesOnIt) {
  const auto before = CurrentShareAudioCounts();
  // The gate passes on this null buffer, so it is reported at level 5. It still counts in the
  // total but not in the non-null count, and is forwarded with first = 9.
  share.onShareAudioFrame(nullptr, 9, 480, 2, 2);
  EXPECT_THAT(Lines(5), ElementsAre("screen audio frame is null"));
  const auto after = CurrentShareAudioCounts();
  EXPECT_EQ(after.audioFrameCount - before.audioFrameCount, 1u);
  EXPECT_EQ(after.notNullAudioFrameCount, before.notNullAudioFrameCount);
  ASSERT_EQ(g_delivered.size(), 1u);
  EXPECT_EQ(g_delivered[0].data, nullptr);
  EXPECT_EQ(g_delivered[0].first, 9);
}

TEST_F(ShareAudioHandlerTest, NegativeChannelCountSkipsTheCheckButIsCountedAndForwarded) {
  const auto before = CurrentShareAudioCounts();
  // A negative channel count skips the check with a warning naming the value. The buffer is still
  // counted and forwarded unchanged.
  share.onShareAudioFrame(reinterpret_cast<const char*>(loud.data()), 1, 480, 2, -2);
  EXPECT_THAT(Lines(4), ElementsAre("screen audio frame skipped by the level check, channels: -2"));
  EXPECT_EQ(CurrentShareAudioCounts().audioFrameCount - before.audioFrameCount, 1u);
  ASSERT_EQ(g_delivered.size(), 1u);
  EXPECT_EQ(g_delivered[0].channels, -2);
}

TEST_F(ShareAudioHandlerTest, HostGetsFirstLastAtFullWidthWhileTheCheckSeesLow32Bits) {
  const int64_t first = 0x1234'5678'9ABC'DEF0;
  // Bit 32 is set in each argument, so the low 32 bits give 1 frame, 2 bytes per sample and 1
  // channel. The callback must still receive the full values.
  const int64_t frames = (int64_t{1} << 32) + 1;  // the check sees 1 frame
  share.onShareAudioFrame(reinterpret_cast<const char*>(loud.data()), first, frames,
                          (int64_t{1} << 32) + 2, (int64_t{1} << 32) + 1);
  ASSERT_EQ(g_delivered.size(), 1u);
  // The host callback's arguments are untouched by the truncation the check applies.
  EXPECT_EQ(g_delivered[0].frames, frames);
  EXPECT_EQ(g_delivered[0].bytesPerSample, (int64_t{1} << 32) + 2);
  EXPECT_EQ(g_delivered[0].channels, (int64_t{1} << 32) + 1);
  EXPECT_EQ(g_delivered[0].first, first);
  // One frame, one channel, 16-bit: 4000 / 2.
  EXPECT_THAT(Lines(3),
              ::testing::Contains("audio frame data info: channel: 0, average level: 2000"));
}

TEST_F(ShareAudioHandlerTest, WithoutCallbackDBuffersAreNeitherCheckedNorCounted) {
  // Clearing every callback turns off checking and counting, not only forwarding.
  share.SetCallbacks(0, nullptr, nullptr, nullptr, nullptr);
  log.Clear();
  const auto before = CurrentShareAudioCounts();
  for (int i = 0; i < 5; ++i) {
    share.onShareAudioFrame(reinterpret_cast<const char*>(loud.data()), i, 480, 2, 2);
  }
  EXPECT_EQ(CurrentShareAudioCounts().audioFrameCount, before.audioFrameCount);
  // Not even trace lines appear, so the check is not entered at all.
  EXPECT_TRUE(log.Messages().empty());
  EXPECT_TRUE(g_delivered.empty());
  // The gates were not used: the next buffer with a callback still passes both.
  share.SetCallbacks(0, nullptr, nullptr, nullptr, RecordD);
  // The gates have not yet passed in this test, so both pass now, and the count line shows the
  // snapshot totals plus one.
  share.onShareAudioFrame(reinterpret_cast<const char*>(loud.data()), 0, 480, 2, 2);
  EXPECT_THAT(Lines(3), ::testing::Contains(CountLine(before.audioFrameCount + 1,
                                                      before.notNullAudioFrameCount + 1)));
}

}  // namespace
}  // namespace VANTRELL_TEST
