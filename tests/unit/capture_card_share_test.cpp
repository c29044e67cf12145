// The capture card share's frame paths and sound hand-off, called as the peers
// call them. Requests go to a recording callFunction that runs nothing, so no
// peer thread interferes; the TSan build runs the writer and puller test.
#include "capturecard/capture_card_share.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "frame/notifier.h"
#include "peers/peers.h"

namespace VANTRELL_TEST {
namespace {

using ::testing::ElementsAre;
using VANTRELL_SCREENSHARE::CaptureCardFrameCallback;
using VANTRELL_SCREENSHARE::CaptureCardShare;
using namespace std::chrono_literals;

constexpr std::size_t kElement = 1920;

std::mutex g_mutex;
std::vector<uint64_t> g_requests;
std::vector<std::pair<uint64_t, std::vector<int64_t>>> g_notifications;

int32_t VANTRELL_CALL RecordRequest(const char*, uint64_t id, void*) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_requests.push_back(id);
  return 0;
}

int32_t VANTRELL_CALL RecordNotification(const char*, uint64_t id, void* payload) {
  const auto* values = static_cast<const VANTRELL_SCREENSHARE::TwoValuePayload*>(payload);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_notifications.push_back({id, {values->first, values->second}});
  return 0;
}

struct Frame {
  const char* data;
  int64_t a, b, c;
};

class CaptureCardShareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VANTRELL_PEERS::StartUpPeers(RecordRequest);
    Notifier::GetInstance()->SetNotifyFunction(RecordNotification);
    g_requests.clear();
    g_notifications.clear();
  }
  void TearDown() override {
    Notifier::DestroyInstance();
    VANTRELL_PEERS::ShutDownPeers();
  }
  void Start(bool withAudio) {
    share.Start("card", withAudio, video, audio);
    g_requests.clear();
  }
  static std::vector<char> Element(int sequence) {
    std::vector<char> element(kElement);
    for (std::size_t i = 0; i < kElement; ++i) element[i] = static_cast<char>(sequence + i);
    return element;
  }

  std::vector<Frame> videoFrames, audioFrames;
  CaptureCardFrameCallback video = [this](const char* d, int64_t a, int64_t b, int64_t c) {
    videoFrames.push_back({d, a, b, c});
    return false;  // the share ignores the host's answer
  };
  CaptureCardFrameCallback audio = [this](const char* d, int64_t a, int64_t b, int64_t c) {
    audioFrames.push_back({d, a, b, c});
    return false;
  };
  CaptureCardShare share;
};

TEST_F(CaptureCardShareTest, OnlyTheFirstEmptyFrameIsReportedInsteadOfForwarded) {
  Start(false);
  share.onVideoFrame(nullptr, -1920, 1080, 0);
  share.onVideoFrame(nullptr, 1280, 720, 0);  // the second empty frame is a frame
  share.onVideoFrame(nullptr, 3, 4, 77);
  const char pixels[4] = {};
  share.onVideoFrame(pixels, 5, 6, 4);
  ASSERT_EQ(g_notifications.size(), 1u);
  EXPECT_EQ(g_notifications[0].first, 13800373u);
  EXPECT_THAT(g_notifications[0].second, ElementsAre(-1920, 1080));
  ASSERT_EQ(videoFrames.size(), 3u);
  EXPECT_EQ(videoFrames[0].a, 1280);
  EXPECT_EQ(videoFrames[1].c, 77);
  EXPECT_EQ(videoFrames[2].data, pixels);  // forwarded, not copied
  // A new Start reports the next share's first empty frame again.
  Start(false);
  share.onVideoFrame(nullptr, 7, 8, 0);
  EXPECT_EQ(g_notifications.size(), 2u);
}

TEST_F(CaptureCardShareTest, WithoutSoundNothingIsQueuedAndPullsReturnZeroAtOnce) {
  Start(false);
  const auto element = Element(1);
  EXPECT_TRUE(share.onAudioFrame(element.data(), 480, 1920, 0));
  EXPECT_EQ(audioFrames.size(), 1u);
  std::vector<char> out(kElement, 'x');
  EXPECT_EQ(share.pullAudio(out.data(), 480), 0);
  EXPECT_EQ(out, std::vector<char>(kElement, 'x'));
}

TEST_F(CaptureCardShareTest, PullReturns480AndOneElementOrZeroAfterItsWait) {
  Start(true);
  std::vector<char> out(kElement, 'x');
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(share.pullAudio(out.data(), 480), 0);
  // It did wait (about 40 ms; the bound leaves room for coarse timers), which
  // is a lower bound of the wait, not a speed check.
  EXPECT_GE(std::chrono::steady_clock::now() - before, 25ms);
  EXPECT_EQ(out, std::vector<char>(kElement, 'x'));

  const auto element = Element(9);
  ASSERT_TRUE(share.onAudioFrame(element.data(), 480, 1920, 0));
  EXPECT_EQ(share.pullAudio(out.data(), 12345), 480);
  EXPECT_EQ(out, element);
}

TEST_F(CaptureCardShareTest, AWaitingPullWakesForTheNextElement) {
  Start(true);
  const auto element = Element(4);
  std::atomic<int64_t> pulled{-1};
  std::vector<char> out(kElement);
  std::thread puller([&] {
    // Up to 200 waits of 40 ms: a writer that is late still wakes it.
    for (int i = 0; i < 200 && pulled.load() <= 0; ++i) pulled = share.pullAudio(out.data(), 480);
  });
  std::this_thread::sleep_for(10ms);
  share.onAudioFrame(element.data(), 480, 1920, 0);
  puller.join();
  EXPECT_EQ(pulled.load(), 480);
  EXPECT_EQ(out, element);
}

TEST_F(CaptureCardShareTest, SoundIsForwardedEvenWhenItCannotBeQueued) {
  Start(true);
  for (int i = 0; i < 129; ++i) {
    const auto element = Element(i);
    EXPECT_TRUE(share.onAudioFrame(element.data(), 480, 1920, i));
  }
  // A frame without data: forwarded to the host, never copied from.
  EXPECT_TRUE(share.onAudioFrame(nullptr, 480, 1920, 129));
  ASSERT_EQ(audioFrames.size(), 130u);
  EXPECT_EQ(audioFrames[129].data, nullptr);
  EXPECT_EQ(audioFrames[129].c, 129);
  // The 128 queued ones come back in order; the 129th was not queued.
  std::vector<char> out(kElement);
  for (int i = 0; i < 128; ++i) {
    ASSERT_EQ(share.pullAudio(out.data(), 480), 480);
    ASSERT_EQ(out, Element(i)) << i;
  }
  EXPECT_EQ(share.pullAudio(out.data(), 480), 0);
}

TEST_F(CaptureCardShareTest, NullDestinationReadsNothing) {
  Start(true);
  const auto element = Element(2);
  share.onAudioFrame(element.data(), 480, 1920, 0);
  EXPECT_EQ(share.pullAudio(nullptr, 480), 0);
  std::vector<char> out(kElement);
  EXPECT_EQ(share.pullAudio(out.data(), 480), 480);
  EXPECT_EQ(out, element);
}

TEST_F(CaptureCardShareTest, EmptyHostCallbacksDropFrames) {
  share.Start("card", true, {}, {});
  share.onVideoFrame(reinterpret_cast<const char*>(this), 1, 2, 3);
  const auto element = Element(5);
  share.onAudioFrame(element.data(), 480, 1920, 0);
  std::vector<char> out(kElement);
  EXPECT_EQ(share.pullAudio(out.data(), 480), 480);  // still queued for the audio plug-in
}

// One writer thread and one puller thread through the share's hand-off: every
// pulled element is whole and newer than the one before.
TEST_F(CaptureCardShareTest, WriterAndPullerHandOffAMillionElements) {
  int64_t forwarded = 0;  // [writer]
  share.Start("card", true, video, [&](const char*, int64_t, int64_t, int64_t) {
    ++forwarded;
    return true;
  });
  constexpr int32_t kWrites = 1000000;
  std::atomic<bool> written{false};
  std::thread writer([&] {
    std::vector<char> element(kElement);
    for (int32_t i = 0; i < kWrites; ++i) {
      std::memset(element.data(), i & 0xFF, kElement);
      std::memcpy(element.data(), &i, sizeof(i));
      share.onAudioFrame(element.data(), 480, 1920, i);
      if ((i & 127) == 127) std::this_thread::yield();  // let the puller keep up now and then
    }
    written = true;
  });
  std::vector<char> out(kElement);
  int32_t last = -1;
  int64_t pulls = 0;
  int64_t damaged = 0;
  while (true) {
    const bool done = written.load();
    const int64_t frames = share.pullAudio(out.data(), 480);
    if (frames == 0) {
      if (done) break;
      continue;
    }
    ASSERT_EQ(frames, 480);
    int32_t sequence = -1;
    std::memcpy(&sequence, out.data(), sizeof(sequence));
    ASSERT_GT(sequence, last);
    for (std::size_t i = sizeof(int32_t); i < kElement; ++i) {
      if (static_cast<unsigned char>(out[i]) != (sequence & 0xFF)) ++damaged;
    }
    last = sequence;
    ++pulls;
  }
  writer.join();
  EXPECT_EQ(damaged, 0);
  EXPECT_GT(pulls, 0);
  EXPECT_EQ(forwarded, kWrites);
}

}  // namespace
}  // namespace VANTRELL_TEST
