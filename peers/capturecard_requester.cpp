/*
 * Sends profile, capture and device-list requests to the capture card plug-in through a stored
 * callFunction. It also forwards frames from the plug-in's two entry points to two file-scope
 * slots. StartCapture fills both slots and hands the peer FrameEntry1 and FrameEntry2, which read
 * those slots on the peer's threads.
 */
#include "peers/capturecard_requester.h"

#include <utility>

#include "peers/peer_resources.h"
#include "peers/peer_slot.h"
#include "peers/request_channel.h"

namespace VANTRELL_CAPTURECARD {
namespace {

// Set by StartCapture; read by FrameEntry1 and FrameEntry2.
VANTRELL_PEERS::PeerSlot<FrameCallback> g_slot1;
// Each slot holds one callback for the whole process, and a later StartCapture replaces both, even
// with an empty one.
VANTRELL_PEERS::PeerSlot<FrameCallback> g_slot2;

}  // namespace

void VantrellCapturecardRequester::SetCallFunction(VANTRELL_COMMON::CallFunction callFunction) {
  m_callFunction.Set(callFunction);
}

int32_t VantrellCapturecardRequester::SetVideoProfile(int64_t width, int64_t height, int64_t fps) {
  // Fields go in width, height, fps order; SetAudioProfile reuses the same block shape for its
  // three values.
  VANTRELL_PEERS::Int64TripleBlock block{width, height, fps};
  return VANTRELL_PEERS::SendRequest(m_callFunction, kSetVideoProfileRequest, &block);
}

int32_t VantrellCapturecardRequester::SetAudioProfile(int64_t sampleRate, int64_t bitsPerSample,
                                                      int64_t channels) {
  VANTRELL_PEERS::Int64TripleBlock block{sampleRate, bitsPerSample, channels};
  return VANTRELL_PEERS::SendRequest(m_callFunction, kSetAudioProfileRequest, &block);
}

void VantrellCapturecardRequester::StartCapture(const std::string& deviceId,
                                                FrameCallback callback1, FrameCallback callback2) {
  // Unlike the audio capturer's StartCapture, there is no callFunction check here, so the slots
  // are replaced even when the request cannot be sent.
  KeepAliveList keepAlive;
  StartCaptureBlock block{};
  block.deviceId = VANTRELL_PEERS::KeepText(deviceId, keepAlive);
  // Each pointer is tested before its callback is moved into the slot.
  block.callback1 = callback1 ? FrameEntry1 : nullptr;
  g_slot1.Set(std::move(callback1));
  block.callback2 = callback2 ? FrameEntry2 : nullptr;
  g_slot2.Set(std::move(callback2));
  VANTRELL_PEERS::SendRequest(m_callFunction, kStartCaptureRequest, &block);
}

void VantrellCapturecardRequester::StopCapture() {
  VANTRELL_PEERS::UnsetByteBlock block;
  VANTRELL_PEERS::SendRequest(m_callFunction, kStopCaptureRequest, &block);
}

std::vector<CaptureCardDevice> VantrellCapturecardRequester::RequestL2(L2Request id) {
  KeepAliveList keepAlive;
  DeviceListBlock block{};
  // One default device is the preset, and count is taken from its size, 1.
  const std::vector<CaptureCardDevice> preset(1);
  block.records = ToRecords(preset, keepAlive);
  block.count = static_cast<uint32_t>(preset.size());
  VANTRELL_PEERS::SendRequest(m_callFunction, static_cast<uint64_t>(id), &block);
  std::vector<CaptureCardDevice> devices;
  FromRecords(block.records, block.count, devices);
  return devices;
}

bool VANTRELL_CALL FrameEntry1(const char* data, int64_t valueA, int64_t valueB,
                               int64_t valueC) noexcept {
  return VANTRELL_PEERS::CallSlot(g_slot1, "capture card callback 1", false, data, valueA, valueB,
                                  valueC);
}

bool VANTRELL_CALL FrameEntry2(const char* data, int64_t valueA, int64_t valueB,
                               int64_t valueC) noexcept {
  return VANTRELL_PEERS::CallSlot(g_slot2, "capture card callback 2", false, data, valueA, valueB,
                                  valueC);
}

}  // namespace VANTRELL_CAPTURECARD
