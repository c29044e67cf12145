/*
 * Acts as the capture card peer. Handle records each request in m_log while holding m_control,
 * then stores profiles, lists one fixed device, or starts or stops capture. startCapture copies
 * the profiles and starts one PacedWorker per given callback: grey I420 frames whose luma
 * brightens, and 10 ms blocks of sound. The worker lambdas touch only their own buffers and the
 * atomic counters, never m_control, so stopCapture can join them while a request holds that lock.
 */
#include "host/peers/capture_card_peer.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "host/peers/tone.h"

namespace VANTRELL_HOST {

namespace {

// Upper bounds checked by startCapture; a profile outside them starts no delivery for that
// callback.
constexpr int64_t kLargestSide = 16384;
constexpr int64_t kLargestRate = 384000;
constexpr int64_t kLargestChannels = 32;

}  // namespace

int32_t CaptureCardPeer::Handle(const char* caller, uint64_t id, void* rawBlock) {
  // Held for the whole request, so the joins done by StopCapture or a repeated StartCapture happen
  // under it, and each request waits for any other to finish.
  std::lock_guard<std::mutex> lock(m_control);
  switch (id) {
    case VantrellCapturecard_SetVideoProfile:
    case VantrellCapturecard_SetAudioProfile: {
      const auto* block = static_cast<const VantrellPeerInt64TripleBlock*>(rawBlock);
      m_log.Add(caller, id, block, sizeof(*block));
      if (id == VantrellCapturecard_SetVideoProfile) {
        m_profiles.width = block->first;
        m_profiles.height = block->second;
        m_profiles.fps = block->third;
      } else {
        m_profiles.sampleRate = block->first;
        m_profiles.bitsPerSample = block->second;
        m_profiles.channels = block->third;
      }
      return 0;
    }
    case VantrellCapturecard_StartCapture: {
      const auto* block = static_cast<const VantrellCapturecardStartCaptureBlock*>(rawBlock);
      m_log.Add(caller, id, block, sizeof(*block), {CopyPeerText(block->deviceId)});
      startCapture(*block);
      return 0;
    }
    case VantrellCapturecard_StopCapture:
      m_log.Add(caller, id, nullptr, 0);  // its one byte is not set: not read
      stopCapture();
      return 0;
    case VantrellCapturecard_ListDevices1:
    case VantrellCapturecard_ListDevices2: {
      auto* block = static_cast<VantrellCapturecardDeviceListBlock*>(rawBlock);
      m_log.Add(caller, id, block, sizeof(*block));
      // Rebuilt on every list request; the records pointer handed back stays valid until the next
      // list request reassigns m_listed or the peer is destroyed.
      m_listed = {{kDeviceId, kDeviceName}};
      block->records = m_listed.data();
      block->count = static_cast<uint32_t>(m_listed.size());
      return 0;
    }
    default:
      m_log.Add(caller, id, nullptr, 0);
      return 0;
  }
}

void CaptureCardPeer::startCapture(const VantrellCapturecardStartCaptureBlock& block) {
  // Ends any running capture first, so a repeated StartCapture restarts both streams with the
  // profiles as they are now.
  stopCapture();
  // A copy, so a profile request during a capture takes effect only at the next StartCapture.
  const Profiles profiles = m_profiles;
  if (const VantrellCapturecardFrameFn deliver = block.callback1) {
    const bool sane = profiles.width > 0 && profiles.width <= kLargestSide && profiles.height > 0 &&
                      profiles.height <= kLargestSide && profiles.fps > 0;
    if (sane) {
      // Odd sides round up for the half-size chroma planes: 1920x1080 gives luma 2073600 and two
      // planes of 960*540 = 518400, a 3110400-byte frame, all bytes starting at 128.
      const int64_t chromaSize = ((profiles.width + 1) / 2) * ((profiles.height + 1) / 2);
      const int64_t lumaSize = profiles.width * profiles.height;
      const int64_t frameSize = lumaSize + 2 * chromaSize;
      auto frame = std::make_shared<std::vector<uint8_t>>(static_cast<std::size_t>(frameSize), 128);
      const bool emptyFirst = m_emptyFirstFrame;
      // At the default fps of 5 the period is 200000 µs; an fps above 1000000 gives zero, which
      // runs the worker back to back.
      const auto period = m_videoPeriod.count() != 0
                              ? m_videoPeriod
                              : std::chrono::microseconds(1000000 / profiles.fps);
      m_video.Start(
          period, [this, deliver, frame, profiles, lumaSize, frameSize, emptyFirst](uint64_t tick) {
            // Only tick 0 can be the empty frame, and it is counted as delivered like the rest.
            if (emptyFirst && tick == 0) {
              deliver(nullptr, profiles.width, profiles.height, 0);
            } else {
              // The picture brightens frame by frame; chroma stays grey.
              std::memset(frame->data(), static_cast<int>(16 + (tick * 4) % 220),
                          static_cast<std::size_t>(lumaSize));
              // The luma value set above runs 16, 20, … 232 and returns to 16 at tick 55, because
              // (tick*4)%220 repeats every 55 ticks.
              deliver(reinterpret_cast<const char*>(frame->data()), profiles.width, profiles.height,
                      frameSize);
            }
            ++m_videoFrames;
          });
    }
  }
  if (const VantrellCapturecardFrameFn deliver = block.callback2) {
    // At least 100 Hz, so one hundredth of a second holds a sample frame, with 1 to 32 channels
    // and whole-byte depths from 8 to 32 bits.
    const bool sane = profiles.sampleRate >= 100 && profiles.sampleRate <= kLargestRate &&
                      profiles.channels > 0 && profiles.channels <= kLargestChannels &&
                      profiles.bitsPerSample >= 8 && profiles.bitsPerSample <= 32 &&
                      profiles.bitsPerSample % 8 == 0;
    if (sane) {
      const int64_t frames = profiles.sampleRate / 100;
      // 48000 Hz, 2 channels, 16 bits gives 480 frames and 1920 bytes in 960 words; the +1 below
      // covers odd counts, as 8-bit mono at 44100 Hz gives 441 bytes and 221 words.
      const int64_t bytes = frames * profiles.channels * (profiles.bitsPerSample / 8);
      // 16-bit words: the tone is written as such; other depths stay silent.
      auto sound =
          std::make_shared<std::vector<int16_t>>(static_cast<std::size_t>(bytes + 1) / 2, 0);
      const auto period =
          m_audioPeriod.count() != 0 ? m_audioPeriod : std::chrono::microseconds(10000);
      m_audio.Start(period, [this, deliver, sound, profiles, frames, bytes](uint64_t tick) {
        if (profiles.bitsPerSample == 16) {
          // The start frame tick*frames keeps the tone continuous across blocks: tick 3 at 480
          // frames starts at frame 1440.
          FillTone(sound->data(), static_cast<int64_t>(tick) * frames, frames, profiles.channels,
                   440.0, static_cast<double>(profiles.sampleRate));
        }
        deliver(reinterpret_cast<const char*>(sound->data()), frames, bytes,
                static_cast<int64_t>(tick));
        ++m_audioFrames;
      });
    }
  }
}

// Each Stop joins its thread and returns at once when idle, so after this no callback is running.
void CaptureCardPeer::stopCapture() {
  m_video.Stop();
  m_audio.Stop();
}

void CaptureCardPeer::SetEmptyFirstFrame(bool on) {
  std::lock_guard<std::mutex> lock(m_control);
  m_emptyFirstFrame = on;
}

void CaptureCardPeer::SetPeriods(std::chrono::microseconds video, std::chrono::microseconds audio) {
  std::lock_guard<std::mutex> lock(m_control);
  m_videoPeriod = video;
  m_audioPeriod = audio;
}

void CaptureCardPeer::Stop() {
  std::lock_guard<std::mutex> lock(m_control);
  stopCapture();
}

CaptureCardPeer::Profiles CaptureCardPeer::CurrentProfiles() const {
  std::lock_guard<std::mutex> lock(m_control);
  return m_profiles;
}

// True while either worker's thread exists, so an audio-only or video-only capture also counts.
bool CaptureCardPeer::Capturing() const {
  std::lock_guard<std::mutex> lock(m_control);
  return m_video.Running() || m_audio.Running();
}

}  // namespace VANTRELL_HOST
