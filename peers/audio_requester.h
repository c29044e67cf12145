// Requests to the audio plug-in, and the entry points through which it pulls
// sound.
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

namespace VANTRELL_AUDIO {

// Fills destination (the peer's) with sound and returns the sample frames
// written; forwarded from PullEntry (slot B) and CallbackAEntry (slot A).
// [peer audio thread]
using PullCallback = std::function<int64_t(void*, int64_t)>;

// attachAudioSource's format: the audio plug-in's own first field, sample rate
// and channel count.
struct AudioSourceFormat {
  int32_t first = 0;
  int64_t sampleRate = 0;
  int64_t channels = 0;
};

// Shape S5's result.
struct Int64Triple {
  int64_t first = -1;
  int64_t second = -1;
  int64_t third = -1;
  bool operator==(const Int64Triple&) const = default;
};

// Every request is synchronous and runs on the sender's thread. Slots may be
// replaced while the peer calls them (peers/peer_slot.h). Each RequestXX sends
// one of the ids of its shape (peer_blocks.h) and returns the result slot, or
// its preset when the peer writes none.
class VantrellAudioRequester : public VANTRELL_COMMON::Singleton<VantrellAudioRequester> {
 public:
  // [host thread, alone]
  void SetCallFunction(VANTRELL_COMMON::CallFunction callFunction);

  // 33890180: attaches pull (slot B; an empty one sends null and empties the
  // slot) under handle. True unless the peer writes false; false (and the slot
  // untouched) when the request cannot be sent: before ExportedInit or after
  // ExportedUninit. [host thread]
  bool AttachAudioSource(const std::string& name, const AudioSourceFormat& format,
                         PullCallback pull, int64_t handle);
  // 33890144. Slot B keeps its callback. [host thread]
  void DetachAudioSource(int64_t handle);

  // [host thread]
  void RequestE0(E0Request id);
  bool RequestE1(E1Request id);
  int64_t RequestE2(E2Request id);
  void RequestI1(I1Request id, int64_t value);
  int64_t RequestI2(I2Request id, int64_t value);
  bool RequestS1(S1Request id, const std::string& text);
  bool RequestS2(S2Request id, const std::string& text, bool flag);
  int64_t RequestS3(S3Request id, const std::string& text);
  int64_t RequestS4(S4Request id, const std::string& text);
  Int64Triple RequestS5(S5Request id, const std::string& text);
  int64_t RequestS6(S6Request id, const std::string& text, int64_t value);
  // Replaces slot A.
  bool RequestC1(C1Request id, const std::string& text, PullCallback callback, int64_t value);
  std::string RequestT1(T1Request id, const std::string& text);
  AudioDevice RequestR1(R1Request id);
  std::vector<AudioDevice> RequestL1(L1Request id);

 private:
  int32_t send(uint64_t id, void* block);
  // Sends id with block, its text pointing to a copy of text kept alive until
  // the request returns; the caller presets the other fields and reads the
  // results after it (the text pointer is stale by then).
  template <typename Block>
  void sendWithText(uint64_t id, const std::string& text, Block& block);

  VANTRELL_PEERS::CallFunctionSlot m_callFunction;
};

// The addresses the requests hand the peer. Each calls its slot and returns its
// result; with the slot empty or when the callback throws, logs at level 5 and
// returns 0. [peer audio thread]
int64_t VANTRELL_CALL CallbackAEntry(void* destination, int64_t requested) noexcept;
int64_t VANTRELL_CALL PullEntry(void* destination, int64_t requested) noexcept;

}  // namespace VANTRELL_AUDIO
