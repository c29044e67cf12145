/*
 * Sends peer requests through the host's callFunction, guarded by a reader-writer lock.
 */
#include "peers/request_channel.h"

#include "frame/log_instance.h"

namespace VANTRELL_PEERS {

int32_t SendRequest(VANTRELL_COMMON::CallFunction callFunction, uint64_t id, void* block) {
  // Without a callFunction nothing is sent: the request is logged at level 4 and kRequestNotSent
  // is returned.
  if (callFunction == nullptr) {
    VANTRELL_LOG::Log(4, "peer request {} not sent: no callFunction", id);
    return kRequestNotSent;
  }
  return callFunction(VANTRELL_COMMON::kCallerId, id, block);
}

void CallFunctionSlot::Set(VANTRELL_COMMON::CallFunction callFunction) {
  std::unique_lock<std::shared_mutex> lock(m_mutex);
  m_callFunction = callFunction;
}

bool CallFunctionSlot::IsSet() const {
  std::shared_lock<std::shared_mutex> lock(m_mutex);
  return m_callFunction != nullptr;
}

int32_t CallFunctionSlot::Send(uint64_t id, void* block) const {
  // The shared lock is held across the call, so Set, which needs the exclusive lock, waits until
  // every request in flight returns.
  std::shared_lock<std::shared_mutex> lock(m_mutex);
  return SendRequest(m_callFunction, id, block);
}

}  // namespace VANTRELL_PEERS
