/*
 * Converts audio devices and capture card entries between the plug-in's own forms and the records
 * that cross to the peers. Outgoing conversions copy every text and record array into the
 * request's keepAlive list, so a record's pointers stay valid only while that list lives. Incoming
 * conversions copy the peer's texts into std::string at once, because the peer's pointers are
 * valid only during the conversion.
 */
#include "peers/peer_records.h"

namespace {

// A peer's text, read up to its NUL; a peer that leaves null gives "".
std::string ReadText(const char* text) {
  // Null is checked first because constructing std::string from a null pointer is undefined.
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace

namespace VANTRELL_AUDIO {

using VANTRELL_PEERS::SignExtendLow32;

// Each text is copied by KeepText, so the record points at keepAlive's copies and not at device's
// strings. Values 1 and 2 pass all 64 bits. Values 3 to 7 keep only their low 32 bits,
// sign-extended: 0x100000005 becomes 5 and 0xFFFFFFFF becomes -1.
void ToRecord(const AudioDevice& device, AudioDeviceFFI& record, KeepAliveList& keepAlive) {
  record.text1 = VANTRELL_PEERS::KeepText(device.text1, keepAlive);
  record.text2 = VANTRELL_PEERS::KeepText(device.text2, keepAlive);
  record.text3 = VANTRELL_PEERS::KeepText(device.text3, keepAlive);
  record.value1 = device.value1;
  record.value2 = device.value2;
  record.value3 = SignExtendLow32(device.value3);
  record.flag1 = device.flag1;
  record.flag2 = device.flag2;
  record.flag3 = device.flag3;
  record.value4 = SignExtendLow32(device.value4);
  record.value5 = SignExtendLow32(device.value5);
  record.value6 = SignExtendLow32(device.value6);
  record.value7 = SignExtendLow32(device.value7);
}

AudioDeviceFFI* ToRecords(const std::vector<AudioDevice>& devices, KeepAliveList& keepAlive) {
  // KeepRecords zero-fills the array, so if a later ToRecord throws, the records not yet filled
  // stay zero and are freed with keepAlive.
  auto* records = VANTRELL_PEERS::KeepRecords<PeerTag, AudioDeviceFFI>(devices.size(), keepAlive);
  for (std::size_t i = 0; i < devices.size(); ++i) ToRecord(devices[i], records[i], keepAlive);
  return records;
}

AudioDevice FromRecord(const AudioDeviceFFI& record) {
  AudioDevice device;
  device.text1 = ReadText(record.text1);
  device.text2 = ReadText(record.text2);
  device.text3 = ReadText(record.text3);
  device.value1 = record.value1;
  device.value2 = record.value2;
  device.value3 = SignExtendLow32(record.value3);
  // The peer may write any byte into a bool, so any non-zero value reads as true.
  device.flag1 = record.flag1 != 0;
  device.flag2 = record.flag2 != 0;
  device.flag3 = record.flag3 != 0;
  device.value4 = SignExtendLow32(record.value4);
  device.value5 = SignExtendLow32(record.value5);
  device.value6 = SignExtendLow32(record.value6);
  device.value7 = SignExtendLow32(record.value7);
  return device;
}

void FromRecords(const AudioDeviceFFI* records, uint32_t count, std::vector<AudioDevice>& devices) {
  // Devices is cleared first, so a null array leaves it empty. Count is taken as given and must
  // not exceed what the peer left at records.
  devices.clear();
  if (records == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) devices.push_back(FromRecord(records[i]));
}

}  // namespace VANTRELL_AUDIO

namespace VANTRELL_CAPTURECARD {

void ToRecord(const CaptureCardDevice& device, CaptureCardDeviceFFI& record,
              KeepAliveList& keepAlive) {
  record.first = VANTRELL_PEERS::KeepText(device.first, keepAlive);
  record.second = VANTRELL_PEERS::KeepText(device.second, keepAlive);
}

CaptureCardDeviceFFI* ToRecords(const std::vector<CaptureCardDevice>& devices,
                                KeepAliveList& keepAlive) {
  auto* records =
      VANTRELL_PEERS::KeepRecords<PeerTag, CaptureCardDeviceFFI>(devices.size(), keepAlive);
  for (std::size_t i = 0; i < devices.size(); ++i) ToRecord(devices[i], records[i], keepAlive);
  return records;
}

CaptureCardDevice FromRecord(const CaptureCardDeviceFFI& record) {
  // A null text in either field reads as empty.
  return {ReadText(record.first), ReadText(record.second)};
}

void FromRecords(const CaptureCardDeviceFFI* records, uint32_t count,
                 std::vector<CaptureCardDevice>& devices) {
  devices.clear();
  if (records == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) devices.push_back(FromRecord(records[i]));
}

}  // namespace VANTRELL_CAPTURECARD
