// The peer plug-in channels as the rest of the plug-in sees them: requests to
// the audio capturer, audio and capture card plug-ins, and their messages.
#pragma once

#include <cstdint>

#include "frame/host_functions.h"
#include "peers/audio_requester.h"
#include "peers/audiocapturer_requester.h"
#include "peers/capturecard_requester.h"
#include "peers/dispatchers.h"

namespace VANTRELL_PEERS {

// For each peer in the order audio capturer, audio, capture card: the
// Requester, given callFunction (borrowed from the host until ShutDownPeers),
// then the Responser, then the Slot; existing ones are reused. [host thread, alone]
void StartUpPeers(VANTRELL_COMMON::CallFunction callFunction);

// ExportedUninit's part: the Requesters forget callFunction (waiting for
// requests in flight) but stay, since a capture thread may still send a stop;
// the six dispatchers, reached only through exports, are destroyed. [host
// thread, alone]
void ForgetHost();

// Destroys those nine in the same order, each only if it exists: at unload.
// [host thread, alone]
void ShutDownPeers();

// A message from ExportedOnReceive, offered to the Responsers of the audio
// capturer, audio and capture card in that order, each created on first use.
// The block is the host's, read during the call only. [host thread]
void OfferReceivedMessage(uint64_t id, const void* block);

// The same for ExportedOnDelegate and the three Slots. [host thread]
void OfferDelegatedMessage(uint64_t id, const void* block);

}  // namespace VANTRELL_PEERS
