// Capture card sharing and share audio through the exports, with the stand-in
// peers behind the host's callFunction: the requests each method sends, in
// order and with their blocks, and the frames, sound and pulls that follow.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/peers/stand_in_peers.h"
#include "peers/peer_blocks.h"
#include "tests/support/screen_share_fixture.h"

namespace VANTRELL_TEST {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using VANTRELL_HOST::PeerRequest;
using VANTRELL_HOST::StandInPeers;
namespace SS = VANTRELL_SCREENSHARE;

constexpr uint32_t kShareStop = 23800162;
constexpr uint32_t kSharePause = 23800573;
constexpr uint32_t kShareResume = 23800290;
constexpr uint32_t kShareAudio = 23800647;
constexpr uint32_t kStopShareAudio = 23800384;
constexpr uint32_t kSetShareAudioParam = 23800862;
constexpr uint32_t kShareCaptureCard = 23800541;
constexpr uint32_t kIsCaptureCardSharing = 23800823;
constexpr uint32_t kIsCaptureCardAudioEnabled = 23800714;
constexpr uint32_t kSetCaptureCardFps = 23800946;
constexpr uint32_t kSetResolutionLimit = 23800660;

// Every request id the plug-in sends, across the three peers, in order.
std::mutex g_mutex;
std::vector<uint64_t> g_sent;
int32_t VANTRELL_CALL SendAndRecord(const char* caller, uint64_t id, void* block) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sent.push_back(id);
  }
  return StandInPeers::CallFunction(caller, id, block);
}
std::vector<uint64_t> Sent() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_sent;
}

// The host's capture card and share-audio callbacks.
std::atomic<int> g_videoFrames{0};
std::atomic<int> g_nullVideoFrames{0};
std::atomic<int> g_audioFrames{0};
std::atomic<int64_t> g_lastAudioFrames{0};
std::atomic<int> g_soundBuffers{0};
std::atomic<int64_t> g_lastSoundFirst{-1};
bool VANTRELL_CALL HostVideo(const char* data, int64_t, int64_t, int64_t) {
  ++g_videoFrames;
  if (data == nullptr) ++g_nullVideoFrames;
  return true;
}
bool VANTRELL_CALL HostAudio(const char*, int64_t frames, int64_t, int64_t) {
  g_lastAudioFrames = frames;
  ++g_audioFrames;
  return true;
}
void VANTRELL_CALL HostSound(const char*, int64_t, int64_t, int64_t, int64_t first) {
  g_lastSoundFirst = first;
  ++g_soundBuffers;
}

template <typename Block>
Block BlockOf(const PeerRequest& request) {
  Block block{};
  EXPECT_EQ(request.block.size(), sizeof(Block)) << request.id;
  std::memcpy(&block, request.block.data(), std::min(request.block.size(), sizeof(Block)));
  return block;
}

class CaptureCardTest : public ScreenShareFixture {
 protected:
  void SetUp() override {
    ScreenShareFixture::SetUp();
    // A second ExportedInit keeps everything and lends the new callFunction.
    ASSERT_TRUE(
        Plugin().init(SendAndRecord, RecordingHost::Notify, nullptr, &table, "", "share-test", 3));
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_sent.clear();
    }
    g_videoFrames = 0;
    g_nullVideoFrames = 0;
    g_audioFrames = 0;
    g_soundBuffers = 0;
    log.Clear();
  }
  void TearDown() override {
    Call(kShareStop);  // ends a capture card share a test left running
    peers.StopAll();
    ScreenShareFixture::TearDown();
  }

  int64_t ShareCaptureCard(const char* deviceId, bool withAudio,
                           SS::CaptureCardCallback video = HostVideo,
                           SS::CaptureCardCallback audio = HostAudio) {
    SS::ShareCaptureCardBlock block{deviceId, withAudio, video, audio, 99};
    EXPECT_TRUE(Call(kShareCaptureCard, block));
    return block.result;
  }
  bool Query(uint32_t id) {
    SS::BoolOutBlock block{true};
    EXPECT_TRUE(Call(id, block));
    return block.result;
  }
  void SetCardFps(int64_t fps) {
    SS::Int64InBlock block{fps};
    ASSERT_TRUE(Call(kSetCaptureCardFps, block));
  }
  void SetResolution(int64_t width, int64_t height) {
    SS::ResolutionLimitBlock block{width, height};
    ASSERT_TRUE(Call(kSetResolutionLimit, block));
  }
  std::vector<std::pair<int, std::string>> Lines() const {
    std::vector<std::pair<int, std::string>> lines;
    for (const auto& event : log.Events()) lines.emplace_back(event.level, event.text);
    return lines;
  }

  StandInPeers peers;
};

using VANTRELL_AUDIO::kAttachAudioSourceRequest;
using VANTRELL_AUDIO::kDetachAudioSourceRequest;
using VANTRELL_CAPTURECARD::kSetAudioProfileRequest;
using VANTRELL_CAPTURECARD::kSetVideoProfileRequest;
namespace CC = VANTRELL_CAPTURECARD;
namespace AC = VANTRELL_AUDIOCAPTURER;

TEST_F(CaptureCardTest, ShareWithSoundSendsProfilesAttachAndStartThenStopAndDetach) {
  EXPECT_FALSE(Query(kIsCaptureCardSharing));
  EXPECT_EQ(ShareCaptureCard(VANTRELL_HOST::CaptureCardPeer::kDeviceId, true), 0);
  EXPECT_THAT(Sent(), ElementsAre(kSetVideoProfileRequest, kSetAudioProfileRequest,
                                  kAttachAudioSourceRequest, CC::kStartCaptureRequest));
  EXPECT_TRUE(Query(kIsCaptureCardSharing));
  EXPECT_TRUE(Query(kIsCaptureCardAudioEnabled));

  const auto card = peers.CaptureCard().Requests();
  ASSERT_EQ(card.size(), 3u);
  const auto video = BlockOf<VANTRELL_PEERS::Int64TripleBlock>(card[0]);
  EXPECT_EQ(video.first, 1920);
  EXPECT_EQ(video.second, 1080);
  EXPECT_EQ(video.third, 5);
  const auto sound = BlockOf<VANTRELL_PEERS::Int64TripleBlock>(card[1]);
  EXPECT_EQ(sound.first, 48000);
  EXPECT_EQ(sound.second, 16);
  EXPECT_EQ(sound.third, 2);
  const auto start = BlockOf<CC::StartCaptureBlock>(card[2]);
  EXPECT_THAT(card[2].texts, ElementsAre(VANTRELL_HOST::CaptureCardPeer::kDeviceId));
  EXPECT_NE(start.callback1, nullptr);
  EXPECT_NE(start.callback2, nullptr);

  const auto audio = peers.Audio().Requests();
  ASSERT_EQ(audio.size(), 1u);
  const auto attach = BlockOf<VANTRELL_AUDIO::AttachAudioSourceBlock>(audio[0]);
  EXPECT_THAT(audio[0].texts, ElementsAre(""));
  EXPECT_EQ(attach.formatFirst, 0);
  EXPECT_EQ(attach.sampleRate, 48000);
  EXPECT_EQ(attach.channels, 2);
  EXPECT_NE(attach.pull, nullptr);
  EXPECT_NE(attach.handle, 0);

  // Frames reach the host, and the audio plug-in pulls the queued sound.
  EXPECT_TRUE(WaitUntil([&] {
    return g_videoFrames.load() > 0 && g_audioFrames.load() > 0 && peers.Audio().FramesPulled() > 0;
  }));
  EXPECT_EQ(g_lastAudioFrames.load(), 480);  // the stand-in's (data, frames, bytes, sequence)

  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sent.clear();
  }
  Call(kShareStop);
  EXPECT_THAT(Sent(), ElementsAre(CC::kStopCaptureRequest, kDetachAudioSourceRequest));
  const auto detach = peers.Audio().Requests().back();
  EXPECT_EQ(BlockOf<int64_t>(detach), attach.handle);
  EXPECT_FALSE(peers.CaptureCard().Capturing());
  EXPECT_TRUE(peers.Audio().AttachedHandles().empty());
  EXPECT_FALSE(Query(kIsCaptureCardSharing));
  // The capture card share is gone, so the next stop reaches the library.
  VtCaptureClearCalls();
  Call(kShareStop);
  EXPECT_THAT(Calls(), Contains(::testing::HasSubstr("ShareStop")));
}

TEST_F(CaptureCardTest, ShareWithoutSoundSendsNoAudioProfileYetDetachesOnStop) {
  EXPECT_EQ(ShareCaptureCard(VANTRELL_HOST::CaptureCardPeer::kDeviceId, false), 0);
  EXPECT_THAT(Sent(), ElementsAre(kSetVideoProfileRequest, CC::kStartCaptureRequest));
  const auto start = BlockOf<CC::StartCaptureBlock>(peers.CaptureCard().Requests().back());
  EXPECT_NE(start.callback1, nullptr);
  EXPECT_EQ(start.callback2, nullptr);
  EXPECT_FALSE(Query(kIsCaptureCardAudioEnabled));
  EXPECT_TRUE(WaitUntil([&] { return g_videoFrames.load() > 0; }));
  EXPECT_EQ(g_audioFrames.load(), 0);

  Call(kShareStop);
  ASSERT_THAT(Sent(), ElementsAre(kSetVideoProfileRequest, CC::kStartCaptureRequest,
                                  CC::kStopCaptureRequest, kDetachAudioSourceRequest));
  EXPECT_NE(BlockOf<int64_t>(peers.Audio().Requests().back()), 0);
}

TEST_F(CaptureCardTest, OneShareAtATime) {
  ASSERT_EQ(ShareCaptureCard(VANTRELL_HOST::CaptureCardPeer::kDeviceId, true), 0);
  const auto sentBefore = Sent();
  log.Clear();
  EXPECT_EQ(ShareCaptureCard("another card", false), 0);
  EXPECT_EQ(Sent(), sentBefore);
  EXPECT_THAT(Lines(),
              Contains(std::pair<int, std::string>(4, "a m_pCaptureCardShare is already exist !")));
  EXPECT_THAT(log.Messages(), Contains("entry scShareCaptureCard"));
  EXPECT_THAT(log.Messages(),
              Contains("entry VANTRELL_SCREENSHARE::ScreenShare::ShareCaptureCard"));
  EXPECT_TRUE(Query(kIsCaptureCardAudioEnabled));  // still the first share
}

TEST_F(CaptureCardTest, QueriesWithoutAShare) {
  EXPECT_FALSE(Query(kIsCaptureCardSharing));
  log.Clear();
  EXPECT_FALSE(Query(kIsCaptureCardAudioEnabled));
  EXPECT_THAT(Lines(),
              ElementsAre(std::pair<int, std::string>(4, "m_pCaptureCardShare is nullptr")));
}

TEST_F(CaptureCardTest, NullDeviceIdIsRefused) {
  EXPECT_EQ(ShareCaptureCard(nullptr, true), -1);
  EXPECT_TRUE(Sent().empty());
  EXPECT_FALSE(Query(kIsCaptureCardSharing));
  EXPECT_THAT(Lines(),
              Contains(std::pair<int, std::string>(4, "scShareCaptureCard refused: null text")));
}

TEST_F(CaptureCardTest, PauseAndResumeDoNothingWhileACardIsShared) {
  ASSERT_EQ(ShareCaptureCard(VANTRELL_HOST::CaptureCardPeer::kDeviceId, false), 0);
  VtCaptureClearCalls();
  const auto sentBefore = Sent();
  Call(kSharePause);
  Call(kShareResume);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(Sent(), sentBefore);
  EXPECT_TRUE(peers.CaptureCard().Capturing());
  Call(kShareStop);
  Call(kSharePause);  // the local share again
  EXPECT_THAT(Calls(), Contains(::testing::HasSubstr("SharePause")));
}

TEST_F(CaptureCardTest, VideoProfileIsClassWideAndReadAtTheNextStart) {
  log.Clear();
  SetCardFps(0);
  SetCardFps(1000);
  EXPECT_THAT(Lines(), Contains(std::pair<int, std::string>(
                           4, "CaptureCardShare::SetVideoFps fail, fps: 0")));
  EXPECT_THAT(Lines(), Contains(std::pair<int, std::string>(
                           3, "CaptureCardShare::SetVideoFps to 1000 fps")));
  SetResolution(1280, 720);
  ASSERT_EQ(ShareCaptureCard(VANTRELL_HOST::CaptureCardPeer::kDeviceId, false), 0);
  auto profile = BlockOf<VANTRELL_PEERS::Int64TripleBlock>(peers.CaptureCard().Requests().front());
  EXPECT_EQ(profile.first, 1280);
  EXPECT_EQ(profile.second, 720);
  EXPECT_EQ(profile.third, 1000);
  // A running share keeps its rate; the next one takes the new value.
  const auto sentBefore = Sent();
  SetCardFps(30);
  EXPECT_EQ(Sent(), sentBefore);
  Call(kShareStop);
  ASSERT_EQ(ShareCaptureCard(VANTRELL_HOST::CaptureCardPeer::kDeviceId, false), 0);
  const auto requests = peers.CaptureCard().Requests();
  profile = BlockOf<VANTRELL_PEERS::Int64TripleBlock>(requests[requests.size() - 2]);
  EXPECT_EQ(profile.third, 30);
  // Back to the values at load for the other tests of this process.
  SetCardFps(5);
  SetResolution(1920, 1080);
}

// Each row is set on top of the rows before it, then a share shows what reaches
// the card. A negative width or height leaves the size as it was (the local
// share ignores it too); the low 32 bits decide, as for the local share. 0 is
// passed on as a size and refused as a rate.
TEST_F(CaptureCardTest, ProfileValuesAndWhatReachesTheCard) {
  struct Row {
    const char* what;
    int64_t width, height, fps;  // as the host sets them
    int64_t cardWidth, cardHeight, cardFps;
  };
  const Row rows[] = {
      {"valid", 1280, 720, 30, 1280, 720, 30},
      {"negative width", -1, 480, 25, 1280, 720, 25},
      {"negative height", 640, -480, 25, 1280, 720, 25},
      {"both negative", INT32_MIN, -1, 25, 1280, 720, 25},
      {"negative in the low 32 bits", 0x1'FFFF'FFFF, 480, 25, 1280, 720, 25},
      {"zero size", 0, 0, 25, 0, 0, 25},
      {"zero rate", 640, 480, 0, 640, 480, 25},
      {"largest", INT32_MAX, INT32_MAX, 1000, INT32_MAX, INT32_MAX, 1000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SetResolution(row.width, row.height);
    SetCardFps(row.fps);
    ASSERT_EQ(ShareCaptureCard(VANTRELL_HOST::CaptureCardPeer::kDeviceId, false), 0);
    const auto requests = peers.CaptureCard().Requests();
    ASSERT_GE(requests.size(), 2u);
    const PeerRequest& sent = requests[requests.size() - 2];  // then startCapture
    ASSERT_EQ(sent.id, kSetVideoProfileRequest);
    const auto profile = BlockOf<VANTRELL_PEERS::Int64TripleBlock>(sent);
    EXPECT_EQ(profile.first, row.cardWidth);
    EXPECT_EQ(profile.second, row.cardHeight);
    EXPECT_EQ(profile.third, row.cardFps);
    Call(kShareStop);
  }
  SetCardFps(5);
  SetResolution(1920, 1080);
}

// One host thread sets the profile while another starts and stops shares. Each
// size is set as (w, w / 2) with the rate w / 10, so a profile read while half
// written would reach the card as a pair that was never set; ThreadSanitizer
// sees the race itself.
TEST_F(CaptureCardTest, ProfileSetWhileAnotherHostThreadStartsShares) {
  std::atomic<bool> done{false};
  std::thread setter([&] {
    for (int64_t i = 0; !done.load(); ++i) {
      const int64_t width = 640 + (i % 64) * 20;
      SS::Int64InBlock fps{width / 10};
      Call(kSetCaptureCardFps, fps);
      SS::ResolutionLimitBlock size{width, width / 2};
      Call(kSetResolutionLimit, size);
    }
  });
  for (int i = 0; i < 200; ++i) {
    ShareCaptureCard(VANTRELL_HOST::CaptureCardPeer::kDeviceId, false);
    Call(kShareStop);
  }
  done = true;
  setter.join();
  int profiles = 0;
  for (const PeerRequest& request : peers.CaptureCard().Requests()) {
    if (request.id != kSetVideoProfileRequest) continue;
    ++profiles;
    const auto profile = BlockOf<VANTRELL_PEERS::Int64TripleBlock>(request);
    if (profile.first == 1920) continue;  // before the setter's first size
    EXPECT_EQ(profile.second, profile.first / 2) << profile.first;
    // The rate is set before each size, so it is one of the setter's.
    EXPECT_GE(profile.third, 64);
    EXPECT_LE(profile.third, 64 + 63 * 2);
  }
  EXPECT_EQ(profiles, 200);
  SetCardFps(5);
  SetResolution(1920, 1080);
}

TEST_F(CaptureCardTest, OnlyTheFirstEmptyFrameBecomesANotification) {
  peers.CaptureCard().SetEmptyFirstFrame(true);
  peers.CaptureCard().SetPeriods(std::chrono::milliseconds(5), std::chrono::milliseconds(10));
  ASSERT_EQ(ShareCaptureCard(VANTRELL_HOST::CaptureCardPeer::kDeviceId, false), 0);
  EXPECT_TRUE(WaitUntil([&] { return g_videoFrames.load() >= 2; }));
  Call(kShareStop);
  std::vector<std::vector<int64_t>> cardStatuses;
  for (const auto& n : host.Notifications()) {
    if (n.eventId != 13800373) continue;
    int64_t values[2];
    ASSERT_EQ(n.payload.size(), sizeof(values));
    std::memcpy(values, n.payload.data(), sizeof(values));
    cardStatuses.push_back({values[0], values[1]});
  }
  EXPECT_THAT(cardStatuses, ElementsAre(ElementsAre(1920, 1080)));
  EXPECT_EQ(g_nullVideoFrames.load(), 0);  // the empty frame was not forwarded
}

// --- share audio

class ShareAudioTest : public CaptureCardTest {
 protected:
  void SetSoundCallback() {
    SS::SetShareCallbacksBlock block{};
    block.callbackD = HostSound;
    ASSERT_TRUE(Call(23800477, block));
  }
  int64_t CallResult(uint32_t id) {
    SS::Int64OutBlock block{99};
    EXPECT_TRUE(Call(id, block));
    return block.result;
  }
};

TEST_F(ShareAudioTest, StartSendsTheTextAndReturnsTheLow32BitsOfTheResult) {
  SetSoundCallback();
  SS::TextInBlock text{"share-audio-param"};
  ASSERT_TRUE(Call(kSetShareAudioParam, text));
  peers.AudioCapturer().SetStartResult((int64_t{5} << 32) | 0xFFFFFFFF);
  EXPECT_EQ(CallResult(kShareAudio), -1);
  EXPECT_THAT(Sent(), ElementsAre(AC::kStartCaptureRequest));
  const auto start = BlockOf<AC::StartCaptureBlock>(peers.AudioCapturer().Requests().back());
  EXPECT_THAT(peers.AudioCapturer().Requests().back().texts, ElementsAre("share-audio-param"));
  EXPECT_NE(start.callback, nullptr);
  // Buffers reach callback D with the stand-in's sequence number last.
  EXPECT_TRUE(WaitUntil([&] { return g_soundBuffers.load() >= 3; }));
  EXPECT_GE(g_lastSoundFirst.load(), 2);

  EXPECT_EQ(CallResult(kStopShareAudio), 0);
  EXPECT_THAT(Sent(), ElementsAre(AC::kStartCaptureRequest, AC::kStopCaptureRequest));
  EXPECT_FALSE(peers.AudioCapturer().Capturing());
  EXPECT_THAT(log.Messages(), Contains("entry VANTRELL_SCREENSHARE::ScreenShare::ShareAudio"));
  EXPECT_THAT(log.Messages(),
              Contains("entry VANTRELL_SCREENSHARE::LocalScreenShare::startAudioCapturer"));
  EXPECT_THAT(log.Messages(),
              Contains("entry VANTRELL_SCREENSHARE::LocalScreenShare::stopAudioCapturer"));
}

// Asked again while the peer delivers, the slot is swapped under the peer's
// thread: sound keeps reaching callback D.
TEST_F(ShareAudioTest, StartingAgainWhileSoundFlowsKeepsTheSound) {
  SetSoundCallback();
  ASSERT_EQ(CallResult(kShareAudio), 0);
  ASSERT_TRUE(WaitUntil([&] { return g_soundBuffers.load() >= 2; }));
  for (int i = 0; i < 20; ++i) ASSERT_EQ(CallResult(kShareAudio), 0);
  const int before = g_soundBuffers.load();
  EXPECT_TRUE(WaitUntil([&] { return g_soundBuffers.load() >= before + 2; }));
  EXPECT_EQ(CallResult(kStopShareAudio), 0);
}

// A request that cannot be sent (no callFunction after ExportedUninit) is not
// reported as started.
TEST_F(ShareAudioTest, ShareAudioThatCannotBeSentReportsFailure) {
  ASSERT_TRUE(Plugin().uninit());
  EXPECT_EQ(CallResult(kShareAudio), -1);
  EXPECT_THAT(Sent(), ::testing::IsEmpty());
}

TEST_F(ShareAudioTest, EndingADesktopShareStopsShareAudioToo) {
  ASSERT_EQ(ShareDesktop(1), 0);
  ASSERT_TRUE(WaitForStatuses(1));
  Call(kShareStop);
  ASSERT_TRUE(WaitForStatuses(2));
  EXPECT_THAT(Sent(), ElementsAre(AC::kStopCaptureRequest));
  EXPECT_THAT(Sent(), Not(Contains(CC::kStopCaptureRequest)));
}

}  // namespace
}  // namespace VANTRELL_TEST
