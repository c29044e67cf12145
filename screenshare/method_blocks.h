// Argument blocks of the screen-share methods, as the hosts' header lays them
// out for a 32-bit process. The host owns every block; a method reads its in
// fields and writes its out fields during the call and keeps nothing of the
// block. Out pointers point into the result pool: valid until ExportedCallDrop
// with the method id or the next call of the same method.
#pragma once

#include "platform/calling_convention.h"
#include "screenshare/ffi_records.h"
#include "vantrell/vantrell_screenshare.h"

namespace VANTRELL_SCREENSHARE {

// A: [capture thread]; B: [capture thread]; C: [capture thread];
// D: [audio capturer peer's thread]. What they point to is valid during the call.
using ShareCallbackA = VantrellShareCallbackA;
using ShareCallbackB = VantrellShareCallbackB;
using ShareCallbackC = VantrellShareCallbackC;
using ShareCallbackD = VantrellShareCallbackD;
// [capture card peer's video or audio thread]
using CaptureCardCallback = VantrellCaptureCardCallback;

using SetShareCallbacksBlock = VantrellSetShareCallbacksBlock;
using DesktopListBlock = VantrellDesktopListBlock;
using WindowListBlock = VantrellWindowListBlock;
using PromptWindowInfoBlock = VantrellPromptWindowInfoBlock;
using BoolInBlock = VantrellBoolInBlock;
using TextInBlock = VantrellTextInBlock;
using BoolOutBlock = VantrellBoolOutBlock;
using Int64InBlock = VantrellInt64InBlock;
using Int64OutBlock = VantrellInt64OutBlock;
using ConfigFpsBlock = VantrellConfigFpsBlock;
using ThumbnailBlock = VantrellThumbnailBlock;
using ThumbnailAllAsyncBlock = VantrellThumbnailAllAsyncBlock;
using WindowIconBlock = VantrellWindowIconBlock;
using CaptureConfigBlock = VantrellCaptureConfigBlock;
using ResolutionLimitBlock = VantrellResolutionLimitBlock;
using ShareBlock = VantrellShareBlock;
using ShareWithPromptBlock = VantrellShareWithPromptBlock;
using ShareCaptureCardBlock = VantrellShareCaptureCardBlock;
using IgnoreWindowBlock = VantrellIgnoreWindowBlock;
using ScreenFrameTypeBlock = VantrellScreenFrameTypeBlock;

}  // namespace VANTRELL_SCREENSHARE
