// The share-audio half of the local share: the computer's sound, captured by
// the audio capturer plug-in, counted, checked now and then for silence and
// handed to the host's callback D. The members live in LocalScreenShare.
#pragma once

#include <cstdint>
#include <functional>

namespace VANTRELL_SCREENSHARE {

// Samples frames 0, 1, 3, 7, … (2^k − 1, at most 32 of them) of interleaved
// little-endian PCM, read as unsigned 8-bit (bytesPerSample 1), 32-bit (4) or
// 16-bit (anything else). Calls perChannel with each channel's total divided
// by the sampled frames plus one, then verdict with true when a sampled value
// exceeded 1000. data must hold frames × channels samples; it is borrowed for
// the call. Returns false, calling nothing, for null data or a negative
// channel count; else true. [peer audio thread]
bool CheckAudioLevel(const char* data, uint32_t frames, uint32_t bytesPerSample, int32_t channels,
                     const std::function<void(int, uint64_t)>& perChannel,
                     const std::function<void(bool)>& verdict);

// Buffers handled since the library was loaded, and those with data; never
// reset. Written by the delivery thread, readable anywhere. [any thread]
struct ShareAudioCounts {
  uint64_t audioFrameCount = 0;
  uint64_t notNullAudioFrameCount = 0;
};
ShareAudioCounts CurrentShareAudioCounts();

}  // namespace VANTRELL_SCREENSHARE
