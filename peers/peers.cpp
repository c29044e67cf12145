/*
 * Creates, disconnects and destroys the nine per-peer singletons, and routes host messages to the
 * dispatchers. StartUpPeers gives callFunction to each Requester and creates the dispatchers.
 * ForgetHost cuts the Requesters off from the host but keeps them, while it destroys the
 * dispatchers. ShutDownPeers destroys all nine at unload.
 */
#include "peers/peers.h"

namespace VANTRELL_PEERS {

using VANTRELL_AUDIO::VantrellAudioRequester;
using VANTRELL_AUDIO::VantrellAudioResponser;
using VANTRELL_AUDIO::VantrellAudioSlot;
using VANTRELL_AUDIOCAPTURER::VantrellAudiocapturerRequester;
using VANTRELL_AUDIOCAPTURER::VantrellAudiocapturerResponser;
using VANTRELL_AUDIOCAPTURER::VantrellAudiocapturerSlot;
using VANTRELL_CAPTURECARD::VantrellCapturecardRequester;
using VANTRELL_CAPTURECARD::VantrellCapturecardResponser;
using VANTRELL_CAPTURECARD::VantrellCapturecardSlot;

void StartUpPeers(VANTRELL_COMMON::CallFunction callFunction) {
  VantrellAudiocapturerRequester::GetInstance()->SetCallFunction(callFunction);
  // The result is ignored; the call only creates the dispatcher now, on the host thread, so its
  // table is built before any message arrives.
  VantrellAudiocapturerResponser::GetInstance();
  VantrellAudiocapturerSlot::GetInstance();
  VantrellAudioRequester::GetInstance()->SetCallFunction(callFunction);
  VantrellAudioResponser::GetInstance();
  VantrellAudioSlot::GetInstance();
  VantrellCapturecardRequester::GetInstance()->SetCallFunction(callFunction);
  VantrellCapturecardResponser::GetInstance();
  VantrellCapturecardSlot::GetInstance();
}

void ForgetHost() {
  // Exists is checked first so that clearing callFunction never creates a Requester that was not
  // there.
  if (VantrellAudiocapturerRequester::Exists()) {
    VantrellAudiocapturerRequester::GetInstance()->SetCallFunction(nullptr);
  }
  VantrellAudiocapturerResponser::DestroyInstance();
  VantrellAudiocapturerSlot::DestroyInstance();
  if (VantrellAudioRequester::Exists())
    VantrellAudioRequester::GetInstance()->SetCallFunction(nullptr);
  VantrellAudioResponser::DestroyInstance();
  VantrellAudioSlot::DestroyInstance();
  if (VantrellCapturecardRequester::Exists()) {
    VantrellCapturecardRequester::GetInstance()->SetCallFunction(nullptr);
  }
  VantrellCapturecardResponser::DestroyInstance();
  VantrellCapturecardSlot::DestroyInstance();
}

void ShutDownPeers() {
  VantrellAudiocapturerRequester::DestroyInstance();
  VantrellAudiocapturerResponser::DestroyInstance();
  VantrellAudiocapturerSlot::DestroyInstance();
  VantrellAudioRequester::DestroyInstance();
  VantrellAudioResponser::DestroyInstance();
  VantrellAudioSlot::DestroyInstance();
  VantrellCapturecardRequester::DestroyInstance();
  VantrellCapturecardResponser::DestroyInstance();
  VantrellCapturecardSlot::DestroyInstance();
}

void OfferReceivedMessage(uint64_t id, const void* block) {
  // The results of OnMessage are discarded, so every message reaches all three Responsers whether
  // or not an earlier one had a row for it. A null block makes each of them return without a
  // lookup.
  VantrellAudiocapturerResponser::GetInstance()->OnMessage(id, block);
  VantrellAudioResponser::GetInstance()->OnMessage(id, block);
  VantrellCapturecardResponser::GetInstance()->OnMessage(id, block);
}

void OfferDelegatedMessage(uint64_t id, const void* block) {
  // The Slots never fill their tables, so these calls only create the Slots and return false.
  VantrellAudiocapturerSlot::GetInstance()->OnMessage(id, block);
  VantrellAudioSlot::GetInstance()->OnMessage(id, block);
  VantrellCapturecardSlot::GetInstance()->OnMessage(id, block);
}

}  // namespace VANTRELL_PEERS
