// The method table: method id to handler, one per process.
#pragma once

#include <cstdint>
#include <unordered_map>

namespace VANTRELL_SCREENSHARE {

// A method handler: reads its argument block, writes its results into it and
// parks heap results under the method id. [host thread]
using MethodHandler = void (*)(uint32_t idLow, uint32_t idHigh, void* block);
using MethodTable = std::unordered_map<uint64_t, MethodHandler>;

// Every row of the screen-share methods; built once, on the first call.
MethodTable BuildMethodTable();

// Runs the handler of the id on the block; false for a null block (the table
// is not touched) or an id without a row. [host thread]
bool DispatchMethod(uint32_t idLow, uint32_t idHigh, void* block);

}  // namespace VANTRELL_SCREENSHARE
