/*
 * Sends requests to the audio capturer plug-in through a stored callFunction and receives its
 * captured sound in SoundEntry. SoundEntry forwards to the file-scope sound slot that StartCapture
 * fills.
 */
#include "peers/audiocapturer_requester.h"

#include <utility>

#include "frame/boundary_guard.h"
#include "frame/log_instance.h"
#include "peers/peer_resources.h"
#include "peers/peer_slot.h"
#include "peers/request_channel.h"

namespace VANTRELL_AUDIOCAPTURER {
namespace {

// Set by StartCapture, read by SoundEntry.
VANTRELL_PEERS::PeerSlot<SoundCallback> g_soundSlot;

}  // namespace

void VantrellAudiocapturerRequester::SetCallFunction(VANTRELL_COMMON::CallFunction callFunction) {
  m_callFunction.Set(callFunction);
}

int64_t VantrellAudiocapturerRequester::StartCapture(const std::string& text,
                                                     SoundCallback callback) {
  // Returning -1 separates an unsent request from a peer that leaves the 0 preset.
  if (!m_callFunction.IsSet()) {
    VANTRELL_LOG::Log(4, "peer request {} not sent: no callFunction", kStartCaptureRequest);
    return -1;
  }
  KeepAliveList keepAlive;
  StartCaptureBlock block{};
  block.text = VANTRELL_PEERS::KeepText(text, keepAlive);
  // The entry pointer is chosen from callback before the move empties it, and the slot is set
  // before the request so early deliveries find it.
  block.callback = callback ? SoundEntry : nullptr;
  g_soundSlot.Set(std::move(callback));
  block.result = 0;
  VANTRELL_PEERS::SendRequest(m_callFunction, kStartCaptureRequest, &block);
  return block.result;
}

void VantrellAudiocapturerRequester::StopCapture() {
  VANTRELL_PEERS::UnsetByteBlock block;
  VANTRELL_PEERS::SendRequest(m_callFunction, kStopCaptureRequest, &block);
}

int32_t VantrellAudiocapturerRequester::RequestI3(I3Request id, const int32_t& first,
                                                  const int32_t& second, const int32_t& third) {
  // The three values are copied into the block in order, and the peer's fields are not read back.
  VANTRELL_PEERS::Int64TripleBlock block{first, second, third};
  return VANTRELL_PEERS::SendRequest(m_callFunction, static_cast<uint64_t>(id), &block);
}

void VANTRELL_CALL SoundEntry(const char* data, int64_t first, int64_t frames,
                              int64_t bytesPerSample, int64_t channels) noexcept {
  VANTRELL_COMMON::CallGuarded("audio capturer sound callback", [&] {
    // There is one Get per delivery, so the check and the call use the same callback value even if
    // StartCapture replaces the slot meanwhile.
    const auto callback = g_soundSlot.Get();
    if (!callback) {
      VANTRELL_LOG::Log(5, "audio capturer sound callback called with an empty slot");
      return;
    }
    (*callback)(data, first, frames, bytesPerSample, channels);
  });
}

}  // namespace VANTRELL_AUDIOCAPTURER
