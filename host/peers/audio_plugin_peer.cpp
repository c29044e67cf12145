/*
 * Stands in for the audio plug-in. Each attachAudioSource that passes its checks starts a
 * PacedWorker, kept by the source's handle, that pulls one 10 ms element per tick into a buffer of
 * its own. The worker counts the pulls and passes the returned frames to the sink fixed at attach
 * time. detachAudioSource and Stop stop those workers and drop them from the map.
 */
#include "host/peers/audio_plugin_peer.h"

#include <algorithm>
#include <utility>

namespace VANTRELL_HOST {

namespace {

// Samples are 16-bit; rates from 100 to 384000 Hz and 1 to 32 channels are accepted.
constexpr int64_t kBytesPerSample = 2;
constexpr int64_t kLargestRate = 384000;
constexpr int64_t kLargestChannels = 32;

}  // namespace

int32_t AudioPluginPeer::Handle(const char* caller, uint64_t id, void* rawBlock) {
  std::lock_guard<std::mutex> lock(m_control);
  if (id == VantrellAudio_AttachAudioSource) {
    auto* block = static_cast<VantrellAudioAttachAudioSourceBlock*>(rawBlock);
    m_log.Add(caller, id, block, sizeof(*block), {CopyPeerText(block->name)});
    attach(*block);
    return 0;
  }
  if (id == VantrellAudio_DetachAudioSource) {
    const auto* handle = static_cast<const int64_t*>(rawBlock);
    m_log.Add(caller, id, handle, sizeof(*handle));
    const auto source = m_sources.find(*handle);
    // An unknown handle is recorded and otherwise ignored.
    if (source != m_sources.end()) {
      source->second->Stop();
      m_sources.erase(source);
    }
    return 0;
  }
  m_log.Add(caller, id, nullptr, 0);
  return 0;
}

void AudioPluginPeer::attach(VantrellAudioAttachAudioSourceBlock& block) {
  const VantrellAudioPullFn pull = block.pull;
  const int64_t rate = block.sampleRate;
  const int64_t channels = block.channels;
  // A rate below 100 would give no whole frame per 10 ms element.
  if (pull == nullptr || rate < 100 || rate > kLargestRate || channels < 1 ||
      channels > kLargestChannels) {
    block.result = 0;
    return;
  }
  // 44100 Hz stereo pulls 441 frames of 4 bytes each, a 1764-byte buffer.
  const int64_t framesPerPull = rate / 100;
  const int64_t bytesPerFrame = channels * kBytesPerSample;
  // operator[] keeps an existing worker for the same handle and starts it again with the new pull.
  auto& worker = m_sources[block.handle];
  if (worker == nullptr) worker = std::make_unique<PacedWorker>();
  // The buffer is exactly one element long, so a pull that writes more shows.
  auto buffer = std::make_shared<std::vector<uint8_t>>(
      static_cast<std::size_t>(framesPerPull * bytesPerFrame), 0);
  // The sink is copied here, so SetSink affects only later attaches.
  worker->Start(m_period, [this, pull, buffer, framesPerPull, bytesPerFrame, handle = block.handle,
                           sink = m_sink](uint64_t) {
    // A negative return counts as an empty pull and one above framesPerPull is capped, so the sink
    // never reads past the buffer.
    const int64_t frames =
        std::clamp<int64_t>(pull(buffer->data(), framesPerPull), 0, framesPerPull);
    ++m_pulls;
    m_framesPulled += static_cast<uint64_t>(frames);
    if (frames == 0) ++m_emptyPulls;
    if (sink && frames > 0)
      sink(handle, buffer->data(), static_cast<std::size_t>(frames * bytesPerFrame));
  });
}

void AudioPluginPeer::SetPeriod(std::chrono::microseconds period) {
  std::lock_guard<std::mutex> lock(m_control);
  m_period = period;
}

void AudioPluginPeer::SetSink(SoundSink sink) {
  std::lock_guard<std::mutex> lock(m_control);
  m_sink = std::move(sink);
}

void AudioPluginPeer::Stop() {
  std::lock_guard<std::mutex> lock(m_control);
  for (auto& source : m_sources) source.second->Stop();
  m_sources.clear();
}

std::vector<int64_t> AudioPluginPeer::AttachedHandles() const {
  std::lock_guard<std::mutex> lock(m_control);
  std::vector<int64_t> handles;
  for (const auto& source : m_sources) handles.push_back(source.first);
  return handles;
}

}  // namespace VANTRELL_HOST
