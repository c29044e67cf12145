/*
 * Sends the host callFunction to the newest StandInPeers through the atomic g_current. Each object
 * installs itself when constructed and restores the one before it when destroyed, so nested sets
 * unwind in reverse order.
 */
#include "host/peers/stand_in_peers.h"

#include <atomic>

namespace VANTRELL_HOST {
namespace {

std::atomic<StandInPeers*> g_current{nullptr};

}  // namespace

StandInPeers::StandInPeers() : m_pPrevious(g_current.exchange(this)) {}

StandInPeers::~StandInPeers() {
  // Peers stop while this object is still current; only afterwards is the previous set put back.
  StopAll();
  g_current.store(m_pPrevious);
}

int32_t VANTRELL_CALL StandInPeers::CallFunction(const char* caller, uint64_t id, void* block) {
  StandInPeers* peers = g_current.load();
  if (peers == nullptr) return -1;
  return peers->route(caller, id, block);
}

int32_t StandInPeers::route(const char* caller, uint64_t id, void* block) {
  // The range is the id divided by 1000: 33867012 becomes 33867 and goes to the capture card.
  switch (id / 1000) {
    case VantrellPeerRange_Audiocapturer:
      return m_audioCapturer.Handle(caller, id, block);
    case VantrellPeerRange_Capturecard:
      return m_captureCard.Handle(caller, id, block);
    case VantrellPeerRange_Audio:
      return m_audio.Handle(caller, id, block);
    default:
      m_unrouted.Add(caller, id, nullptr, 0);
      return -1;
  }
}

void StandInPeers::StopAll() {
  m_audioCapturer.Stop();
  m_captureCard.Stop();
  m_audio.Stop();
}

}  // namespace VANTRELL_HOST
