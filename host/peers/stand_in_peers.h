// The three stand-in peer plug-ins behind one host callFunction, shared by the
// reference host and the tests. Requests are routed by id range: 33834xxx to
// the audio capturer, 33867xxx to the capture card, 33890xxx to the audio
// plug-in; any other id is recorded and answered with -1.
#pragma once

#include <cstdint>
#include <vector>

#include "host/peers/audio_capturer_peer.h"
#include "host/peers/audio_plugin_peer.h"
#include "host/peers/capture_card_peer.h"
#include "host/peers/peer_request_log.h"

namespace VANTRELL_HOST {

// One set at a time: the newest object is the one CallFunction reaches.
class StandInPeers {
 public:
  StandInPeers();
  // Stops every peer (their threads are joined), then no longer receives;
  // destroy it only while no request is running.
  ~StandInPeers();
  StandInPeers(const StandInPeers&) = delete;
  StandInPeers& operator=(const StandInPeers&) = delete;

  // The host function to lend the plug-in at ExportedInit. Runs the request
  // synchronously; without a live StandInPeers it returns -1 and touches
  // nothing. [the thread sending the request]
  static int32_t VANTRELL_CALL CallFunction(const char* caller, uint64_t id, void* block);
  static VantrellCallFunction Function() { return &CallFunction; }

  // Stops every capture and pull, as the stop requests do. [any thread]
  void StopAll();

  AudioCapturerPeer& AudioCapturer() { return m_audioCapturer; }
  CaptureCardPeer& CaptureCard() { return m_captureCard; }
  AudioPluginPeer& Audio() { return m_audio; }
  // Requests of no peer's range. [any thread]
  std::vector<PeerRequest> UnroutedRequests() const { return m_unrouted.Requests(); }

 private:
  int32_t route(const char* caller, uint64_t id, void* block);

  AudioCapturerPeer m_audioCapturer;
  CaptureCardPeer m_captureCard;
  AudioPluginPeer m_audio;
  PeerRequestLog m_unrouted;
  StandInPeers* m_pPrevious = nullptr;  // restored when this one goes
};

}  // namespace VANTRELL_HOST
