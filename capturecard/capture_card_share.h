// Sharing a capture card's picture and, optionally, its sound: the capture
// card plug-in captures, this share forwards its frames to the host and queues
// its sound for the audio plug-in, which pulls 10 ms at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "capturecard/audio_buffer.h"
#include "frame/module_pin.h"

namespace VANTRELL_SCREENSHARE {

// A capture card frame for the host: (data, three values). data is the
// peer's, valid during the call. [peer video thread] / [peer audio thread]
using CaptureCardFrameCallback = std::function<bool(const char*, int64_t, int64_t, int64_t)>;

// Owned by the facade from ShareCaptureCard to ShareStop, which calls Stop and
// then destroys it; the peers must have stopped calling once the stop
// requests return. Holds a pin on the plug-in for its whole life, so a host
// that unloads the plug-in with a capture card share running does not unload
// it under the peers' threads. Host-side operations run on the host thread.
class CaptureCardShare {
 public:
  // The fixed sound profile: 10 ms elements of 1920 bytes.
  static constexpr uint32_t kSampleRate = 48000;
  static constexpr uint32_t kBitsPerSample = 16;
  static constexpr uint32_t kChannels = 2;

  CaptureCardShare();
  ~CaptureCardShare();
  CaptureCardShare(const CaptureCardShare&) = delete;
  CaptureCardShare& operator=(const CaptureCardShare&) = delete;

  // Sends the video profile, with sound the audio profile and the audio
  // plug-in's attach, then startCapture. The callbacks are copied; an empty
  // one drops its frames. Always 0. [host thread]
  int32_t Start(const std::string& deviceId, bool withAudio,
                const CaptureCardFrameCallback& videoCallback,
                const CaptureCardFrameCallback& audioCallback);
  // stopCapture, then detachAudioSource with this share's handle, with or
  // without sound. [host thread]
  void Stop();
  bool IsAudioEnabled() const { return m_withAudio; }  // [host thread]

  // The video profile shared by every share: set by any host thread, read
  // whole by the next Start (a running share keeps its own). [host thread]
  struct VideoProfile {
    uint32_t width = 1920;
    uint32_t height = 1080;
    uint32_t fps = 5;
  };
  static void SetVideoFps(uint32_t fps);  // 0 is refused
  // A negative width or height is ignored, as the local share ignores it: the
  // card keeps its last valid size. 0 is passed on.
  static void SetVideoResolution(int32_t width, int32_t height);
  static VideoProfile GetVideoProfile();

  // What the capture card delivers. onAudioFrame always returns true.
  void onVideoFrame(const char* data, int32_t valueA, int32_t valueB,
                    int64_t valueC);  // [peer video thread]
  bool onAudioFrame(const char* data, int64_t valueA, int64_t valueB,
                    int64_t valueC);  // [peer audio thread]
  // One 10 ms element into destination (the audio plug-in's, at least one
  // element long): 480 sample frames, or 0 when none came within a 40 ms wait.
  // [audio plug-in's pull thread]
  int64_t pullAudio(void* destination, int64_t requested);

  // This share's handle towards the audio plug-in: its own address.
  int64_t Handle() const;

 private:
  void setCaptureCardAudioProfile();

  // Guards s_videoProfile: host threads set it while another starts a share.
  static std::mutex s_profileMutex;
  static VideoProfile s_videoProfile;

  std::unique_ptr<AudioBuffer> m_audioBuffer;  // owned; made by each audio profile
  bool m_emptyFrameNotified = false;           // [peer video thread] after Start
  CaptureCardFrameCallback m_videoCallback;
  CaptureCardFrameCallback m_audioCallback;
  std::atomic<bool> m_withAudio{false};  // set by Start, read by any host thread
  VANTRELL_COMMON::ModulePin m_pin =
      nullptr;                          // taken by the constructor, dropped by the destructor
  std::mutex m_mutex;                   // sound hand-off; taken before the buffer's lock
  std::condition_variable m_audioCond;  // an element was queued
};

}  // namespace VANTRELL_SCREENSHARE
