// Stand-in audio capturer plug-in. On startCapture it delivers 10 ms buffers
// of 48 kHz, 16-bit stereo sound to the plug-in's sound entry point from its
// own thread until stopCapture, which returns only once the last delivery has
// returned.
//
// Each delivery is (data, sequence number from 0, 480 frames, 2 bytes per
// sample, 2 channels); data is valid during the call.
//
// The sound comes from one of two sources, chosen at each startCapture by
// SetSoundSource, else by VT_SOUND_SOURCE, else "auto":
//   "tone"    a generated tone (or silence, see SetToneHz);
//   "system"  what the computer plays (SystemSound). startCapture does not
//             wait for the server's answer: nothing is delivered until the
//             server's first sound is in, so the first buffer is the
//             server's (the host pads the gap). The pace then stays the
//             peer's: a buffer the server has not filled in time is padded
//             with silence, and when the server goes away the deliveries go
//             on with silence and one line on standard error. A server that
//             does not answer within 3 s gives silence for good, with a line
//             saying why. When nothing listens, startCapture writes -1 and
//             nothing is delivered;
//   "auto"    "system" when a sound server answers, else "tone" (from the
//             deadline on, when the server listens but does not answer).
// Any other value fails startCapture the same way, with a line saying so.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/peers/paced_worker.h"
#include "host/peers/peer_request_log.h"
#include "host/peers/system_sound.h"
#include "vantrell/vantrell_peers.h"

namespace VANTRELL_HOST {

// The source a startCapture took, and why, for people.
struct SoundSourceChoice {
  // "tone", "system" or "silence" (system asked for, no answer); empty before
  // a start or when it failed. "system" turns into one of the others when
  // the server does not answer, so read it again at the end of a share.
  std::string source;
  std::string why;
  // When a sound server answered (system), on the steady clock; its epoch
  // when none did.
  std::chrono::steady_clock::time_point answeredAt;
};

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
  // "auto", "system" or "tone"; "" (until set): VT_SOUND_SOURCE, else "auto".
  void SetSoundSource(const std::string& source);
  // Ends a capture as stopCapture does. [the controlling thread]
  void Stop();

  // Read back. [any thread]
  std::vector<PeerRequest> Requests() const { return m_log.Requests(); }
  uint64_t BuffersDelivered() const { return m_delivered.load(); }
  bool Capturing() const;
  SoundSourceChoice LastSource() const;

 private:
  // [the controlling thread, peer audio thread]
  void setLastSource(SoundSourceChoice choice);
  mutable std::mutex m_control;  // one request at a time
  // A line on standard error: a source that could not start, a server that
  // went away. [any thread]
  static void note(const std::string& line);
  // Starts the sound source; false leaves nothing to deliver. [under m_control]
  bool startSource(const std::string& asked);

  PacedWorker m_worker;
  std::unique_ptr<SystemSound> m_system;  // read by the worker; reset only once it stopped
  PeerRequestLog m_log;
  std::atomic<uint64_t> m_delivered{0};
  double m_toneHz = 440.0;
  std::chrono::microseconds m_period{10000};
  int64_t m_startResult = 0;
  std::string m_soundSource;
  mutable std::mutex m_sourceMutex;  // the worker sets the source once the server answers
  SoundSourceChoice m_lastSource;    // under m_sourceMutex
};

}  // namespace VANTRELL_HOST
