// What the computer plays, for the stand-in audio capturer: the default
// output's monitor, read through the sound server's client library (loaded at
// run time, so the peers load where it is missing) as 48 kHz stereo s16le, and
// handed out in buffers at the peer's own pace.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace VANTRELL_HOST {

// The samples between the sound server's thread (the producer, which pushes
// what arrives, in whatever pieces) and the peer audio thread (the consumer,
// which takes whole buffers on its clock). The consumer never waits: while too
// little is queued it gets silence, and after a shortfall it gets silence
// until a cushion of `cushionFrames` has built up again, so a server that
// delivers in bursts gives a few whole gaps rather than many small ones. What
// is queued beyond `cushionFrames + slackFrames` is dropped from the oldest
// end, so a faster server clock cannot make the delay grow.
class SoundQueue {
 public:
  SoundQueue(int channels, std::size_t cushionFrames, std::size_t slackFrames);

  // Appends frames; null data appends silence (a hole the server reported).
  // [the sound server's thread]
  void Push(const int16_t* data, std::size_t frames);
  // Fills frames * channels samples: queued sound, or silence. Returns the
  // frames that were sound. [peer audio thread]
  std::size_t Take(int16_t* out, std::size_t frames);
  std::size_t QueuedFrames() const;  // [any thread]

 private:
  const int m_channels;
  const std::size_t m_cushion, m_slack;
  mutable std::mutex m_mutex;
  std::vector<int16_t> m_samples;  // a ring of whole frames
  std::size_t m_head = 0, m_frames = 0;
  bool m_flowing = false;  // false: building the cushion, Take gives silence
};

// One recording of the default output's monitor. Made and destroyed on the
// thread that starts and stops the capture; Take runs on the peer audio
// thread while it lives. When the server goes away the recording stays
// valid and gives silence; Lost then says why.
class SystemSound {
 public:
  static constexpr int kSampleRate = 48000;
  static constexpr int kChannels = 2;

  // Connects to the sound server the environment names (PULSE_SERVER, or the
  // user's own) and starts recording, waiting at most `deadline`. Never
  // starts a server. On failure returns null and says why in `why`.
  // [the controlling thread]
  static std::unique_ptr<SystemSound> Open(std::chrono::milliseconds deadline, std::string& why);
  // Disconnects; returns once the server's thread has ended. [the controlling thread]
  virtual ~SystemSound() = default;

  // See SoundQueue::Take. [peer audio thread]
  virtual std::size_t Take(int16_t* out, std::size_t frames) = 0;
  // True once the server has gone away or ended the recording; `why` then
  // says how. [any thread]
  virtual bool Lost(std::string& why) const = 0;
  // Which server and source, for people. [any thread]
  virtual std::string Description() const = 0;
};

}  // namespace VANTRELL_HOST
