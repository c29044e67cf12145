// Records that cross to the audio and capture card plug-ins inside request
// blocks: little-endian, 32-bit pointers, 64-bit integers on 8-byte
// boundaries, one-byte bools. Beside each record, the plug-in's own form of it
// and the conversions both ways.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "peers/peer_resources.h"
#include "vantrell/vantrell_peers.h"

namespace VANTRELL_PEERS {

// The low 32 bits of value, sign-extended: how every "32 bits significant"
// field is written and read.
inline int64_t SignExtendLow32(int64_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

}  // namespace VANTRELL_PEERS

namespace VANTRELL_AUDIO {

// One audio device as the audio plug-in reads and writes it (the peers'
// public header's record). Its texts are borrowed: the plug-in's copies live
// until the request returns, the peer's only while the plug-in converts them.
using AudioDeviceFFI = ::AudioDeviceFFI;

// The plug-in's form; its initial values are the default record that result
// slots are preset with.
struct AudioDevice {
  std::string text1;
  std::string text2;
  std::string text3;
  int64_t value1 = 0;
  int64_t value2 = 0;
  int64_t value3 = 0;
  bool flag1 = true;
  bool flag2 = true;
  bool flag3 = true;
  int64_t value4 = 0;
  int64_t value5 = -1;
  int64_t value6 = -1;
  int64_t value7 = -1;

  bool operator==(const AudioDevice&) const = default;
};

// Fills record from device; the text copies go to keepAlive. Values 3 to 7 are
// cut to 32 bits and sign-extended. Throws std::bad_alloc.
void ToRecord(const AudioDevice& device, AudioDeviceFFI& record, KeepAliveList& keepAlive);
// An array of devices.size() records owned by keepAlive (distinct even when
// empty). Throws std::bad_alloc; what was built so far dies with keepAlive.
AudioDeviceFFI* ToRecords(const std::vector<AudioDevice>& devices, KeepAliveList& keepAlive);
// Reads a record the peer left; a null text reads as empty.
AudioDevice FromRecord(const AudioDeviceFFI& record);
// Replaces devices with count records read in order; null records read as none.
void FromRecords(const AudioDeviceFFI* records, uint32_t count, std::vector<AudioDevice>& devices);

}  // namespace VANTRELL_AUDIO

namespace VANTRELL_CAPTURECARD {

// One capture card entry as the capture card plug-in reads and writes it.
using CaptureCardDeviceFFI = ::CaptureCardDeviceFFI;

// The plug-in's form: (first text, second text); the default is two empty texts.
using CaptureCardDevice = std::pair<std::string, std::string>;

void ToRecord(const CaptureCardDevice& device, CaptureCardDeviceFFI& record,
              KeepAliveList& keepAlive);
CaptureCardDeviceFFI* ToRecords(const std::vector<CaptureCardDevice>& devices,
                                KeepAliveList& keepAlive);
CaptureCardDevice FromRecord(const CaptureCardDeviceFFI& record);
void FromRecords(const CaptureCardDeviceFFI* records, uint32_t count,
                 std::vector<CaptureCardDevice>& devices);

}  // namespace VANTRELL_CAPTURECARD
