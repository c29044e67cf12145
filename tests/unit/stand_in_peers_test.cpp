// The plug-in's Requesters against the stand-in peers: sound, frames and pulls
// arrive on the peers' own threads through the entry points, and stop before
// each stop request returns. Run under ThreadSanitizer by the TSan build.
#include "host/peers/stand_in_peers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "peers/peers.h"

namespace VANTRELL_TEST {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;
using VANTRELL_HOST::StandInPeers;

namespace AC = VANTRELL_AUDIOCAPTURER;
namespace AU = VANTRELL_AUDIO;
namespace CC = VANTRELL_CAPTURECARD;

// Waits for a peer thread to make progress; the deadline only guards against
// a hang, it is not a speed requirement.
bool WaitUntil(const std::function<bool()>& done) {
  // The 20 s deadline only stops a hang. Progress is polled every 1 ms.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Counts calls and notices any that come after the stop request returned.
struct CallWatch {
  // calls is the running total and stopped is set once the stop request has returned. late counts
  // calls seen after that. offThread starts true and is cleared by any call made on owner.
  std::atomic<int> calls{0};
  std::atomic<bool> stopped{false};
  std::atomic<int> late{0};
  std::atomic<bool> offThread{true};
  // The thread that built the watch, which is the test thread. A call arriving there means the
  // peer ran the callback inside the request rather than on its own thread.
  std::thread::id owner = std::this_thread::get_id();

  void Called() {
    // stopped is read before counting, so a call that begins after ExpectQuietAfterStop sets the
    // flag counts as late.
    if (stopped.load()) ++late;
    if (std::this_thread::get_id() == owner) offThread = false;
    ++calls;
  }
  // A few more periods in which a peer that had not stopped would call again.
  void ExpectQuietAfterStop() {
    // Call only after the stop request has returned; otherwise ordinary calls would be flagged
    // late.
    stopped = true;
    const int atStop = calls.load();
    // With 1 ms periods, 30 ms spans about thirty periods in which a peer still running would have
    // called.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(calls.load(), atStop);
    EXPECT_EQ(late.load(), 0);
  }
};

class StandInPeersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The generated tone whatever sound server the machine has.
    peers.AudioCapturer().SetSoundSource("tone");
    VANTRELL_PEERS::StartUpPeers(StandInPeers::Function());
  }
  void TearDown() override {
    // Stops any peer thread a failing test left running before the peers are shut down.
    peers.StopAll();
    VANTRELL_PEERS::ShutDownPeers();
  }

  StandInPeers peers;
};

TEST_F(StandInPeersTest, AudioCapturerDeliversSoundUntilStopCaptureReturns) {
  // At 440 Hz some byte must be nonzero; at 0 Hz every byte must be zero. The shape and sequence
  // checks hold for both.
  for (const double toneHz : {440.0, 0.0}) {
    SCOPED_TRACE(toneHz);
    peers.AudioCapturer().SetToneHz(toneHz);
    peers.AudioCapturer().SetPeriod(1ms);
    const uint64_t deliveredBefore = peers.AudioCapturer().BuffersDelivered();
    CallWatch watch;
    std::atomic<bool> shapeOk{true};
    std::atomic<bool> anySound{false};
    // Reset to -1 each round, so each capture's first buffer must carry first = 0 and each later
    // one must be one higher.
    std::atomic<int64_t> lastFirst{-1};
    const int64_t result = AC::VantrellAudiocapturerRequester::GetInstance()->StartCapture(
        "share-param",
        [&](const char* data, int64_t first, int64_t frames, int64_t bytes, int64_t channels) {
          watch.Called();
          if (data == nullptr || frames != 480 || bytes != 2 || channels != 2 ||
              first != lastFirst.load() + 1) {
            shapeOk = false;
          }
          lastFirst = first;
          bool sound = false;
          // Scans all 1920 bytes (480 frames × 2 channels × 2 bytes). A null buffer is skipped
          // here, since the shape check already flagged it.
          for (int i = 0; data != nullptr && i < 480 * 2 * 2; ++i) sound = sound || data[i] != 0;
          if (sound) anySound = true;
        });
    EXPECT_EQ(result, 0);
    ASSERT_TRUE(WaitUntil([&] { return watch.calls.load() >= 5; }));
    // StopCapture must not return while delivery continues: Capturing is already false, and
    // ExpectQuietAfterStop then sees no further calls.
    AC::VantrellAudiocapturerRequester::GetInstance()->StopCapture();
    EXPECT_FALSE(peers.AudioCapturer().Capturing());
    watch.ExpectQuietAfterStop();
    EXPECT_TRUE(shapeOk.load());
    EXPECT_TRUE(watch.offThread.load());
    EXPECT_EQ(anySound.load(), toneHz != 0.0);
    // Every buffer the capturer counts must have reached the callback, with none lost or extra.
    EXPECT_EQ(peers.AudioCapturer().BuffersDelivered() - deliveredBefore,
              static_cast<uint64_t>(watch.calls.load()));
  }

  const auto requests = peers.AudioCapturer().Requests();
  // Two rounds of start and stop give four requests in call order. The first is the start, with
  // its caller and text; the second is the stop after it.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].id, 33834248u);
  EXPECT_EQ(requests[0].caller, "VANTRELL_SCREENSHARE_uuid");
  EXPECT_THAT(requests[0].texts, ElementsAre("share-param"));
  EXPECT_EQ(requests[1].id, 33834768u);
}

TEST_F(StandInPeersTest, AudioCapturerStartResultReachesTheCaller) {
  peers.AudioCapturer().SetStartResult(-2);
  // A nonzero start result comes back unchanged, and a null callback is accepted.
  EXPECT_EQ(AC::VantrellAudiocapturerRequester::GetInstance()->StartCapture("", nullptr), -2);
  EXPECT_FALSE(peers.AudioCapturer().Capturing());  // nothing to deliver to
}

TEST_F(StandInPeersTest, CaptureCardDeliversFramesAndSoundFromTwoThreads) {
  auto* card = CC::VantrellCapturecardRequester::GetInstance();
  peers.CaptureCard().SetPeriods(1ms, 1ms);
  // The first video frame arrives as null with 0 bytes; later frames are full size.
  peers.CaptureCard().SetEmptyFirstFrame(true);
  EXPECT_EQ(card->SetVideoProfile(65, 47, 5), 0);
  EXPECT_EQ(card->SetAudioProfile(48000, 16, 2), 0);

  CallWatch video, audio;
  std::mutex threadsMutex;
  std::thread::id videoThread, audioThread;
  std::atomic<bool> videoOk{true}, audioOk{true}, firstWasEmpty{false};
  // 65×47 bytes plus two planes of 33×24, which are half of 65 and 47 rounded up: 3055 + 1584 =
  // 4639.
  const int64_t frameBytes = 65 * 47 + 2 * (33 * 24);
  card->StartCapture(
      "stand-in-card-0",
      [&](const char* data, int64_t width, int64_t height, int64_t bytes) {
        // The first call is recognised by the count before Called runs. Only that call may be
        // empty.
        if (video.calls.load() == 0) {
          firstWasEmpty = data == nullptr && bytes == 0;
        } else if (data == nullptr || bytes != frameBytes) {
          videoOk = false;
        }
        if (width != 65 || height != 47) videoOk = false;
        {
          // Each peer thread writes its id here, and the test reads both after stopping. The mutex
          // orders those accesses.
          std::lock_guard<std::mutex> lock(threadsMutex);
          videoThread = std::this_thread::get_id();
        }
        video.Called();
        return true;
      },
      [&](const char* data, int64_t frames, int64_t bytes, int64_t) {
        // 480 frames × 2 channels × 16 bits is 1920 bytes, matching the audio profile set above.
        if (data == nullptr || frames != 480 || bytes != 1920) audioOk = false;
        {
          std::lock_guard<std::mutex> lock(threadsMutex);
          audioThread = std::this_thread::get_id();
        }
        audio.Called();
        return true;
      });
  ASSERT_TRUE(WaitUntil([&] { return video.calls.load() >= 5 && audio.calls.load() >= 5; }));
  card->StopCapture();
  EXPECT_FALSE(peers.CaptureCard().Capturing());
  video.ExpectQuietAfterStop();
  audio.ExpectQuietAfterStop();
  EXPECT_TRUE(firstWasEmpty.load());
  EXPECT_TRUE(videoOk.load());
  EXPECT_TRUE(audioOk.load());
  EXPECT_TRUE(video.offThread.load());
  EXPECT_TRUE(audio.offThread.load());
  // Video and sound must come from different threads.
  EXPECT_NE(videoThread, audioThread);

  const auto requests = peers.CaptureCard().Requests();
  // Four requests in call order: video profile, audio profile, start with the card name, then
  // stop.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].id, 33867253u);
  EXPECT_EQ(requests[1].id, 33867493u);
  EXPECT_EQ(requests[2].id, 33867248u);
  EXPECT_THAT(requests[2].texts, ElementsAre("stand-in-card-0"));
  EXPECT_EQ(requests[3].id, 33867768u);
  const auto profiles = peers.CaptureCard().CurrentProfiles();
  EXPECT_EQ(profiles.width, 65);
  EXPECT_EQ(profiles.sampleRate, 48000);
}

TEST_F(StandInPeersTest, CaptureCardWithoutSoundCallbackSendsOnlyVideo) {
  peers.CaptureCard().SetPeriods(1ms, 1ms);
  auto* card = CC::VantrellCapturecardRequester::GetInstance();
  card->SetVideoProfile(16, 16, 30);
  CallWatch video;
  card->StartCapture(
      "",
      [&](const char*, int64_t, int64_t, int64_t) {
        video.Called();
        return true;
      },
      nullptr);
  ASSERT_TRUE(WaitUntil([&] { return video.calls.load() >= 3; }));
  card->StopCapture();
  // With a null sound callback, the card delivers no audio frames at all.
  EXPECT_EQ(peers.CaptureCard().AudioFramesDelivered(), 0u);
  video.ExpectQuietAfterStop();
}

TEST_F(StandInPeersTest, CaptureCardListsItself) {
  // The device list holds exactly one entry: the name used by the capture test, with its
  // description.
  EXPECT_THAT(CC::VantrellCapturecardRequester::GetInstance()->RequestL2(CC::L2Request::k33867955),
              ElementsAre(CC::CaptureCardDevice{"stand-in-card-0", "Stand-in capture card"}));
}

TEST_F(StandInPeersTest, AudioPluginPullsUntilDetachReturns) {
  auto* audio = AU::VantrellAudioRequester::GetInstance();
  peers.Audio().SetPeriod(1ms);
  std::mutex sinkMutex;
  std::vector<uint8_t> sunk;
  // The sink receives output for every handle but keeps only handle -5's bytes. The mutex is
  // needed because the peer thread writes while the test reads.
  peers.Audio().SetSink([&](int64_t handle, const uint8_t* data, std::size_t bytes) {
    std::lock_guard<std::mutex> lock(sinkMutex);
    if (handle == -5) sunk.insert(sunk.end(), data, data + bytes);
  });

  CallWatch pulls;
  std::atomic<int64_t> requested{0};
  const bool attached = audio->AttachAudioSource(
      "", {0, 48000, 2},
      [&](void* destination, int64_t frames) -> int64_t {
        pulls.Called();
        requested = frames;
        // calls is already incremented, so odd calls fill 1920 bytes (480 frames × 4 bytes) with
        // 0x5A and return 480. Even calls return 0.
        if (pulls.calls.load() % 2 == 0) return 0;  // every other pull finds nothing
        std::memset(destination, 0x5A, 1920);
        return 480;
      },
      -5);
  EXPECT_TRUE(attached);
  EXPECT_THAT(peers.Audio().AttachedHandles(), ElementsAre(-5));
  ASSERT_TRUE(WaitUntil([&] { return pulls.calls.load() >= 6; }));
  // DetachAudioSource must end pulling before it returns, so no further pulls may follow.
  audio->DetachAudioSource(-5);
  pulls.ExpectQuietAfterStop();
  EXPECT_TRUE(pulls.offThread.load());
  EXPECT_TRUE(peers.Audio().AttachedHandles().empty());
  EXPECT_EQ(requested.load(), 480);
  EXPECT_EQ(peers.Audio().Pulls(), static_cast<uint64_t>(pulls.calls.load()));
  // Only non-empty pulls add frames, 480 each.
  EXPECT_EQ(peers.Audio().FramesPulled(),
            480 * (peers.Audio().Pulls() - peers.Audio().EmptyPulls()));
  {
    std::lock_guard<std::mutex> lock(sinkMutex);
    // The sink receives 4 bytes per pulled frame, all 0x5A, so empty pulls add nothing.
    EXPECT_EQ(sunk.size(), peers.Audio().FramesPulled() * 4);
    for (uint8_t byte : sunk) ASSERT_EQ(byte, 0x5A);
  }

  const auto requests = peers.Audio().Requests();
  // Only the attach and the detach are recorded, in that order.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].id, 33890180u);
  EXPECT_EQ(requests[1].id, 33890144u);
}

TEST_F(StandInPeersTest, AudioPluginRefusesASourceWithoutPull) {
  // A null pull is refused, and so is a format with 0 in place of 48000. Neither call attaches a
  // source.
  EXPECT_FALSE(
      AU::VantrellAudioRequester::GetInstance()->AttachAudioSource("", {0, 48000, 2}, nullptr, 1));
  EXPECT_FALSE(AU::VantrellAudioRequester::GetInstance()->AttachAudioSource(
      "", {0, 0, 2}, [](void*, int64_t) -> int64_t { return 0; }, 1));
  EXPECT_TRUE(peers.Audio().AttachedHandles().empty());
}

TEST_F(StandInPeersTest, IdsOutsideThePeerRangesAreRecordedAndRefused) {
  int64_t block = 0;
  // An id no peer claims returns -1 and is kept in UnroutedRequests together with its caller.
  EXPECT_EQ(StandInPeers::CallFunction("someone", 13800834, &block), -1);
  ASSERT_EQ(peers.UnroutedRequests().size(), 1u);
  EXPECT_EQ(peers.UnroutedRequests()[0].id, 13800834u);
  EXPECT_EQ(peers.UnroutedRequests()[0].caller, "someone");
}

}  // namespace
}  // namespace VANTRELL_TEST
