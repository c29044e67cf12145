// Peer messages through ExportedOnReceive and ExportedOnDelegate: known ids and
// any other, blocks of any bytes; the rows that carry a text get a pointer to
// an input-made text (or null) at offset 0, as their peer lays them out.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frame/exports.h"
#include "vantrell/vantrell_screenshare.h"

namespace {

int32_t VANTRELL_CALL Notify(const char*, uint64_t, void*) { return 0; }
int32_t VANTRELL_CALL CallPeer(const char*, uint64_t, void*) { return 0; }

const uint32_t kKnownIds[] = {13400917, 13400037, 13400602, 13400099, 13400584, 13400901,
                              13400941, 13400331, 13400347, 13400235, 13400632, 13400606};
const uint32_t kTextIds[] = {13400602, 13400099};

bool CarriesText(uint32_t id) { return id == kTextIds[0] || id == kTextIds[1]; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ExportedInit(&CallPeer, &Notify, nullptr, nullptr, "", "fuzz-peer-messages", 5);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  while (data.remaining_bytes() > 0) {
    const uint32_t id =
        data.ConsumeBool() ? data.PickValueInArray(kKnownIds) : data.ConsumeIntegral<uint32_t>();
    const uint32_t idHigh =
        data.ConsumeIntegralInRange<int>(0, 7) == 0 ? data.ConsumeIntegral<uint32_t>() : 0;
    // At least a pointer's worth: every row reads its block from offset 0.
    std::vector<uint8_t> block =
        data.ConsumeBytes<uint8_t>(data.ConsumeIntegralInRange<size_t>(8, 64));
    block.resize(std::max<size_t>(block.size(), 8));
    std::string text = data.ConsumeRandomLengthString(200);
    if (CarriesText(id)) {
      const char* pointer = data.ConsumeBool() ? text.c_str() : nullptr;
      std::memcpy(block.data(), &pointer, sizeof(pointer));
    }
    if (data.ConsumeBool()) {
      ExportedOnReceive(id, idHigh, block.data());
    } else {
      ExportedOnDelegate(id, idHigh, block.data());
    }
  }
  return 0;
}
