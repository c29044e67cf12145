// Requests to the capture card plug-in, and the entry points through which it
// delivers frames.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "frame/host_functions.h"
#include "frame/singleton.h"
#include "peers/peer_blocks.h"
#include "peers/peer_records.h"
#include "peers/request_channel.h"

namespace VANTRELL_CAPTURECARD {

// One frame forwarded from an entry point: (data, valueA, valueB, valueC), data
// the peer's and valid during the call. Its result goes back to the peer.
// [peer video thread] for slot 1, [peer audio thread] for slot 2
using FrameCallback = std::function<bool(const char*, int64_t, int64_t, int64_t)>;

// Every request is synchronous and runs on the sender's thread. Slots may be
// replaced while the peer calls them (peers/peer_slot.h).
class VantrellCapturecardRequester
    : public VANTRELL_COMMON::Singleton<VantrellCapturecardRequester> {
 public:
  // [host thread, alone]
  void SetCallFunction(VANTRELL_COMMON::CallFunction callFunction);

  // 33867253 and 33867493; each returns callFunction's value. [host thread]
  int32_t SetVideoProfile(int64_t width, int64_t height, int64_t fps);
  int32_t SetAudioProfile(int64_t sampleRate, int64_t bitsPerSample, int64_t channels);
  // 33867248: replaces both slots (an empty callback sends null and empties
  // its slot). [host thread]
  void StartCapture(const std::string& deviceId, FrameCallback callback1, FrameCallback callback2);
  // 33867768. The slots keep their callbacks. [host thread]
  void StopCapture();
  // Shape L2: the list the peer leaves, one entry of two empty texts when it
  // leaves ours. [host thread]
  std::vector<CaptureCardDevice> RequestL2(L2Request id);

 private:
  VANTRELL_PEERS::CallFunctionSlot m_callFunction;
};

// The addresses StartCapture hands the peer. Each calls its slot and returns
// its result; with the slot empty or when the callback throws, logs at level 5
// and returns false. [peer video thread] / [peer audio thread]
bool VANTRELL_CALL FrameEntry1(const char* data, int64_t valueA, int64_t valueB,
                               int64_t valueC) noexcept;
bool VANTRELL_CALL FrameEntry2(const char* data, int64_t valueA, int64_t valueB,
                               int64_t valueC) noexcept;

}  // namespace VANTRELL_CAPTURECARD
