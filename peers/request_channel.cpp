#include "peers/request_channel.h"

#include "frame/log_instance.h"

namespace VANTRELL_PEERS {

int32_t SendRequest(VANTRELL_COMMON::CallFunction callFunction, uint64_t id, void* block) {
  if (callFunction == nullptr) {
    VANTRELL_LOG::Log(4, "peer request {} not sent: no callFunction", id);
    return kRequestNotSent;
  }
  return callFunction(VANTRELL_COMMON::kCallerId, id, block);
}

}  // namespace VANTRELL_PEERS
