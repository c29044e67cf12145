// Functions the host lends the plug-in at ExportedInit, and the ones the plug-in
// hands back to it, as the hosts' header declares them. 64-bit values cross as
// two 32-bit stack words, low word first, which is how cdecl passes a uint64_t
// on 32-bit x86.
#pragma once

#include <cstdint>

#include "platform/calling_convention.h"
#include "vantrell/vantrell_screenshare.h"

namespace VANTRELL_COMMON {

// Caller identifier of every request and notification the plug-in sends.
inline constexpr const char* kCallerId = VANTRELL_SCREENSHARE_CALLER_ID;

inline uint64_t MakeId(uint32_t low, uint32_t high) {
  return (static_cast<uint64_t>(high) << 32) | low;
}

// [host thread, or whichever thread sends the request]
using CallFunction = VantrellCallFunction;
// [any thread]; the payload is valid only during the call.
using NotifyFunction = VantrellNotifyFunction;
// [host thread]
using HostCallback = VantrellHostCallback;
// Read by value at ExportedInit; any entry may be null. [host thread]
using HostEventLoopTable = VantrellHostEventLoopTable;

}  // namespace VANTRELL_COMMON
