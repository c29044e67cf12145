// Stand-in audio plug-in. attachAudioSource starts pulling through the given
// pull entry point from a thread of its own, one 10 ms element every 10 ms
// (16-bit samples at the format's rate and channel count), until
// detachAudioSource with the same handle, which returns only once the last
// pull has returned. Sources are kept by handle; attaching a handle again
// replaces its source.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "host/peers/paced_worker.h"
#include "host/peers/peer_request_log.h"
#include "vantrell/vantrell_peers.h"

namespace VANTRELL_HOST {

class AudioPluginPeer {
 public:
  // Receives each pull's sound: the source's handle, the bytes of the frames
  // the pull returned (valid during the call). [peer audio thread]
  using SoundSink = std::function<void(int64_t handle, const uint8_t* data, std::size_t bytes)>;

  ~AudioPluginPeer() { Stop(); }

  // A request with an id of 33890xxx; unknown ids are recorded and return 0
  // without touching the block. attachAudioSource leaves the result byte alone
  // when it attaches and writes 0 when it refuses (no pull callback, or a rate
  // or channel count it cannot take). [the thread sending the request]
  int32_t Handle(const char* caller, uint64_t id, void* block);

  // Control surface, read by the next attachAudioSource. [any thread]
  void SetPeriod(std::chrono::microseconds period);  // 10 ms until set
  void SetSink(SoundSink sink);
  // Detaches every source. [any thread]
  void Stop();

  // Read back. [any thread]
  std::vector<PeerRequest> Requests() const { return m_log.Requests(); }
  uint64_t Pulls() const { return m_pulls.load(); }
  uint64_t FramesPulled() const { return m_framesPulled.load(); }
  uint64_t EmptyPulls() const { return m_emptyPulls.load(); }
  std::vector<int64_t> AttachedHandles() const;

 private:
  void attach(VantrellAudioAttachAudioSourceBlock& block);

  mutable std::mutex m_control;  // one request at a time
  PeerRequestLog m_log;
  std::map<int64_t, std::unique_ptr<PacedWorker>> m_sources;
  std::atomic<uint64_t> m_pulls{0};
  std::atomic<uint64_t> m_framesPulled{0};
  std::atomic<uint64_t> m_emptyPulls{0};
  std::chrono::microseconds m_period{10000};
  SoundSink m_sink;
};

}  // namespace VANTRELL_HOST
