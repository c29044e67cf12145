#include "host/peers/audio_capturer_peer.h"

#include <cmath>
#include <memory>

namespace VANTRELL_HOST {

int32_t AudioCapturerPeer::Handle(const char* caller, uint64_t id, void* rawBlock) {
  std::lock_guard<std::mutex> lock(m_control);
  if (id == VantrellAudiocapturer_StartCapture) {
    auto* block = static_cast<VantrellAudiocapturerStartCaptureBlock*>(rawBlock);
    m_log.Add(caller, id, block, sizeof(*block), {CopyPeerText(block->text)});
    m_worker.Stop();
    block->result = m_startResult;
    const VantrellAudiocapturerSoundFn deliver = block->callback;
    if (deliver == nullptr) return 0;
    // Sound is made on the worker thread; the buffer and phase live there.
    auto samples = std::make_shared<std::vector<int16_t>>(kFramesPerBuffer * kChannels);
    const double step = 2.0 * 3.14159265358979323846 * m_toneHz / kSampleRate;
    m_worker.Start(m_period, [this, deliver, samples, step](uint64_t tick) {
      for (int frame = 0; frame < kFramesPerBuffer; ++frame) {
        const double t = static_cast<double>(tick * kFramesPerBuffer + frame);
        const auto value = static_cast<int16_t>(std::lround(8000.0 * std::sin(step * t)));
        for (int channel = 0; channel < kChannels; ++channel) {
          (*samples)[frame * kChannels + channel] = value;
        }
      }
      deliver(reinterpret_cast<const char*>(samples->data()), static_cast<int64_t>(tick),
              kFramesPerBuffer, sizeof(int16_t), kChannels);
      ++m_delivered;
    });
    return 0;
  }
  if (id == VantrellAudiocapturer_StopCapture) {
    m_log.Add(caller, id, nullptr, 0);  // its one byte is not set: not read
    m_worker.Stop();
    return 0;
  }
  m_log.Add(caller, id, nullptr, 0);
  return 0;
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

void AudioCapturerPeer::Stop() {
  std::lock_guard<std::mutex> lock(m_control);
  m_worker.Stop();
}

bool AudioCapturerPeer::Capturing() const {
  std::lock_guard<std::mutex> lock(m_control);
  return m_worker.Running();
}

}  // namespace VANTRELL_HOST
