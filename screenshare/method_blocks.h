// Argument blocks of the screen-share methods, as the host lays them out for a
// 32-bit process: 4-byte pointers, little-endian integers, 64-bit integers and
// doubles on 8-byte boundaries, one-byte bool, NUL-terminated UTF-8 texts. The
// host owns every block; a method reads its in fields and writes its out fields
// during the call and keeps nothing of the block. Out pointers point into the
// result pool: valid until ExportedCallDrop with the method id or the next call
// of the same method.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/calling_convention.h"
#include "screenshare/ffi_records.h"

namespace VANTRELL_SCREENSHARE {

// The host's share callbacks, installed by scSetShareCallbacks. A frame or
// buffer passed in is valid only during the call.
// A: one I420 frame (frame value, width, height, stride Y, U, V, planes Y, U, V).
// [capture thread]
using ShareCallbackA = void(VANTRELL_CALL*)(int64_t frameValue, int64_t width, int64_t height,
                                            int64_t strideY, int64_t strideU, int64_t strideV,
                                            const char* y, const char* u, const char* v);
// B: one packed frame as the library delivered it. [capture thread]
using ShareCallbackB = void(VANTRELL_CALL*)(uint64_t frameValue, int64_t width, int64_t height,
                                            const char* pixels);
// C: a text that belongs with the share. [capture thread]
using ShareCallbackC = void(VANTRELL_CALL*)(uint64_t value, const char* text);
// D: one buffer of shared sound. [peer audio thread]
using ShareCallbackD = void(VANTRELL_CALL*)(const char* data, int64_t a, int64_t b, int64_t c,
                                            int64_t d);
// A capture card's video or sound frame: (data, three values). [peer video or
// audio thread]
using CaptureCardCallback = bool(VANTRELL_CALL*)(const char* data, int64_t a, int64_t b, int64_t c);

// 23800477 scSetShareCallbacks
struct SetShareCallbacksBlock {
  alignas(8) int64_t context;  // in: kept, never read
  ShareCallbackA callbackA;    // in: null for none
  ShareCallbackB callbackB;
  ShareCallbackC callbackC;
  ShareCallbackD callbackD;
  bool result;  // out: true
};

// 23800797 scGetDesktopList
struct DesktopListBlock {
  const DesktopInfoFFI* desktops;  // out: pooled array
  int32_t count;                   // out
};

// 23800333 scGetWindowList
struct WindowListBlock {
  const WindowInfoFFI* windows;  // out: pooled array and its texts
  int32_t count;                 // out
};

// 23800884 scSetPromptWindowInfo: four values, their low words in order.
struct PromptWindowInfoBlock {
  alignas(8) int64_t values[4];
};

// scEnableStaticFpsForRemoteControl, scEnableDynamicFps, scEnablePromptWindow,
// scShowCursor, scSetAutoActiveShareWindow, scEnableHighFps, scEnableHighResolution
struct BoolInBlock {
  bool value;
};

// scSetShareAudioParam, scSetMicrosoftLibPath: a text, read during the call.
struct TextInBlock {
  const char* text;
};

// scIsCaptureCardSharing, scIsCaptureCardAudioEnabled
struct BoolOutBlock {
  bool result;
};

// scSetCaptureRtcFps, scSetCaptureFramePixelLimit, scSetCaptureCardFps
struct Int64InBlock {
  alignas(8) int64_t value;
};

// scGetCaptureFps, scShareAudio, scStopShareAudio
struct Int64OutBlock {
  alignas(8) int64_t result;
};

// 23800028 scSetCaptureConfigFps
struct ConfigFpsBlock {
  alignas(8) int64_t configFps;
  alignas(8) int64_t rtcFps;
};

// 23800644 scGetDesktopThumbnail, 23800893 scGetWindowThumbnail
struct ThumbnailBlock {
  alignas(8) int64_t id;
  alignas(8) int64_t width;
  alignas(8) int64_t height;
  const char* text;  // out: pooled
};

// 23800361 scGetDesktopThumbnailAllAsync, 23800251 scGetWindowThumbnailAllAsync
struct ThumbnailAllAsyncBlock {
  alignas(8) int64_t width;
  alignas(8) int64_t height;
  alignas(8) int64_t result;  // out: 0
};

// 23800964 scGetWindowIcon
struct WindowIconBlock {
  alignas(8) int64_t windowId;
  const char* text;  // out: pooled
};

// 23800055 scSetScreenCaptureConfig: passed on field by field.
struct CaptureConfigBlock {
  int32_t intValues[10];
  alignas(8) double doubleValues[6];
};

// 23800660 scSetCaptureFrameResolutionLimit
struct ResolutionLimitBlock {
  alignas(8) int64_t width;
  alignas(8) int64_t height;
};

// 23800411 scShareDesktop, 23800446 scShareWindow
struct ShareBlock {
  alignas(8) int64_t id;
  alignas(8) int64_t result;  // out: 0 started, -1 failed
};

// 23800764 scShareDesktopWithPrompt, 23800569 scShareWindowWithPrompt
struct ShareWithPromptBlock {
  alignas(8) int64_t id;
  bool showPromptWindow;
  alignas(8) int64_t result;  // out: 0 started, -1 failed
};

// 23800541 scShareCaptureCard
struct ShareCaptureCardBlock {
  const char* deviceId;  // in: read during the call
  bool withAudio;
  CaptureCardCallback videoCallback;  // in: null for none
  CaptureCardCallback audioCallback;
  alignas(8) int64_t result;  // out
};

// 23800920 scAddIgnoreWindow, 23800810 scRemoveIgnoreWindow
struct IgnoreWindowBlock {
  int32_t kind;             // 1 handle in a 4-byte buffer, 2 by names, 3 handle as a value
  const uint8_t* buffer;    // kind 1
  uint32_t bufferLength;    // kind 1: must be 4
  int32_t nameValue;        // kind 2: fourth field of each name record
  alignas(8) int64_t unused;
  const char* const* names;  // kind 2
  uint32_t nameCount;        // kind 2
  alignas(8) int64_t windowHandle;  // kind 3
};

// 23800473 scSetScreenFrameType
struct ScreenFrameTypeBlock {
  int32_t type;
};

#if defined(__i386__) || defined(_M_IX86)
static_assert(sizeof(SetShareCallbacksBlock) == 32 && offsetof(SetShareCallbacksBlock, callbackA) == 8 &&
              offsetof(SetShareCallbacksBlock, callbackB) == 12 &&
              offsetof(SetShareCallbacksBlock, callbackC) == 16 &&
              offsetof(SetShareCallbacksBlock, callbackD) == 20 &&
              offsetof(SetShareCallbacksBlock, result) == 24);
static_assert(sizeof(DesktopListBlock) == 8 && offsetof(DesktopListBlock, count) == 4);
static_assert(sizeof(WindowListBlock) == 8 && offsetof(WindowListBlock, count) == 4);
static_assert(sizeof(PromptWindowInfoBlock) == 32);
static_assert(sizeof(ConfigFpsBlock) == 16 && offsetof(ConfigFpsBlock, rtcFps) == 8);
static_assert(sizeof(ThumbnailBlock) == 32 && offsetof(ThumbnailBlock, width) == 8 &&
              offsetof(ThumbnailBlock, height) == 16 && offsetof(ThumbnailBlock, text) == 24);
static_assert(sizeof(ThumbnailAllAsyncBlock) == 24 && offsetof(ThumbnailAllAsyncBlock, result) == 16);
static_assert(sizeof(WindowIconBlock) == 16 && offsetof(WindowIconBlock, text) == 8);
static_assert(sizeof(CaptureConfigBlock) == 88 && offsetof(CaptureConfigBlock, doubleValues) == 40);
static_assert(sizeof(ResolutionLimitBlock) == 16 && offsetof(ResolutionLimitBlock, height) == 8);
static_assert(sizeof(ShareBlock) == 16 && offsetof(ShareBlock, result) == 8);
static_assert(sizeof(ShareWithPromptBlock) == 24 &&
              offsetof(ShareWithPromptBlock, showPromptWindow) == 8 &&
              offsetof(ShareWithPromptBlock, result) == 16);
static_assert(sizeof(ShareCaptureCardBlock) == 24 && offsetof(ShareCaptureCardBlock, withAudio) == 4 &&
              offsetof(ShareCaptureCardBlock, videoCallback) == 8 &&
              offsetof(ShareCaptureCardBlock, audioCallback) == 12 &&
              offsetof(ShareCaptureCardBlock, result) == 16);
static_assert(sizeof(IgnoreWindowBlock) == 40 && offsetof(IgnoreWindowBlock, buffer) == 4 &&
              offsetof(IgnoreWindowBlock, bufferLength) == 8 &&
              offsetof(IgnoreWindowBlock, nameValue) == 12 && offsetof(IgnoreWindowBlock, unused) == 16 &&
              offsetof(IgnoreWindowBlock, names) == 24 && offsetof(IgnoreWindowBlock, nameCount) == 28 &&
              offsetof(IgnoreWindowBlock, windowHandle) == 32);
static_assert(sizeof(ScreenFrameTypeBlock) == 4 && sizeof(BoolInBlock) == 1 &&
              sizeof(TextInBlock) == 4 && sizeof(Int64InBlock) == 8 && sizeof(Int64OutBlock) == 8);
#endif

}  // namespace VANTRELL_SCREENSHARE
