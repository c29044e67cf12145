// The requests this plug-in can send to its three peer plug-ins through the
// host's callFunction: each request's id, its argument block and the callback
// entry points a block may carry. The blocks, ids and entry point types are
// the peers' public header's (include/vantrell/vantrell_peers.h), named here in
// the plug-in's namespaces; this file adds the shape lists.
//
// A block lives on the sender's stack for the one synchronous call: inputs
// first, result slots after them, presets written before the call and read
// back after it. Texts and record arrays in a block are the sender's copies,
// valid only during the call. Layout on the 32-bit targets: 32-bit pointers,
// little-endian integers, 64-bit integers on 8-byte boundaries (alignas keeps
// that on i386 Linux too), one-byte bools; the 64-bit Linux build keeps the
// field order with natural alignment. A bool result is a byte: the peer may
// write any value and non-zero reads as true.
//
// Ids: 33834xxx audio capturer, 33867xxx capture card, 33890xxx audio plug-in.
// Requests whose meaning belongs to the peer and which this plug-in does not
// send itself are grouped by block shape (a letter and digit); their ids are
// their names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "peers/peer_records.h"
#include "platform/calling_convention.h"
#include "vantrell/vantrell_peers.h"

namespace VANTRELL_PEERS {

// Peer id ranges: an id belongs to the peer whose range holds id / 1000.
inline constexpr uint64_t kAudiocapturerRange = VantrellPeerRange_Audiocapturer;
inline constexpr uint64_t kCapturecardRange = VantrellPeerRange_Capturecard;
inline constexpr uint64_t kAudioRange = VantrellPeerRange_Audio;

using UnsetByteBlock = VantrellPeerUnsetByteBlock;
// Also shape I3, with sign-extended int32s.
using Int64TripleBlock = VantrellPeerInt64TripleBlock;

}  // namespace VANTRELL_PEERS

// ---------------------------------------------------------------------------
// Audio capturer.
namespace VANTRELL_AUDIOCAPTURER {

inline constexpr uint64_t kStartCaptureRequest = VantrellAudiocapturer_StartCapture;
inline constexpr uint64_t kStopCaptureRequest =
    VantrellAudiocapturer_StopCapture;  // UnsetByteBlock

// Shape I3: three int32 sign-extended into an Int64TripleBlock; the request
// returns callFunction's value.
enum class I3Request : uint64_t { k33834533 = 33834533 };
inline constexpr I3Request kI3Requests[] = {I3Request::k33834533};

// One captured buffer. [peer audio thread]
using SoundEntryPoint = VantrellAudiocapturerSoundFn;
using StartCaptureBlock = VantrellAudiocapturerStartCaptureBlock;

}  // namespace VANTRELL_AUDIOCAPTURER

// ---------------------------------------------------------------------------
// Capture card.
namespace VANTRELL_CAPTURECARD {

inline constexpr uint64_t kStartCaptureRequest = VantrellCapturecard_StartCapture;
inline constexpr uint64_t kStopCaptureRequest = VantrellCapturecard_StopCapture;  // UnsetByteBlock
inline constexpr uint64_t kSetVideoProfileRequest =
    VantrellCapturecard_SetVideoProfile;  // Int64TripleBlock
inline constexpr uint64_t kSetAudioProfileRequest =
    VantrellCapturecard_SetAudioProfile;  // Int64TripleBlock

// Shape L2: a DeviceListBlock preset to one entry of two empty texts.
enum class L2Request : uint64_t {
  k33867836 = VantrellCapturecard_ListDevices1,
  k33867955 = VantrellCapturecard_ListDevices2
};
inline constexpr L2Request kL2Requests[] = {L2Request::k33867836, L2Request::k33867955};

// One frame. Slot 1 carries video [peer video thread], slot 2 sound [peer audio thread].
using FrameEntryPoint = VantrellCapturecardFrameFn;
using StartCaptureBlock = VantrellCapturecardStartCaptureBlock;
// A list in a block: the peer may leave ours or point at its own array.
using DeviceListBlock = VantrellCapturecardDeviceListBlock;

}  // namespace VANTRELL_CAPTURECARD

// ---------------------------------------------------------------------------
// Audio plug-in.
namespace VANTRELL_AUDIO {

inline constexpr uint64_t kAttachAudioSourceRequest = VantrellAudio_AttachAudioSource;
inline constexpr uint64_t kDetachAudioSourceRequest =
    VantrellAudio_DetachAudioSource;  // the int64 handle itself

// Shapes of the requests this plug-in does not send itself.
// E0: UnsetByteBlock.
enum class E0Request : uint64_t {
  k33890366 = 33890366,
  k33890977 = 33890977,
  k33890754 = 33890754,
  k33890158 = 33890158,
  k33890903 = 33890903,
  k33890833 = 33890833,
};
// E1: BoolResultBlock, preset true.
enum class E1Request : uint64_t { k33890394 = 33890394, k33890379 = 33890379 };
// E2: Int64ResultBlock, preset 0.
enum class E2Request : uint64_t {
  k33890464 = 33890464,
  k33890425 = 33890425,
  k33890956 = 33890956,
  k33890004 = 33890004,
  k33890404 = 33890404,
  k33890261 = 33890261,
  k33890267 = 33890267,
};
// I1: the int64 itself.
enum class I1Request : uint64_t { k33890683 = 33890683 };
// I2: Int64InOutBlock, result preset -1, low 32 bits returned sign-extended.
enum class I2Request : uint64_t {
  k33890381 = 33890381,
  k33890949 = 33890949,
  k33890403 = 33890403,
  k33890276 = 33890276,
  k33890724 = 33890724,
  k33890693 = 33890693,
};
// S1: TextBoolBlock, preset true.
enum class S1Request : uint64_t {
  k33890377 = 33890377,
  k33890880 = 33890880,
  k33890897 = 33890897,
  k33890599 = 33890599,
  k33890476 = 33890476,
  k33890362 = 33890362,
};
// S2: TextFlagBoolBlock, result preset true.
enum class S2Request : uint64_t {
  k33890917 = 33890917,
  k33890428 = 33890428,
  k33890346 = 33890346,
  k33890138 = 33890138,
  k33890817 = 33890817,
  k33890441 = 33890441,
  k33890879 = 33890879,
  k33890990 = 33890990,
  k33890736 = 33890736,
  k33890186 = 33890186,
  k33890066 = 33890066,
};
// S3: TextInt64Block, preset 0, low 32 bits returned sign-extended.
enum class S3Request : uint64_t { k33890921 = 33890921, k33890260 = 33890260 };
// S4: TextInt64Block, preset 0, all 64 bits returned.
enum class S4Request : uint64_t { k33890811 = 33890811, k33890611 = 33890611 };
// S5: TextTripleBlock, each preset -1, each low 32 bits returned sign-extended.
enum class S5Request : uint64_t { k33890143 = 33890143, k33890474 = 33890474 };
// S6: TextInt64InOutBlock, result preset -1, low 32 bits returned sign-extended.
enum class S6Request : uint64_t { k33890499 = 33890499, k33890910 = 33890910 };
// C1: TextCallbackBlock (callback slot A), preset true.
enum class C1Request : uint64_t { k33890056 = 33890056 };
// T1: TextTextBlock, result preset to a copy of "".
enum class T1Request : uint64_t { k33890455 = 33890455 };
// R1: one AudioDeviceFFI, preset to the default record.
enum class R1Request : uint64_t {
  k33890344 = 33890344,
  k33890298 = 33890298,
  k33890355 = 33890355,
  k33890057 = 33890057,
};
// L1: AudioDeviceListBlock, preset to one default record.
enum class L1Request : uint64_t { k33890368 = 33890368, k33890280 = 33890280 };

inline constexpr E0Request kE0Requests[] = {E0Request::k33890366, E0Request::k33890977,
                                            E0Request::k33890754, E0Request::k33890158,
                                            E0Request::k33890903, E0Request::k33890833};
inline constexpr E1Request kE1Requests[] = {E1Request::k33890394, E1Request::k33890379};
inline constexpr E2Request kE2Requests[] = {
    E2Request::k33890464, E2Request::k33890425, E2Request::k33890956, E2Request::k33890004,
    E2Request::k33890404, E2Request::k33890261, E2Request::k33890267};
inline constexpr I1Request kI1Requests[] = {I1Request::k33890683};
inline constexpr I2Request kI2Requests[] = {I2Request::k33890381, I2Request::k33890949,
                                            I2Request::k33890403, I2Request::k33890276,
                                            I2Request::k33890724, I2Request::k33890693};
inline constexpr S1Request kS1Requests[] = {S1Request::k33890377, S1Request::k33890880,
                                            S1Request::k33890897, S1Request::k33890599,
                                            S1Request::k33890476, S1Request::k33890362};
inline constexpr S2Request kS2Requests[] = {
    S2Request::k33890917, S2Request::k33890428, S2Request::k33890346, S2Request::k33890138,
    S2Request::k33890817, S2Request::k33890441, S2Request::k33890879, S2Request::k33890990,
    S2Request::k33890736, S2Request::k33890186, S2Request::k33890066};
inline constexpr S3Request kS3Requests[] = {S3Request::k33890921, S3Request::k33890260};
inline constexpr S4Request kS4Requests[] = {S4Request::k33890811, S4Request::k33890611};
inline constexpr S5Request kS5Requests[] = {S5Request::k33890143, S5Request::k33890474};
inline constexpr S6Request kS6Requests[] = {S6Request::k33890499, S6Request::k33890910};
inline constexpr C1Request kC1Requests[] = {C1Request::k33890056};
inline constexpr T1Request kT1Requests[] = {T1Request::k33890455};
inline constexpr R1Request kR1Requests[] = {R1Request::k33890344, R1Request::k33890298,
                                            R1Request::k33890355, R1Request::k33890057};
inline constexpr L1Request kL1Requests[] = {L1Request::k33890368, L1Request::k33890280};

// The audio plug-in asks for sound. Slot B (attachAudioSource) and slot A
// (shape C1) have this shape. [peer audio thread]
using PullEntryPoint = VantrellAudioPullFn;

using AttachAudioSourceBlock = VantrellAudioAttachAudioSourceBlock;
using BoolResultBlock = VantrellAudioBoolResultBlock;          // E1
using Int64ResultBlock = VantrellAudioInt64ResultBlock;        // E2
using Int64InOutBlock = VantrellAudioInt64InOutBlock;          // I2
using TextBoolBlock = VantrellAudioTextBoolBlock;              // S1
using TextFlagBoolBlock = VantrellAudioTextFlagBoolBlock;      // S2
using TextInt64Block = VantrellAudioTextInt64Block;            // S3, S4
using TextTripleBlock = VantrellAudioTextTripleBlock;          // S5
using TextInt64InOutBlock = VantrellAudioTextInt64InOutBlock;  // S6
using TextCallbackBlock = VantrellAudioTextCallbackBlock;      // C1
using TextTextBlock = VantrellAudioTextTextBlock;              // T1
using AudioDeviceListBlock = VantrellAudioDeviceListBlock;     // L1

}  // namespace VANTRELL_AUDIO
