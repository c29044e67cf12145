#include "bridge/method_dispatch.h"

#include <unordered_map>

namespace VANTRELL_SCREENSHARE {
namespace {

using MethodTable = std::unordered_map<uint64_t, MethodHandler>;

// Built whole inside the thread-safe initialisation of the static, so two host
// threads making their first calls at once cannot race on filling it.
MethodTable BuildMethodTable() {
  MethodTable table(8);
  table.max_load_factor(1.0f);
  return table;
}

}  // namespace

bool DispatchMethod(uint32_t idLow, uint32_t idHigh, void* block) {
  if (block == nullptr) return false;
  static const MethodTable table = BuildMethodTable();
  const auto row = table.find((static_cast<uint64_t>(idHigh) << 32) | idLow);
  if (row == table.end()) return false;
  row->second(idLow, idHigh, block);
  return true;
}

}  // namespace VANTRELL_SCREENSHARE
