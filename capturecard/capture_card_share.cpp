/*
 * Connects a capture card to the host and the audio plug-in. Start pushes the class-wide video
 * profile to the card and hands it video, and optionally audio, callbacks that forward each frame
 * to the host's callbacks. Audio frames are also queued in an AudioBuffer, which the audio plug-in
 * drains one element at a time through pullAudio; m_mutex and m_audioCond let that pull wait for
 * the card's next write. Stop ends the capture and detaches the audio source keyed by Handle.
 */
#include "capturecard/capture_card_share.h"

#include <chrono>
#include <cstdint>

#include "frame/boundary_guard.h"
#include "frame/log_instance.h"
#include "frame/notifier.h"
#include "frame/scope_tracer.h"
#include "peers/peers.h"

namespace VANTRELL_SCREENSHARE {
namespace {

using VANTRELL_COMMON::CallGuarded;
using VANTRELL_COMMON::ScopeTracer;
using VANTRELL_LOG::kModuleTag;
using VANTRELL_LOG::Log;

// Longest single wait of pullAudio for an element; a timeout ends the wait, and an empty ring then
// yields 0.
constexpr std::chrono::milliseconds kPullWait{40};

VANTRELL_CAPTURECARD::VantrellCapturecardRequester* CaptureCard() {
  return VANTRELL_CAPTURECARD::VantrellCapturecardRequester::GetInstance();
}

VANTRELL_AUDIO::VantrellAudioRequester* AudioPlugin() {
  return VANTRELL_AUDIO::VantrellAudioRequester::GetInstance();
}

}  // namespace

// One profile for every share, written by the setters and read by Start, always under
// s_profileMutex.
std::mutex CaptureCardShare::s_profileMutex;
CaptureCardShare::VideoProfile CaptureCardShare::s_videoProfile;

// Pinning keeps the library loaded while a share exists; the destructor unpins.
CaptureCardShare::CaptureCardShare() : m_pin(VANTRELL_COMMON::PinModule()) {
  ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::CaptureCardShare::CaptureCardShare");
}

CaptureCardShare::~CaptureCardShare() {
  { ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::CaptureCardShare::~CaptureCardShare"); }
  VANTRELL_COMMON::UnpinModule(m_pin);  // [host thread]: the host's reference still holds
}

int64_t CaptureCardShare::Handle() const {
  return static_cast<int64_t>(reinterpret_cast<std::intptr_t>(this));
}

int32_t CaptureCardShare::Start(const std::string& deviceId, bool withAudio,
                                const CaptureCardFrameCallback& videoCallback,
                                const CaptureCardFrameCallback& audioCallback) {
  // Reset so each start reports its own first empty frame.
  m_emptyFrameNotified = false;
  m_videoCallback = videoCallback;
  m_audioCallback = audioCallback;
  m_withAudio = withAudio;
  const VideoProfile profile = GetVideoProfile();
  CaptureCard()->SetVideoProfile(profile.width, profile.height, profile.fps);

  // The card's valueA and valueB reach the share cut to 32 bits.
  VANTRELL_CAPTURECARD::FrameCallback video = [this](const char* data, int64_t valueA,
                                                     int64_t valueB, int64_t valueC) {
    CallGuarded("VANTRELL_SCREENSHARE::CaptureCardShare::onVideoFrame", [&] {
      onVideoFrame(data, static_cast<int32_t>(valueA), static_cast<int32_t>(valueB), valueC);
    });
    return true;
  };
  VANTRELL_CAPTURECARD::FrameCallback audio;
  if (withAudio) {
    // Set up before StartCapture, so the buffer exists when the first audio frame arrives.
    setCaptureCardAudioProfile();
    audio = [this](const char* data, int64_t valueA, int64_t valueB, int64_t valueC) {
      return CallGuarded("VANTRELL_SCREENSHARE::CaptureCardShare::onAudioFrame", true,
                         [&] { return onAudioFrame(data, valueA, valueB, valueC); });
    };
  }
  CaptureCard()->StartCapture(deviceId, std::move(video), std::move(audio));
  return 0;
}

void CaptureCardShare::Stop() {
  CaptureCard()->StopCapture();
  AudioPlugin()->DetachAudioSource(Handle());
}

void CaptureCardShare::setCaptureCardAudioProfile() {
  ScopeTracer tracer(kModuleTag,
                     "VANTRELL_SCREENSHARE::CaptureCardShare::setCaptureCardAudioProfile");
  CaptureCard()->SetAudioProfile(kSampleRate, kBitsPerSample, kChannels);
  m_audioBuffer = std::make_unique<AudioBuffer>();
  // Bytes in 10 ms of sound: at 48000 Hz, 16 bits and 2 channels, 48000 × 2 × 2 / 100 = 1920.
  const uint32_t elementSize = kSampleRate * (kBitsPerSample / 8) * kChannels / 100;
  if (!m_audioBuffer->Init(static_cast<int32_t>(elementSize))) {
    // The buffer stays, empty: sound still reaches the host, nothing is queued.
    Log(5, "AudioBuffer Init failed");
    return;
  }
  // The plug-in's pull is attached only once the ring exists.
  VANTRELL_AUDIO::PullCallback pull = [this](void* destination, int64_t requested) {
    return CallGuarded("VANTRELL_SCREENSHARE::CaptureCardShare::pullAudio", int64_t{0},
                       [&] { return pullAudio(destination, requested); });
  };
  AudioPlugin()->AttachAudioSource("", {0, kSampleRate, kChannels}, std::move(pull), Handle());
}

void CaptureCardShare::SetVideoFps(uint32_t fps) {
  ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::CaptureCardShare::SetVideoFps");
  if (fps == 0) {
    Log(4, "CaptureCardShare::SetVideoFps fail, fps: {}", fps);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(s_profileMutex);
    s_videoProfile.fps = fps;
  }
  Log(3, "CaptureCardShare::SetVideoFps to {} fps", fps);
}

void CaptureCardShare::SetVideoResolution(int32_t width, int32_t height) {
  // Wrapped to 32 bits unsigned, a negative size would reach the card as
  // 4294967295.
  if (width < 0 || height < 0) return;
  std::lock_guard<std::mutex> lock(s_profileMutex);
  s_videoProfile.width = static_cast<uint32_t>(width);
  s_videoProfile.height = static_cast<uint32_t>(height);
}

CaptureCardShare::VideoProfile CaptureCardShare::GetVideoProfile() {
  std::lock_guard<std::mutex> lock(s_profileMutex);
  return s_videoProfile;
}

void CaptureCardShare::onVideoFrame(const char* data, int32_t valueA, int32_t valueB,
                                    int64_t valueC) {
  if (!m_emptyFrameNotified && data == nullptr && valueC == 0) {
    // Only a share's first empty frame is reported; later ones are forwarded.
    Notifier::GetInstance()->NotifyCaptureCardStatus(valueA, valueB);
    m_emptyFrameNotified = true;
    return;
  }
  if (m_videoCallback) m_videoCallback(data, valueA, valueB, valueC);
}

bool CaptureCardShare::onAudioFrame(const char* data, int64_t valueA, int64_t valueB,
                                    int64_t valueC) {
  // The host's callback sees every audio frame, including ones without data, before anything is
  // queued.
  if (m_audioCallback) m_audioCallback(data, valueA, valueB, valueC);
  // A frame without data has nothing to queue.
  if (m_audioBuffer && data != nullptr) {
    int32_t written = 0;
    {
      // Writing under m_mutex means the write cannot fall between the reader's empty check and its
      // wait, so the notification is not lost.
      std::lock_guard<std::mutex> lock(m_mutex);
      written = m_audioBuffer->WriteElement(data);
    }
    // With the ring full the element is dropped and no reader is woken.
    if (written != 0) m_audioCond.notify_one();
  }
  return true;
}

int64_t CaptureCardShare::pullAudio(void* destination, int64_t /*requested*/) {
  if (!m_audioBuffer || destination == nullptr) return 0;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The loop rechecks after each wakeup; only a 40 ms timeout stops waiting while the ring is
    // empty.
    while (m_audioBuffer->ReadAvailable() == 0) {
      if (m_audioCond.wait_for(lock, kPullWait) == std::cv_status::timeout) break;
    }
  }
  // The ring has one reader and one writer, so the copy needs no lock.
  if (m_audioBuffer->ReadElement(static_cast<char*>(destination)) == 0) return 0;
  // requested is ignored: one element is returned, counted in frames; for a 1920-byte element of
  // 16-bit stereo, 1920 / 2 / 2 = 480.
  const uint32_t frames =
      static_cast<uint32_t>(m_audioBuffer->ElementSize()) / (kBitsPerSample / 8) / kChannels;
  return static_cast<int32_t>(frames);
}

}  // namespace VANTRELL_SCREENSHARE
