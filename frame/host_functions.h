// Functions the host lends the plug-in at ExportedInit, and the ones the plug-in
// hands back to it. 64-bit values cross as two 32-bit stack words, low word
// first, which is how cdecl passes a uint64_t on 32-bit x86.
#pragma once

#include <cstdint>

#include "platform/calling_convention.h"

namespace VANTRELL_COMMON {

// Caller identifier of every request and notification the plug-in sends.
inline constexpr const char* kCallerId = "VANTRELL_SCREENSHARE_uuid";

inline uint64_t MakeId(uint32_t low, uint32_t high) {
  return (static_cast<uint64_t>(high) << 32) | low;
}

// Runs a peer plug-in's method synchronously; the peer leaves its results in
// the block, which stays owned by the plug-in. [host thread, or whichever
// thread sends the request]
using CallFunction = int32_t(VANTRELL_CALL*)(const char* callerId, uint64_t methodId, void* block);

// Tells the host about an event; the payload is valid only during the call and
// the host copies what it keeps. [any thread]
using NotifyFunction = int32_t(VANTRELL_CALL*)(const char* callerId, uint64_t eventId,
                                               void* payload);

// A callback the plug-in gives the host's loop; called with the context it was
// registered with. [host thread]
using HostCallback = void(VANTRELL_CALL*)(void* context);

// The host's 16-entry event loop table, read by value at ExportedInit. Any entry
// may be null, which disables the plug-in's operation over it. Every entry is
// called on the host thread that calls the exports.
struct HostEventLoopTable {
  uint32_t(VANTRELL_CALL* invoke2)(uint32_t, uint32_t);                             // 0
  uint64_t(VANTRELL_CALL* registerTick)(HostCallback tick, void* context);          // 1
  void(VANTRELL_CALL* unregisterTick)(uint64_t registration);                       // 2
  uint64_t(VANTRELL_CALL* addRepeatingTask)(uint64_t value, HostCallback, void*);  // 3
  void(VANTRELL_CALL* removeRepeatingTask)(uint64_t task);                          // 4
  uint64_t(VANTRELL_CALL* addOnceTask)(uint64_t value, HostCallback, void*);       // 5
  void(VANTRELL_CALL* removeOnceTask)(uint64_t task);                               // 6
  void(VANTRELL_CALL* postTaskA)(HostCallback, void*);                              // 7
  uint64_t(VANTRELL_CALL* addPostedTaskA)(HostCallback, void*);                     // 8
  void(VANTRELL_CALL* postTaskB)(HostCallback, void*);                              // 9
  uint64_t(VANTRELL_CALL* addPostedTaskB)(HostCallback, void*);                     // 10
  uint64_t(VANTRELL_CALL* addPostedTaskC)(HostCallback, void*);                     // 11
  void(VANTRELL_CALL* removePostedTaskA)(uint64_t task);                            // 12
  void(VANTRELL_CALL* removePostedTaskB)(uint64_t task);                            // 13
  void(VANTRELL_CALL* removePostedTaskC)(uint64_t task);                            // 14
  uint32_t(VANTRELL_CALL* invoke3)(uint32_t, uint32_t, uint32_t);                   // 15
};
static_assert(sizeof(HostEventLoopTable) == 16 * sizeof(void*), "16 pointer-sized entries");

}  // namespace VANTRELL_COMMON
