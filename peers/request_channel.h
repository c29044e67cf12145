// The one road of every peer request: the host's callFunction.
#pragma once

#include <cstdint>

#include "frame/host_functions.h"

namespace VANTRELL_PEERS {

// callFunction's value as a request sees it when nothing was sent.
inline constexpr int32_t kRequestNotSent = -1;

// Calls callFunction with the plug-in's caller id, id and block, and returns
// its value. Without a callFunction (before ExportedInit, after ExportedUninit)
// nothing is sent: one level-4 line, and the block keeps its presets.
// [the sender's thread]
int32_t SendRequest(VANTRELL_COMMON::CallFunction callFunction, uint64_t id, void* block);

}  // namespace VANTRELL_PEERS
