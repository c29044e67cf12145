// Stand-in capture card plug-in. It keeps the video and audio profiles it is
// sent; on startCapture it delivers I420 video frames to callback 1 at the
// profile's frame rate and, when callback 2 is given, 10 ms of PCM sound to it,
// each from its own thread, until stopCapture, which returns only once the last
// delivery has returned. It lists one card for the list requests.
//
// Video: (data, width, height, byte count); the optional empty first frame is
// (null, width, height, 0). Sound: (data, sample frames, byte count, sequence
// number from 0), a tone at 16 bits per sample, silence at other widths. The
// data is valid during the call.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "host/peers/paced_worker.h"
#include "host/peers/peer_request_log.h"
#include "vantrell/vantrell_peers.h"

namespace VANTRELL_HOST {

class CaptureCardPeer {
 public:
  struct Profiles {
    int64_t width = 1920, height = 1080, fps = 5;
    int64_t sampleRate = 48000, bitsPerSample = 16, channels = 2;
  };
  static constexpr const char* kDeviceId = "stand-in-card-0";
  static constexpr const char* kDeviceName = "Stand-in capture card";

  ~CaptureCardPeer() { Stop(); }

  // A request with an id of 33867xxx; unknown ids are recorded and return 0
  // without touching the block. [the thread sending the request]
  int32_t Handle(const char* caller, uint64_t id, void* block);

  // Control surface, read by the next startCapture. [any thread]
  void SetEmptyFirstFrame(bool on);
  // Zero (the default) paces video by the profile's frame rate and sound by 10 ms.
  void SetPeriods(std::chrono::microseconds video, std::chrono::microseconds audio);
  // Ends a capture as stopCapture does. [any thread]
  void Stop();

  // Read back. [any thread]
  std::vector<PeerRequest> Requests() const { return m_log.Requests(); }
  Profiles CurrentProfiles() const;
  uint64_t VideoFramesDelivered() const { return m_videoFrames.load(); }
  uint64_t AudioFramesDelivered() const { return m_audioFrames.load(); }
  bool Capturing() const;

 private:
  void startCapture(const VantrellCapturecardStartCaptureBlock& block);
  void stopCapture();

  mutable std::mutex m_control;  // one request at a time
  PacedWorker m_video;
  PacedWorker m_audio;
  PeerRequestLog m_log;
  std::atomic<uint64_t> m_videoFrames{0};
  std::atomic<uint64_t> m_audioFrames{0};
  Profiles m_profiles;
  bool m_emptyFirstFrame = false;
  std::chrono::microseconds m_videoPeriod{0};
  std::chrono::microseconds m_audioPeriod{0};
  std::vector<CaptureCardDeviceFFI> m_listed;  // lent to list requests
};

}  // namespace VANTRELL_HOST
