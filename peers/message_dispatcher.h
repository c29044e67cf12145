// The common form of the six peer message dispatchers: a table from message id
// to a handler of the dispatcher, filled by the constructor and never changed.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "frame/singleton.h"

namespace VANTRELL_PEERS {

template <typename Dispatcher>
class MessageDispatcher : public VANTRELL_COMMON::Singleton<Dispatcher> {
 public:
  // Runs the handler of id; false for a null block (nothing is looked up) or an
  // id without a row. The block is the host's, read during the call only and
  // never written. [host thread]
  bool OnMessage(uint64_t id, const void* block) {
    if (block == nullptr) return false;
    const auto row = m_handlers.find(id);
    if (row == m_handlers.end()) return false;
    (static_cast<Dispatcher*>(this)->*(row->second))(id, block);
    return true;
  }

 protected:
  using Handler = void (Dispatcher::*)(uint64_t id, const void* block);

  // Written only while the dispatcher is constructed, so concurrent lookups
  // need no lock.
  std::unordered_map<uint64_t, Handler> m_handlers;
};

}  // namespace VANTRELL_PEERS
