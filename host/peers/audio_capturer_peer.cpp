#include "host/peers/audio_capturer_peer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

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
    m_worker.Stop();
    m_system.reset();
    const char* fromEnvironment = std::getenv("VT_SOUND_SOURCE");
    const std::string asked = !m_soundSource.empty() ? m_soundSource
                              : fromEnvironment != nullptr && *fromEnvironment != '\0'
                                  ? fromEnvironment
                                  : "auto";
    if (!startSource(asked)) {
      block->result = -1;
      return 0;
    }
    block->result = m_startResult;
    const VantrellAudiocapturerSoundFn deliver = block->callback;
    if (deliver == nullptr) {
      m_system.reset();
      return 0;
    }
    // Sound is made on the worker thread; the buffer and phase live there.
    auto samples = std::make_shared<std::vector<int16_t>>(kFramesPerBuffer * kChannels);
    const auto send = [this, deliver, samples](uint64_t tick) {
      deliver(reinterpret_cast<const char*>(samples->data()), static_cast<int64_t>(tick),
              kFramesPerBuffer, sizeof(int16_t), kChannels);
      ++m_delivered;
    };
    if (SystemSound* system = m_system.get()) {
      bool lostNoted = false;
      m_worker.Start(m_period, [this, send, samples, system, lostNoted](uint64_t tick) mutable {
        system->Take(samples->data(), kFramesPerBuffer);
        std::string why;
        if (!lostNoted && system->Lost(why)) {
          lostNoted = true;
          note("system sound stopped (" + why + "); silence from here on");
        }
        send(tick);
      });
      return 0;
    }
    const double step = 2.0 * 3.14159265358979323846 * m_toneHz / kSampleRate;
    m_worker.Start(m_period, [send, samples, step](uint64_t tick) {
      for (int frame = 0; frame < kFramesPerBuffer; ++frame) {
        const double t = static_cast<double>(tick * kFramesPerBuffer + frame);
        const auto value = static_cast<int16_t>(std::lround(8000.0 * std::sin(step * t)));
        for (int channel = 0; channel < kChannels; ++channel) {
          (*samples)[frame * kChannels + channel] = value;
        }
      }
      send(tick);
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
  m_lastSource = {};
  if (asked == "tone") {
    m_lastSource = {"tone", "asked for"};
    return true;
  }
  if (asked != "system" && asked != "auto") {
    note("sound source '" + asked + "' is not auto, system or tone; no sound");
    return false;
  }
  std::string why;
  m_system = SystemSound::Open(kServerDeadline, why);
  if (m_system != nullptr) {
    m_lastSource = {"system", (asked == "auto" ? "a sound server answers: " : "asked for: ") +
                                  m_system->Description()};
    return true;
  }
  if (asked == "auto") {
    m_lastSource = {"tone", why};
    return true;
  }
  note("system sound cannot start (" + why + "); no sound");
  return false;
}

void AudioCapturerPeer::note(const std::string& line) {
  std::fprintf(stderr, "audio capturer peer: %s\n", line.c_str());
}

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
  std::lock_guard<std::mutex> lock(m_control);
  return m_lastSource;
}

}  // namespace VANTRELL_HOST
