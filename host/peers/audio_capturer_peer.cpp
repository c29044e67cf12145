/*
 * Stands in for the audio capturer plug-in. Handle serves startCapture and stopCapture under
 * m_control, picks the source through startSource, and runs a PacedWorker whose ticks fill one
 * shared buffer and hand it to the plug-in's callback. With a system source the worker polls
 * SystemSound until the first sound is in, then settles once on system, tone or silence for the
 * rest of the capture. It reports that choice through setLastSource under a mutex of its own,
 * while the setters only change what the next startCapture reads.
 */
#include "host/peers/audio_capturer_peer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "host/peers/tone.h"

namespace VANTRELL_HOST {
namespace {

// How long startCapture waits for a sound server that accepted the connection.
constexpr std::chrono::milliseconds kServerDeadline{3000};

}  // namespace

int32_t AudioCapturerPeer::Handle(const char* caller, uint64_t id, void* rawBlock) {
  std::lock_guard<std::mutex> lock(m_control);
  if (id == VantrellAudiocapturer_StartCapture) {
    auto* block = static_cast<VantrellAudiocapturerStartCaptureBlock*>(rawBlock);
    m_log.Add(caller, id, block, sizeof(*block), {CopyPeerText(block->text)});
    // The worker is stopped before m_system is reset because its ticks read m_system; a second
    // startCapture therefore ends the first capture.
    m_worker.Stop();
    m_system.reset();
    const char* fromEnvironment = std::getenv("VT_SOUND_SOURCE");
    // Precedence: SetSoundSource, then a non-empty VT_SOUND_SOURCE, then "auto".
    const std::string asked = !m_soundSource.empty() ? m_soundSource
                              : fromEnvironment != nullptr && *fromEnvironment != '\0'
                                  ? fromEnvironment
                                  : "auto";
    if (!startSource(asked)) {
      block->result = -1;
      return 0;
    }
    // The SetStartResult value is written only once a source has started; a failed start writes
    // -1.
    block->result = m_startResult;
    const VantrellAudiocapturerSoundFn deliver = block->callback;
    // Without a callback nothing could be delivered, so no worker starts and the system source is
    // let go.
    if (deliver == nullptr) {
      m_system.reset();
      return 0;
    }
    // Sound is made on the worker thread; the buffer, phase and sequence live there.
    auto samples = std::make_shared<std::vector<int16_t>>(kFramesPerBuffer * kChannels);
    // FillTone is given the buffer's first frame, sequence × 480: sequence 3 starts at frame 1440.
    const auto tone = [samples, hz = m_toneHz](uint64_t sequence) {
      FillTone(samples->data(), static_cast<int64_t>(sequence) * kFramesPerBuffer, kFramesPerBuffer,
               kChannels, hz, kSampleRate);
    };
    const auto send = [this, deliver, samples](uint64_t sequence) {
      deliver(reinterpret_cast<const char*>(samples->data()), static_cast<int64_t>(sequence),
              kFramesPerBuffer, sizeof(int16_t), kChannels);
      // m_delivered is never reset, so it counts buffers across every capture.
      ++m_delivered;
    };
    SystemSound* system = m_system.get();
    if (system == nullptr) {
      // Without a server the worker's tick number serves as the delivery sequence.
      m_worker.Start(m_period, [send, tone](uint64_t tick) {
        tone(tick);
        send(tick);
      });
      return 0;
    }
    // Nothing is delivered until the server's first sound is in (the host
    // pads that gap), so the first buffer is the server's and not silence of
    // the peer's own. A server that never answers gives silence for good,
    // or the tone under "auto".
    enum class Feed { kWaiting, kSystem, kTone, kSilence };
    const bool fallBack = asked == "auto";
    // feed, lostNoted and sequence live in the mutable lambda and belong to the worker alone.
    // sequence counts only deliveries, so the ticks spent waiting leave no gap and the first
    // delivered buffer is sequence 0.
    m_worker.Start(m_period, [this, send, tone, samples, system, fallBack, feed = Feed::kWaiting,
                              lostNoted = false, sequence = uint64_t{0}](uint64_t) mutable {
      if (feed == Feed::kWaiting) {
        std::string why;
        switch (system->Poll(kFramesPerBuffer, why)) {
          case SystemSound::Stage::kWaiting:
            // A waiting tick returns before send, so nothing is delivered and the sequence stays
            // put.
            return;
          case SystemSound::Stage::kSounding:
            feed = Feed::kSystem;
            char answered[64];
            std::snprintf(answered, sizeof(answered), "; it answered after %.3f s",
                          system->AnsweredAfter());
            setLastSource({"system",
                           (fallBack ? "a sound server answers: " : "asked for: ") +
                               system->Description() + answered,
                           system->AnsweredAt()});
            break;
          case SystemSound::Stage::kFailed:
            if (fallBack) {
              feed = Feed::kTone;
              setLastSource({"tone", why, {}});
            } else {
              feed = Feed::kSilence;
              setLastSource({"silence", "system asked for: " + why, {}});
              note("system sound cannot start (" + why + "); silence");
            }
            break;
        }
      }
      // Once the wait ends, the same tick falls through to here and delivers its first buffer at
      // once.
      if (feed == Feed::kSystem) {
        system->Take(samples->data(), kFramesPerBuffer);
        std::string why;
        // The loss is reported once; Take is still called on every later tick.
        if (!lostNoted && system->Lost(why)) {
          lostNoted = true;
          note("system sound stopped (" + why + "); silence from here on");
        }
      } else if (feed == Feed::kTone) {
        tone(sequence);
      } else if (feed == Feed::kSilence) {
        std::fill(samples->begin(), samples->end(), int16_t{0});
      }
      send(sequence++);
    });
    return 0;
  }
  if (id == VantrellAudiocapturer_StopCapture) {
    m_log.Add(caller, id, nullptr, 0);  // its one byte is not set: not read
    m_worker.Stop();
    m_system.reset();
    return 0;
  }
  m_log.Add(caller, id, nullptr, 0);
  return 0;
}

bool AudioCapturerPeer::startSource(const std::string& asked) {
  // Cleared first, so a start that fails leaves the source empty.
  setLastSource({});
  if (asked == "tone") {
    setLastSource({"tone", "asked for", {}});
    return true;
  }
  if (asked != "system" && asked != "auto") {
    note("sound source '" + asked + "' is not auto, system or tone; no sound");
    return false;
  }
  std::string why;
  // Open returns null and fills in why when nothing listens; a non-null source may still never
  // answer, which the worker settles later.
  m_system = SystemSound::Open(kServerDeadline, why);
  if (m_system != nullptr) {
    setLastSource({"system",
                   asked == "auto" ? "a sound server listens; no answer yet"
                                   : "asked for; no answer from the sound server yet",
                   {}});
    return true;
  }
  // Under "auto" a server that does not listen means the tone at once; under "system" startCapture
  // fails.
  if (asked == "auto") {
    setLastSource({"tone", why, {}});
    return true;
  }
  note("system sound cannot start (" + why + "); no sound");
  return false;
}

void AudioCapturerPeer::note(const std::string& line) {
  std::fprintf(stderr, "audio capturer peer: %s\n", line.c_str());
}

// Each setter waits for any request under way and takes effect at the next startCapture.
void AudioCapturerPeer::SetToneHz(double hz) {
  std::lock_guard<std::mutex> lock(m_control);
  m_toneHz = hz;
}

void AudioCapturerPeer::SetPeriod(std::chrono::microseconds period) {
  std::lock_guard<std::mutex> lock(m_control);
  m_period = period;
}

void AudioCapturerPeer::SetStartResult(int64_t result) {
  std::lock_guard<std::mutex> lock(m_control);
  m_startResult = result;
}

void AudioCapturerPeer::SetSoundSource(const std::string& source) {
  std::lock_guard<std::mutex> lock(m_control);
  m_soundSource = source;
}

void AudioCapturerPeer::Stop() {
  std::lock_guard<std::mutex> lock(m_control);
  m_worker.Stop();
  m_system.reset();
}

bool AudioCapturerPeer::Capturing() const {
  std::lock_guard<std::mutex> lock(m_control);
  return m_worker.Running();
}

SoundSourceChoice AudioCapturerPeer::LastSource() const {
  // A lock apart from m_control: the worker sets the source while Stop or Handle may hold
  // m_control and wait for that worker to end, so sharing one lock would leave both waiting.
  std::lock_guard<std::mutex> lock(m_sourceMutex);
  return m_lastSource;
}

void AudioCapturerPeer::setLastSource(SoundSourceChoice choice) {
  std::lock_guard<std::mutex> lock(m_sourceMutex);
  m_lastSource = std::move(choice);
}

}  // namespace VANTRELL_HOST
