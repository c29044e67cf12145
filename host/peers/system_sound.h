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
// little is queued it gets silence. The first Take gives sound as soon as it
// can be filled whole, so a recording starts with the server's sound and not
// with a cushion of silence; after a shortfall it gets silence until a
// cushion of `cushionFrames` has built up again, so a server that delivers in
// bursts gives a few whole gaps rather than many small ones. What is queued
// beyond `cushionFrames + slackFrames` is dropped from the oldest end, so a
// faster server clock cannot make the delay grow.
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
  bool m_started = false;  // a Take gave sound: from then on a shortfall waits for the cushion
};

// One recording of the default output's monitor. Made and destroyed on the
// thread that starts and stops the capture; Poll, Take and Lost run on the
// peer audio thread while it lives. Open returns before the server answers,
// so a share does not wait on it: Poll says when its first sound is in, or
// that it will never come. When the server goes away the recording stays
// valid and gives silence; Lost then says why.
class SystemSound {
 public:
  static constexpr int kSampleRate = 48000;
  static constexpr int kChannels = 2;

  enum class Stage {
    kWaiting,   // the server has not answered, or its first sound is not in
    kSounding,  // the server answered and Take can be filled from its sound
    kFailed,    // the server refused, failed or did not answer by the deadline
  };

  // Connects to the sound server the environment names (PULSE_SERVER, or the
  // user's own) and asks it for the recording, without waiting for its
  // answer; `deadline` bounds that answer (Poll then says kFailed). Waits
  // only for the socket, at most a quarter second, so nothing listening is
  // known at once. Never starts a server. On failure returns null and says
  // why in `why`. [the controlling thread]
  static std::unique_ptr<SystemSound> Open(std::chrono::milliseconds deadline, std::string& why);
  // Disconnects without waiting on the server; returns once the client
  // library's thread has ended. [the controlling thread]
  virtual ~SystemSound() = default;

  // Where the start stands. kSounding once `frames` of the server's sound
  // are queued: Take then gives them. kFailed sets `why` and stays.
  // [peer audio thread]
  virtual Stage Poll(std::size_t frames, std::string& why) = 0;
  // Seconds from Open to the server's answer (the recording started); < 0
  // before. [any thread]
  virtual double AnsweredAfter() const = 0;
  // When the server answered, on the steady clock; its epoch before. [any thread]
  virtual std::chrono::steady_clock::time_point AnsweredAt() const = 0;
  // See SoundQueue::Take. [peer audio thread]
  virtual std::size_t Take(int16_t* out, std::size_t frames) = 0;
  // True once the server has gone away or ended the recording after it
  // answered; `why` then says how. [any thread]
  virtual bool Lost(std::string& why) const = 0;
  // Which server and source, for people; "" until the server answered.
  // [any thread]
  virtual std::string Description() const = 0;
};

}  // namespace VANTRELL_HOST
