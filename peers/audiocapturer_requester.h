// Requests to the audio capturer plug-in, and the entry point through which it
// delivers captured sound.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "frame/host_functions.h"
#include "frame/singleton.h"
#include "peers/peer_blocks.h"
#include "peers/request_channel.h"

namespace VANTRELL_AUDIOCAPTURER {

// Delivers one captured buffer, forwarded from SoundEntry: (data, first, frames,
// bytes per sample, channels). data is the peer's, valid during the call.
// [peer audio thread]
using SoundCallback = std::function<void(const char*, int64_t, int64_t, int64_t, int64_t)>;

// Every request is synchronous and runs on the sender's thread. The sound slot
// may be replaced while the peer calls it (peers/peer_slot.h).
class VantrellAudiocapturerRequester
    : public VANTRELL_COMMON::Singleton<VantrellAudiocapturerRequester> {
 public:
  // [host thread, alone]
  void SetCallFunction(VANTRELL_COMMON::CallFunction callFunction);

  // 33834248: asks the peer to capture and deliver sound to callback (an empty
  // one sends null and empties the slot). Returns the block's 64-bit result,
  // 0 when the peer writes none, -1 (and the slot untouched) when the request
  // cannot be sent: before ExportedInit or after ExportedUninit. [host thread]
  int64_t StartCapture(const std::string& text, SoundCallback callback);
  // 33834768. The slot keeps its callback. [host thread]
  void StopCapture();
  // Shape I3; returns callFunction's value. [host thread]
  int32_t RequestI3(I3Request id, const int32_t& first, const int32_t& second,
                    const int32_t& third);

 private:
  VANTRELL_PEERS::CallFunctionSlot m_callFunction;
};

// The address StartCapture hands the peer. Calls the sound slot; with the slot
// empty (the peer kept calling after a later request emptied it) or when the
// callback throws, logs at level 5 and returns. [peer audio thread]
void VANTRELL_CALL SoundEntry(const char* data, int64_t first, int64_t frames,
                              int64_t bytesPerSample, int64_t channels) noexcept;

}  // namespace VANTRELL_AUDIOCAPTURER
