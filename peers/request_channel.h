// The one road of every peer request: the host's callFunction.
#pragma once

#include <cstdint>
#include <shared_mutex>

#include "frame/host_functions.h"

namespace VANTRELL_PEERS {

// callFunction's value as a request sees it when nothing was sent.
inline constexpr int32_t kRequestNotSent = -1;

// A requester's callFunction. Requests may be sent from a capture thread (a
// share's end stops share audio) while ExportedUninit takes the function away:
// Set waits for the requests in flight, so once it has returned the host's
// function is never called again. [Set: host thread, alone; the rest: any thread]
class CallFunctionSlot {
 public:
  void Set(VANTRELL_COMMON::CallFunction callFunction);
  bool IsSet() const;
  // As SendRequest below, holding the function for the length of the call.
  int32_t Send(uint64_t id, void* block) const;

 private:
  mutable std::shared_mutex m_mutex;
  VANTRELL_COMMON::CallFunction m_callFunction = nullptr;
};

// Calls callFunction with the plug-in's caller id, id and block, and returns
// its value. Without a callFunction (before ExportedInit, after ExportedUninit)
// nothing is sent: one level-4 line, and the block keeps its presets.
// [the sender's thread]
int32_t SendRequest(VANTRELL_COMMON::CallFunction callFunction, uint64_t id, void* block);
inline int32_t SendRequest(const CallFunctionSlot& slot, uint64_t id, void* block) {
  return slot.Send(id, block);
}

}  // namespace VANTRELL_PEERS
