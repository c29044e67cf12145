/*
 * Keeps an append-only list of received requests behind a mutex. The detailed Add builds a
 * PeerRequest by copying the caller text and block bytes, then hands it to the plain Add, and
 * readers get copies.
 */
#include "host/peers/peer_request_log.h"

#include <utility>

namespace VANTRELL_HOST {

void PeerRequestLog::Add(PeerRequest request) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_requests.push_back(std::move(request));
}

void PeerRequestLog::Add(const char* caller, uint64_t id, const void* block, std::size_t size,
                         std::vector<std::string> texts) {
  PeerRequest request;
  request.id = id;
  request.caller = CopyPeerText(caller);
  // A null block leaves block empty whatever size says, which is how unimplemented requests log
  // with nullptr and 0.
  if (block != nullptr) {
    const auto* bytes = static_cast<const uint8_t*>(block);
    request.block.assign(bytes, bytes + size);
  }
  request.texts = std::move(texts);
  Add(std::move(request));
}

std::vector<PeerRequest> PeerRequestLog::Requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Returned by value, so a reader keeps a stable list while other threads go on adding.
  return m_requests;
}

std::vector<uint64_t> PeerRequestLog::Ids() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<uint64_t> ids;
  for (const auto& request : m_requests) ids.push_back(request.id);
  return ids;
}

std::string CopyPeerText(const char* text) {
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace VANTRELL_HOST
