// What a stand-in peer received: every request, with its block's bytes and
// texts copied while the request ran (the sender frees them when it returns).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace VANTRELL_HOST {

struct PeerRequest {
  uint64_t id = 0;
  std::string caller;
  std::vector<uint8_t> block;      // empty for requests the peer does not implement
  std::vector<std::string> texts;  // the block's texts, in block order
};

class PeerRequestLog {
 public:
  // [the thread sending the request]
  void Add(PeerRequest request);
  // Copies the block's size bytes. [the thread sending the request]
  void Add(const char* caller, uint64_t id, const void* block, std::size_t size,
           std::vector<std::string> texts = {});
  std::vector<PeerRequest> Requests() const;  // [any thread]
  std::vector<uint64_t> Ids() const;          // [any thread]

 private:
  mutable std::mutex m_mutex;
  std::vector<PeerRequest> m_requests;
};

// A peer's text, "" for null.
std::string CopyPeerText(const char* text);

}  // namespace VANTRELL_HOST
