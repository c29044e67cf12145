// Stand-in audio capturer plug-in. On startCapture it delivers 10 ms buffers
// of 48 kHz, 16-bit stereo sound (a tone, or silence) to the plug-in's sound
// entry point from its own thread until stopCapture, which returns only once
// the last delivery has returned.
//
// Each delivery is (data, sequence number from 0, 480 frames, 2 bytes per
// sample, 2 channels); data is valid during the call.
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

class AudioCapturerPeer {
 public:
  static constexpr int kSampleRate = 48000;
  static constexpr int kChannels = 2;
  static constexpr int kFramesPerBuffer = kSampleRate / 100;

  ~AudioCapturerPeer() { Stop(); }

  // A request with an id of 33834xxx; unknown ids are recorded and return 0
  // without touching the block. [the thread sending the request]
  int32_t Handle(const char* caller, uint64_t id, void* block);

  // Control surface, read by the next startCapture. [any thread]
  void SetToneHz(double hz);                         // 0: silence; 440 Hz until set
  void SetPeriod(std::chrono::microseconds period);  // 10 ms until set
  void SetStartResult(int64_t result);  // what startCapture writes as its result; 0 until set
  // Ends a capture as stopCapture does. [the controlling thread]
  void Stop();

  // Read back. [any thread]
  std::vector<PeerRequest> Requests() const { return m_log.Requests(); }
  uint64_t BuffersDelivered() const { return m_delivered.load(); }
  bool Capturing() const;

 private:
  mutable std::mutex m_control;  // one request at a time
  PacedWorker m_worker;
  PeerRequestLog m_log;
  std::atomic<uint64_t> m_delivered{0};
  double m_toneHz = 440.0;
  std::chrono::microseconds m_period{10000};
  int64_t m_startResult = 0;
};

}  // namespace VANTRELL_HOST
