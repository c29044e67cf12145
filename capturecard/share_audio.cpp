// LocalScreenShare's share-audio operations and the level check.
#include "capturecard/share_audio.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "frame/boundary_guard.h"
#include "frame/interval_gate.h"
#include "frame/log_instance.h"
#include "frame/scope_tracer.h"
#include "peers/peers.h"
#include "screenshare/local_screen_share.h"

namespace VANTRELL_SCREENSHARE {
namespace {

using VANTRELL_COMMON::CallGuarded;
using VANTRELL_COMMON::ScopeTracer;
using VANTRELL_LOG::kModuleTag;
using VANTRELL_LOG::Log;

// A buffer counts as having sound once any sampled value, in any channel, exceeds this; values are
// read unsigned.
constexpr uint64_t kLoudSample = 1000;
// Sampled indices are 2^k − 1 for k from 0 to 31, so the last index ever read is 2147483647;
// shorter buffers stop earlier.
constexpr uint32_t kMostSampledFrames = 32;

// One delivery thread writes them; relaxed atomics only so that others may read.
std::atomic<uint64_t> g_audioFrameCount{0};
// Counts only buffers with a data pointer, while g_audioFrameCount counts every buffer that
// reached a set callback.
std::atomic<uint64_t> g_notNullAudioFrameCount{0};

// A load then a store, not an atomic increment; it relies on the single writing thread stated
// above.
void Increment(std::atomic<uint64_t>& counter) {
  counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

VANTRELL_AUDIOCAPTURER::VantrellAudiocapturerRequester* AudioCapturer() {
  return VANTRELL_AUDIOCAPTURER::VantrellAudiocapturerRequester::GetInstance();
}

template <typename Sample>
uint64_t ReadSample(const char* data, uint64_t index) {
  // Copied through memcpy so an unaligned data pointer is still read correctly; the unsigned value
  // widens to 64 bits, so 16-bit 65535 stays 65535.
  Sample sample;
  std::memcpy(&sample, data + index * sizeof(Sample), sizeof(Sample));
  return sample;
}

template <typename Sample>
void SampleFrames(const char* data, uint32_t frames, int32_t channels,
                  std::vector<uint64_t>& totals, uint64_t& sampledFrames, bool& allLow) {
  for (uint32_t k = 0; k < kMostSampledFrames; ++k) {
    // With frames 480, k runs 0 to 8 and samples frames 0, 1, 3, 7, 15, 31, 63, 127 and 255; k 9
    // gives 511 and stops the loop.
    const uint32_t frame = static_cast<uint32_t>((uint64_t{1} << k) - 1);
    if (frame >= frames) break;
    for (int32_t channel = 0; channel < channels; ++channel) {
      // Interleaved layout: channel c of frame f is sample f × channels + c, so in stereo frame 3
      // channel 1 is sample 7.
      const uint64_t value = ReadSample<Sample>(
          data, uint64_t{frame} * static_cast<uint64_t>(channels) + static_cast<uint64_t>(channel));
      totals[static_cast<std::size_t>(channel)] += value;
      if (value > kLoudSample) allLow = false;
    }
    // Counts frames, not samples, so one count serves every channel's division.
    ++sampledFrames;
  }
}

}  // namespace

bool CheckAudioLevel(const char* data, uint32_t frames, uint32_t bytesPerSample, int32_t channels,
                     const std::function<void(int, uint64_t)>& perChannel,
                     const std::function<void(bool)>& verdict) {
  // Neither callback is called on this path; channels 0 passes, calls no perChannel, and yields a
  // false verdict since nothing was sampled.
  if (data == nullptr || channels < 0) return false;
  std::vector<uint64_t> totals(static_cast<std::size_t>(channels), 0);
  uint64_t sampledFrames = 0;
  bool allLow = true;
  // Any width other than 1 or 4, including 0 and 3, is read as 16-bit samples.
  if (bytesPerSample == 1) {
    SampleFrames<uint8_t>(data, frames, channels, totals, sampledFrames, allLow);
  } else if (bytesPerSample == 4) {
    SampleFrames<uint32_t>(data, frames, channels, totals, sampledFrames, allLow);
  } else {
    SampleFrames<uint16_t>(data, frames, channels, totals, sampledFrames, allLow);
  }
  // For 480 frames, 9 frames are sampled, so each channel's total is divided by 10.
  for (int32_t channel = 0; channel < channels; ++channel) {
    // Divided by one more than the frames sampled, as the level has always been read.
    if (perChannel)
      perChannel(channel, totals[static_cast<std::size_t>(channel)] / (sampledFrames + 1));
  }
  // With frames 0 nothing is read, so allLow stays true and the verdict is false.
  if (verdict) verdict(!allLow);
  return true;
}

// Relaxed loads: the two counts may be taken at slightly different moments, each never decreasing.
ShareAudioCounts CurrentShareAudioCounts() {
  return {g_audioFrameCount.load(std::memory_order_relaxed),
          g_notNullAudioFrameCount.load(std::memory_order_relaxed)};
}

int32_t LocalScreenShare::ShareAudio() {
  ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::LocalScreenShare::ShareAudio");
  // The capturer's 64-bit start result is narrowed to 32 bits by startAudioCapturer.
  return startAudioCapturer();
}

int32_t LocalScreenShare::StopShareAudio() {
  ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::LocalScreenShare::StopShareAudio");
  stopAudioCapturer();
  return 0;
}

int32_t LocalScreenShare::startAudioCapturer() {
  ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::LocalScreenShare::startAudioCapturer");
  // This object lives as long as the facade, so the pointer outlives every buffer.
  VANTRELL_AUDIOCAPTURER::SoundCallback sound = [this](const char* data, int64_t first,
                                                       int64_t frames, int64_t bytesPerSample,
                                                       int64_t channels) {
    // The guard keeps an exception from onShareAudioFrame off the peer's delivery thread.
    CallGuarded("VANTRELL_SCREENSHARE::LocalScreenShare::onShareAudioFrame",
                [&] { onShareAudioFrame(data, first, frames, bytesPerSample, channels); });
  };
  std::string text;
  {
    // Copied under the lock so m_settingsMutex is not held across the call into the capturer.
    std::lock_guard<std::mutex> lock(m_settingsMutex);
    text = m_shareAudioText;
  }
  // The peer may call the sound entry point until it is asked to stop, so a
  // pin is held from here until stopAudioCapturer.
  VANTRELL_COMMON::ModulePin newPin = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_pinMutex);
    // A pin is taken only when none is held; a second start then leaves newPin null, so its
    // failure cannot drop the first start's pin.
    if (m_audioPin == nullptr) m_audioPin = newPin = VANTRELL_COMMON::PinModule();
  }
  const int64_t result = AudioCapturer()->StartCapture(text, std::move(sound));
  if (result != 0 && newPin != nullptr) {
    // Refused or not sent: no sound comes for this request.
    std::lock_guard<std::mutex> lock(m_pinMutex);
    // m_audioPin is cleared only while it still holds this call's pin.
    if (m_audioPin == newPin) m_audioPin = nullptr;
    VANTRELL_COMMON::UnpinModule(newPin);
  }
  return static_cast<int32_t>(result);
}

void LocalScreenShare::stopAudioCapturer() {
  ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::LocalScreenShare::stopAudioCapturer");
  // Stop comes first: once it returns the peer no longer calls, so dropping the pin after it
  // cannot unload the plug-in under a sound call.
  AudioCapturer()->StopCapture();
  // The peer stops calling before the stop request returns. From OnStop the
  // share's pin still holds the plug-in while this drops the sound's.
  VANTRELL_COMMON::ModulePin pin = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_pinMutex);
    // Exchanged under the lock, so a second stop finds no pin held by the share.
    pin = std::exchange(m_audioPin, nullptr);
  }
  VANTRELL_COMMON::UnpinModule(pin);
}

void LocalScreenShare::onShareAudioFrame(const char* data, int64_t first, int64_t frames,
                                         int64_t bytesPerSample, int64_t channels) {
  // Read once per buffer; with no callback D set the buffer is neither checked, counted nor
  // forwarded.
  const ShareCallbackD callback = m_callbackD.Get();
  if (callback == nullptr) return;
  // Function statics, shared by every LocalScreenShare: one paces level checks, the other paces
  // count logging.
  static VANTRELL_COMMON::IntervalGate levelGate;
  static VANTRELL_COMMON::IntervalGate countGate;
  if (levelGate.Pass()) {
    checkAudioFrame(data, static_cast<uint32_t>(frames), static_cast<uint32_t>(bytesPerSample),
                    static_cast<int32_t>(channels));
  }
  Increment(g_audioFrameCount);
  if (data != nullptr) Increment(g_notNullAudioFrameCount);
  if (countGate.Pass()) {
    const ShareAudioCounts counts = CurrentShareAudioCounts();
    Log(3,
        "current total share audio frame count (per 5s),AudioFrameCount: {}, "
        "NotNullAudioFrameCount: {}",
        counts.audioFrameCount, counts.notNullAudioFrameCount);
  }
  // first, the buffer's leading argument, goes last to callback D.
  callback(data, frames, bytesPerSample, channels, first);
}

void LocalScreenShare::checkAudioFrame(const char* data, uint32_t frames, uint32_t bytesPerSample,
                                       int32_t channels) {
  ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::LocalScreenShare::checkAudioFrame");
  // A null buffer is only skipped by the check; onShareAudioFrame still counts and forwards it.
  if (data == nullptr) {
    Log(5, "screen audio frame is null");
    return;
  }
  if (channels < 0) {
    // No totals can be sized for it; the buffer is still counted and forwarded.
    Log(4, "screen audio frame skipped by the level check, channels: {}", channels);
    return;
  }
  // The result is not read: null data and negative channels were turned away above, so it returns
  // true.
  CheckAudioLevel(
      data, frames, bytesPerSample, channels,
      [](int channel, uint64_t average) {
        Log(3, "audio frame data info: channel: {}, average level: {}", channel, average);
      },
      [](bool sufficient) {
        if (!sufficient) {
          Log(4,
              "audio level is too low, cause maybe the sender is not playing music "
              "locally\xEF\xBC\x8C"
              "as a result the receiver may hear nothing");
        }
      });
}

}  // namespace VANTRELL_SCREENSHARE
