// ExportedCallEvent as a careless host would drive it: a run of method calls,
// each a method of the table with its block filled from the input. Scalars and
// bool bytes take any value; pointer fields point at input-made texts and
// buffers or are null, as the contract allows; callbacks are null or record.
// Between calls the host may drop a method's results.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "frame/exports.h"
#include "vantrell/vantrell_screenshare.h"

namespace {

int32_t VANTRELL_CALL Notify(const char*, uint64_t, void*) { return 0; }
int32_t VANTRELL_CALL CallPeer(const char*, uint64_t, void*) { return 0; }
void VANTRELL_CALL FrameA(int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, const char*,
                          const char*, const char*) {}
void VANTRELL_CALL FrameB(uint64_t, int64_t, int64_t, const char*) {}
void VANTRELL_CALL TextC(uint64_t, const char*) {}
void VANTRELL_CALL SoundD(const char*, int64_t, int64_t, int64_t, int64_t) {}
bool VANTRELL_CALL CardFrame(const char*, int64_t, int64_t, int64_t) { return true; }

// Texts and buffers live until the end of one input.
struct Keep {
  std::list<std::string> texts;
  std::list<std::vector<const char*>> arrays;

  const char* Text(FuzzedDataProvider& data) {
    if (data.ConsumeIntegralInRange<int>(0, 7) == 0) return nullptr;
    texts.push_back(data.ConsumeRandomLengthString(300));
    return texts.back().c_str();
  }
};

template <typename Fn>
Fn MaybeCallback(FuzzedDataProvider& data, Fn callback) {
  return data.ConsumeBool() ? callback : nullptr;
}

// Sizes the capture library is asked to render stay small: the library is not
// what is fuzzed here, the plug-in's handling of signs and extremes is.
int64_t PictureSize(FuzzedDataProvider& data) {
  return data.ConsumeIntegralInRange<int64_t>(-4, 96);
}

// The whole block from raw bytes first, then its pointers made valid.
template <typename Block>
void FillRaw(FuzzedDataProvider& data, Block& block) {
  std::memset(&block, 0, sizeof(block));
  const std::vector<uint8_t> bytes = data.ConsumeBytes<uint8_t>(sizeof(block));
  if (!bytes.empty()) std::memcpy(&block, bytes.data(), bytes.size());
}

template <typename Block>
void FixPointers(FuzzedDataProvider&, Block&, Keep&) {}

void FixPointers(FuzzedDataProvider& data, VantrellSetShareCallbacksBlock& b, Keep&) {
  b.callbackA = MaybeCallback(data, &FrameA);
  b.callbackB = MaybeCallback(data, &FrameB);
  b.callbackC = MaybeCallback(data, &TextC);
  b.callbackD = MaybeCallback(data, &SoundD);
}
void FixPointers(FuzzedDataProvider&, VantrellDesktopListBlock& b, Keep&) { b = {}; }
void FixPointers(FuzzedDataProvider&, VantrellWindowListBlock& b, Keep&) { b = {}; }
void FixPointers(FuzzedDataProvider& data, VantrellTextInBlock& b, Keep& keep) {
  b.text = keep.Text(data);
}
void FixPointers(FuzzedDataProvider& data, VantrellThumbnailBlock& b, Keep&) {
  b.width = PictureSize(data);
  b.height = PictureSize(data);
  b.text = nullptr;
}
void FixPointers(FuzzedDataProvider& data, VantrellThumbnailAllAsyncBlock& b, Keep&) {
  b.width = PictureSize(data);
  b.height = PictureSize(data);
}
void FixPointers(FuzzedDataProvider&, VantrellWindowIconBlock& b, Keep&) { b.text = nullptr; }
void FixPointers(FuzzedDataProvider& data, VantrellShareCaptureCardBlock& b, Keep& keep) {
  b.deviceId = keep.Text(data);
  b.videoCallback = MaybeCallback(data, &CardFrame);
  b.audioCallback = MaybeCallback(data, &CardFrame);
}
void FixPointers(FuzzedDataProvider& data, VantrellIgnoreWindowBlock& b, Keep& keep) {
  // A buffer of exactly the length the block claims, or none.
  b.bufferLength %= 9;
  keep.texts.push_back(data.ConsumeBytesAsString(b.bufferLength));
  b.bufferLength = static_cast<uint32_t>(keep.texts.back().size());
  b.buffer =
      data.ConsumeBool() ? reinterpret_cast<const uint8_t*>(keep.texts.back().data()) : nullptr;
  std::vector<const char*> names;
  const uint32_t count = data.ConsumeIntegralInRange<uint32_t>(0, 4);
  for (uint32_t i = 0; i < count; ++i) names.push_back(keep.Text(data));
  keep.arrays.push_back(std::move(names));
  b.names = keep.arrays.back().empty() ? nullptr : keep.arrays.back().data();
  b.nameCount = count;
}

template <typename Block>
void CallMethod(FuzzedDataProvider& data, uint32_t id, Keep& keep) {
  Block block;
  FillRaw(data, block);
  FixPointers(data, block, keep);
  ExportedCallEvent(id, 0, &block);
}

using Caller = void (*)(FuzzedDataProvider&, uint32_t, Keep&);
struct Method {
  uint32_t id;
  Caller call;
};

#define VANTRELL_FUZZ_METHOD_ROW(method, id, block) {id, &CallMethod<block>},
const Method kMethods[] = {VANTRELL_SCREENSHARE_METHODS(VANTRELL_FUZZ_METHOD_ROW)};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ExportedInit(&CallPeer, &Notify, nullptr, nullptr, "", "fuzz-call-event", 5);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  Keep keep;
  for (int step = 0; step < 16 && data.remaining_bytes() > 0; ++step) {
    const Method& method = data.PickValueInArray(kMethods);
    method.call(data, method.id, keep);
    if (data.ConsumeIntegralInRange<int>(0, 3) == 0) ExportedCallDrop(method.id, 0);
  }
  // A share started by this input ends with it, so inputs stay independent.
  VantrellNoBlock none{};
  ExportedCallEvent(VantrellMethod_scShareStop, 0, &none);
  ExportedCallEvent(VantrellMethod_scShareStop, 0, &none);
  return 0;
}
