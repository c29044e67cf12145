#include "bridge/method_dispatch.h"

#include "frame/host_functions.h"

namespace VANTRELL_SCREENSHARE {

bool DispatchMethod(uint32_t idLow, uint32_t idHigh, void* block) {
  if (block == nullptr) return false;
  // Built whole inside the thread-safe initialisation of the static, so two
  // host threads making their first calls at once cannot race on filling it.
  static const MethodTable table = BuildMethodTable();
  const auto row = table.find(VANTRELL_COMMON::MakeId(idLow, idHigh));
  if (row == table.end()) return false;
  row->second(idLow, idHigh, block);
  return true;
}

}  // namespace VANTRELL_SCREENSHARE
