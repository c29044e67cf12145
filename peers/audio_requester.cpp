/*
 * Sends synchronous requests to the audio plug-in through a stored callFunction and provides the
 * two entry points the plug-in calls back. Each RequestXX fills a block on the stack with presets,
 * sends it, and reads back whatever the peer wrote into that same block. Texts go out as pointers
 * kept alive by a local KeepAliveList until send returns. Callbacks sit in two file-scope slots:
 * the request stores the std::function and hands the peer PullEntry or CallbackAEntry, which
 * forward into that slot.
 */
#include "peers/audio_requester.h"

#include <utility>

#include "frame/log_instance.h"
#include "peers/peer_resources.h"
#include "peers/peer_slot.h"
#include "peers/request_channel.h"

namespace VANTRELL_AUDIO {
namespace {

// Slot A, set by RequestC1 and read by CallbackAEntry; slot B, set by
// AttachAudioSource and read by PullEntry.
VANTRELL_PEERS::PeerSlot<PullCallback> g_callbackASlot;
// There is one slot per entry point, not one per handle, so each AttachAudioSource replaces the
// callback PullEntry forwards to for all attached sources.
VANTRELL_PEERS::PeerSlot<PullCallback> g_pullSlot;

}  // namespace

using VANTRELL_PEERS::KeepText;
using VANTRELL_PEERS::SignExtendLow32;

namespace {

// Preset for boolean results, so a peer that writes nothing reads as success.
constexpr uint8_t kTrue = 1;

}  // namespace

void VantrellAudioRequester::SetCallFunction(VANTRELL_COMMON::CallFunction callFunction) {
  m_callFunction.Set(callFunction);
}

int32_t VantrellAudioRequester::send(uint64_t id, void* block) {
  return VANTRELL_PEERS::SendRequest(m_callFunction, id, block);
}

template <typename Block>
void VantrellAudioRequester::sendWithText(uint64_t id, const std::string& text, Block& block) {
  KeepAliveList keepAlive;
  block.text = KeepText(text, keepAlive);
  send(id, &block);
}

bool VantrellAudioRequester::AttachAudioSource(const std::string& name,
                                               const AudioSourceFormat& format, PullCallback pull,
                                               int64_t handle) {
  // The slot is checked before it is touched; the other requests here go straight to SendRequest
  // without this check.
  if (!m_callFunction.IsSet()) {
    VANTRELL_LOG::Log(4, "peer request {} not sent: no callFunction", kAttachAudioSourceRequest);
    return false;
  }
  KeepAliveList keepAlive;
  AttachAudioSourceBlock block{};
  block.name = KeepText(name, keepAlive);
  // The entry pointer is chosen from pull before pull is moved into the slot, because the
  // moved-from function can no longer be tested.
  block.pull = pull ? PullEntry : nullptr;
  // The slot is filled before send, so a PullEntry call made during or after the request finds the
  // new callback.
  g_pullSlot.Set(std::move(pull));
  block.formatFirst = format.first;
  block.sampleRate = format.sampleRate;
  block.channels = format.channels;
  block.handle = handle;
  block.result = kTrue;
  send(kAttachAudioSourceRequest, &block);
  // send's own return value is ignored; only the peer-written result decides.
  return block.result != 0;
}

void VantrellAudioRequester::DetachAudioSource(int64_t handle) {
  // The handle itself is the block, so the peer reads one int64 at its address.
  send(kDetachAudioSourceRequest, &handle);
}

void VantrellAudioRequester::RequestE0(E0Request id) {
  VANTRELL_PEERS::UnsetByteBlock block;
  send(static_cast<uint64_t>(id), &block);
}

bool VantrellAudioRequester::RequestE1(E1Request id) {
  BoolResultBlock block{kTrue};
  send(static_cast<uint64_t>(id), &block);
  return block.result != 0;
}

int64_t VantrellAudioRequester::RequestE2(E2Request id) {
  Int64ResultBlock block{0};
  send(static_cast<uint64_t>(id), &block);
  return block.result;
}

void VantrellAudioRequester::RequestI1(I1Request id, int64_t value) {
  send(static_cast<uint64_t>(id), &value);
}

int64_t VantrellAudioRequester::RequestI2(I2Request id, int64_t value) {
  // The input comes first and the result second; the result is preset to -1 before the peer sees
  // the block.
  Int64InOutBlock block{value, -1};
  send(static_cast<uint64_t>(id), &block);
  return SignExtendLow32(block.result);
}

bool VantrellAudioRequester::RequestS1(S1Request id, const std::string& text) {
  TextBoolBlock block{};
  block.result = kTrue;
  sendWithText(static_cast<uint64_t>(id), text, block);
  return block.result != 0;
}

bool VantrellAudioRequester::RequestS2(S2Request id, const std::string& text, bool flag) {
  TextFlagBoolBlock block{};
  block.flag = flag ? 1 : 0;
  block.result = kTrue;
  sendWithText(static_cast<uint64_t>(id), text, block);
  return block.result != 0;
}

int64_t VantrellAudioRequester::RequestS3(S3Request id, const std::string& text) {
  TextInt64Block block{};
  block.result = 0;
  sendWithText(static_cast<uint64_t>(id), text, block);
  // S3 and S4 share TextInt64Block and differ only in that S3 passes the result through
  // SignExtendLow32, while S4 returns the field unchanged.
  return SignExtendLow32(block.result);
}

int64_t VantrellAudioRequester::RequestS4(S4Request id, const std::string& text) {
  TextInt64Block block{};
  block.result = 0;
  sendWithText(static_cast<uint64_t>(id), text, block);
  return block.result;
}

Int64Triple VantrellAudioRequester::RequestS5(S5Request id, const std::string& text) {
  TextTripleBlock block{};
  // All three fields are preset to -1, so any field the peer leaves unwritten keeps -1 before
  // conversion.
  block.first = -1;
  block.second = -1;
  block.third = -1;
  sendWithText(static_cast<uint64_t>(id), text, block);
  return {SignExtendLow32(block.first), SignExtendLow32(block.second),
          SignExtendLow32(block.third)};
}

int64_t VantrellAudioRequester::RequestS6(S6Request id, const std::string& text, int64_t value) {
  TextInt64InOutBlock block{};
  block.input = value;
  block.result = -1;
  sendWithText(static_cast<uint64_t>(id), text, block);
  return SignExtendLow32(block.result);
}

bool VantrellAudioRequester::RequestC1(C1Request id, const std::string& text, PullCallback callback,
                                       int64_t value) {
  KeepAliveList keepAlive;
  TextCallbackBlock block{};
  block.text = KeepText(text, keepAlive);
  // The order matches AttachAudioSource, but without a callFunction check, so slot A is replaced
  // even when the request cannot be sent.
  block.callback = callback ? CallbackAEntry : nullptr;
  g_callbackASlot.Set(std::move(callback));
  block.value = value;
  block.result = kTrue;
  send(static_cast<uint64_t>(id), &block);
  return block.result != 0;
}

std::string VantrellAudioRequester::RequestT1(T1Request id, const std::string& text) {
  KeepAliveList keepAlive;
  TextTextBlock block{};
  block.text = KeepText(text, keepAlive);
  // The result points at a kept empty string, so a peer that leaves the pointer alone reads back
  // ""; a pointer the peer writes is copied into a std::string before keepAlive goes away.
  block.result = KeepText(std::string(), keepAlive);
  send(static_cast<uint64_t>(id), &block);
  // A peer that nulls the result gives "" rather than a crash.
  return block.result != nullptr ? std::string(block.result) : std::string();
}

AudioDevice VantrellAudioRequester::RequestR1(R1Request id) {
  KeepAliveList keepAlive;
  AudioDeviceFFI block{};
  // A default AudioDevice is converted into the block as its preset, so FromRecord yields a
  // default device when the peer writes nothing.
  ToRecord(AudioDevice{}, block, keepAlive);
  send(static_cast<uint64_t>(id), &block);
  return FromRecord(block);
}

std::vector<AudioDevice> VantrellAudioRequester::RequestL1(L1Request id) {
  KeepAliveList keepAlive;
  AudioDeviceListBlock block{};
  // One default device serves as the preset, so a peer that leaves records and count alone gives
  // back a one-entry list.
  const std::vector<AudioDevice> preset(1);
  block.records = ToRecords(preset, keepAlive);
  block.count = static_cast<uint32_t>(preset.size());
  send(static_cast<uint64_t>(id), &block);
  std::vector<AudioDevice> devices;
  FromRecords(block.records, block.count, devices);
  return devices;
}

int64_t VANTRELL_CALL CallbackAEntry(void* destination, int64_t requested) noexcept {
  return VANTRELL_PEERS::CallSlot(g_callbackASlot, "audio callback A", int64_t{0}, destination,
                                  requested);
}

int64_t VANTRELL_CALL PullEntry(void* destination, int64_t requested) noexcept {
  return VANTRELL_PEERS::CallSlot(g_pullSlot, "audio pull callback", int64_t{0}, destination,
                                  requested);
}

}  // namespace VANTRELL_AUDIO
