// Copies the plug-in makes for one peer request (texts, record arrays) and the
// list that keeps them alive until the request returns. Each peer has its own
// resource types; none of them ever goes into the host's result pool.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace VANTRELL_PEERS {

// Live peer resources of every peer, for tests that check the copies die
// with their request. [any thread]
inline std::atomic<long> g_liveResources{0};
inline long LiveResourcesForTesting() { return g_liveResources.load(); }

template <typename Peer>
class ResourceBase {
 public:
  virtual ~ResourceBase() = default;
};

// Owns one malloc-compatible buffer and frees it with free. Null is allowed.
template <typename Peer, typename T>
class PointerResource : public ResourceBase<Peer> {
 public:
  explicit PointerResource(T* buffer) : m_pBuffer(buffer) { ++g_liveResources; }
  ~PointerResource() override {
    if (m_pBuffer != nullptr) std::free(const_cast<void*>(static_cast<const void*>(m_pBuffer)));
    --g_liveResources;
  }
  PointerResource(const PointerResource&) = delete;
  PointerResource& operator=(const PointerResource&) = delete;

 private:
  T* m_pBuffer;
};

// A request's copies, destroyed when the request returns (or throws).
template <typename Peer>
using KeepAliveList = std::vector<std::shared_ptr<ResourceBase<Peer>>>;

// count records, malloc-compatible, zero-filled, owned by keepAlive. Zero
// records still give a distinct, freeable buffer. Throws std::bad_alloc.
template <typename Peer, typename Record>
Record* KeepRecords(std::size_t count, KeepAliveList<Peer>& keepAlive) {
  if (count > static_cast<std::size_t>(-1) / sizeof(Record)) throw std::bad_alloc();
  auto* records = static_cast<Record*>(std::calloc(count == 0 ? 1 : count, sizeof(Record)));
  if (records == nullptr) throw std::bad_alloc();
  try {
    keepAlive.push_back(std::make_shared<PointerResource<Peer, Record>>(records));
  } catch (...) {
    std::free(records);
    throw;
  }
  return records;
}

// A copy of text's length bytes and a NUL, owned by keepAlive: an embedded NUL
// shortens what the peer reads, not the copy. Throws std::bad_alloc.
template <typename Peer>
const char* KeepText(const std::string& text, KeepAliveList<Peer>& keepAlive) {
  char* copy = KeepRecords<Peer, char>(text.size() + 1, keepAlive);
  text.copy(copy, text.size());
  copy[text.size()] = '\0';
  return copy;
}

}  // namespace VANTRELL_PEERS

// Each peer's own resource types over the shared templates, in the peer's
// namespace: __ResourceBase__, __PointerResource__<T> and KeepAliveList.
#define VANTRELL_PEER_RESOURCE_TYPES(peer)                                 \
  namespace peer {                                                         \
  struct PeerTag;                                                          \
  using __ResourceBase__ = VANTRELL_PEERS::ResourceBase<PeerTag>;          \
  template <typename T>                                                    \
  using __PointerResource__ = VANTRELL_PEERS::PointerResource<PeerTag, T>; \
  using KeepAliveList = VANTRELL_PEERS::KeepAliveList<PeerTag>;            \
  }

VANTRELL_PEER_RESOURCE_TYPES(VANTRELL_AUDIOCAPTURER)
VANTRELL_PEER_RESOURCE_TYPES(VANTRELL_AUDIO)
VANTRELL_PEER_RESOURCE_TYPES(VANTRELL_CAPTURECARD)

#undef VANTRELL_PEER_RESOURCE_TYPES
