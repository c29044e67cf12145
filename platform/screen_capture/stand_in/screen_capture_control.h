// The screen capture library stand-in, by folder:
//   engine/    what every backend shares at run time: choosing the backend
//              (backend_table, backend_choice), sessions and their capture
//              threads, producing frames, the ScreenCapture object and this
//              control surface;
//   shared/    what the engine and the backends both use: the backend
//              interface (source_backend.h), source ids, picture and PNG helpers,
//              the ignore-window matcher;
//   backends/  one folder per backend: synthetic, x11, gdi built in; wayland and
//              portal as modules opened at run time.
// This header is the folder's face to the rest of the tree.
//
// Control surface of the screen capture library stand-in, for tests and tools.
// Not part of the closed library: a program that uses it links the stand-in or
// looks the functions up at run time. Every function works on the instance
// Singleton<ScreenCapture>::GetInstance() returns, creating it if needed, and
// may be called from any thread.
//
// Lists, shares and thumbnails come from the backend chosen at Initialize by
// VT_SCREEN_CAPTURE (see VtCaptureBackendName); the functions below that
// change sources or pictures act on the synthetic screen only.
//
// The synthetic screen: desktop 1 (1920 × 1080, primary) and desktop 2
// (1366 × 768, right of it) and five windows 101..105 whose titles cover ASCII,
// accented and CJK text, a character outside the basic plane (window 103) and
// an unpaired surrogate (window 104). A share delivers a moving picture: each
// frame carries its frame number in a mark at the top left (see
// ReadFrameMark below), which survives conversion to I420 in the Y plane.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/screen_capture/screen_capture.h"

// What a running share's capture thread paints.
enum VtCaptureFrameSource {
  kVtCaptureMovingPicture = 0,  // the synthetic screen, initially
  kVtCaptureBlackPicture = 1,   // every pixel (0, 0, 0, 255), no mark
  kVtCaptureNoPicture = 2,      // no frames of its own: only injected ones
  kVtCaptureStillPicture = 3,   // the synthetic screen without its mark and
                                // moving parts: unchanged frames, so only the
                                // first picture and keep-alives reach the listener
};

// Where an injected call runs. Both wait until the listener call has returned.
enum VtCaptureThread {
  kVtCaptureOnCallingThread = 0,  // now, on the caller's thread, never while the
                                  // capture thread is inside a listener call
  kVtCaptureOnCaptureThread = 1,  // on the share's capture thread, in order with
                                  // its own events and frames
};

// Listener operations VtCaptureInjectEvent can raise.
enum VtCaptureEvent {
  kVtCaptureEventStart = 0,
  kVtCaptureEventPause = 1,  // OnPause(a)
  kVtCaptureEventResume = 2,
  kVtCaptureEventStop = 3,            // OnStop, the share itself keeps running
  kVtCaptureEventWindowChanged = 4,   // OnShareWindowChanged(a, b)
  kVtCaptureEventDesktopChanged = 5,  // OnShareDesktopChanged(a)
};

// Results of the injecting and setting functions.
enum VtCaptureResult {
  kVtCaptureDone = 0,
  kVtCaptureNoShare = -1,      // no share is running: nothing was delivered
  kVtCaptureBadArgument = -2,  // nothing was changed or delivered
};

// The running share, as VtCaptureGetShare reports it.
struct VtCaptureShareInfo {
  int32_t state;       // 0 none, 1 running, 2 paused
  int32_t sourceKind;  // 1 desktop, 2 window, 0 none
  int32_t sourceId;
  int32_t showPromptWindow;
  alignas(8) uint64_t framesDelivered;  // frames the capture thread painted for this share
  void* listener;  // the share's ShareListener (borrowed), null without a share
};

extern "C" {

// Every call of a ScreenCapture operation except Tick is recorded, in call
// order, as one text "Name(arg, arg, ...)": integers in decimal, bools as
// true/false, texts in double quotes as given (null as null), pointers as set
// or null, records as their fields in order, e.g. "ShareDesktop(1, set, true)",
// "AddIgnoreWindow(1, 0, 1, -1, \"Notes\")". The oldest records are dropped
// past 100000.

// How many calls are recorded. [any thread]
VANTRELL_SCREEN_CAPTURE_API int32_t VANTRELL_CALL VtCaptureCallCount(void);
// Copies record index (0 = oldest) into buffer, which stays the caller's,
// NUL-terminated and cut to size - 1 bytes; returns the record's full length,
// or -1 without such a record. buffer may be null when size is 0. [any thread]
VANTRELL_SCREEN_CAPTURE_API int32_t VANTRELL_CALL VtCaptureCallText(int32_t index, char* buffer,
                                                                    int32_t size);
// Forgets the recorded calls. [any thread]
VANTRELL_SCREEN_CAPTURE_API void VANTRELL_CALL VtCaptureClearCalls(void);

// The next ShareDesktop or ShareWindow returns false and raises nothing; n calls
// fail the next n shares. [any thread]
VANTRELL_SCREEN_CAPTURE_API void VANTRELL_CALL VtCaptureFailNextShare(void);
// A VtCaptureFrameSource; takes effect on the next frame. [any thread]
VANTRELL_SCREEN_CAPTURE_API int32_t VANTRELL_CALL VtCaptureSetFrameSource(int32_t source);
// How long a share waits for the answer of a system sharing dialog (the
// portal backend's) before it ends, in milliseconds from 1 up, else
// kVtCaptureBadArgument; 60000 initially. Takes effect on the next frame.
// [any thread]
VANTRELL_SCREEN_CAPTURE_API int32_t VANTRELL_CALL VtCaptureSetDialogLimit(int32_t milliseconds);

// Injection into the running share's listener (paused counts as running), on
// the VtCaptureThread given. The data is borrowed for the call and passed on
// unchanged: any size, any bytes, null. Each returns kVtCaptureDone once the
// listener call has returned. An injected call must not stop the share from
// inside the listener when injected on the calling thread. From inside one of
// the share's listener calls they run in place. [any thread]
VANTRELL_SCREEN_CAPTURE_API int32_t VANTRELL_CALL VtCaptureInjectFrame(
    int32_t thread, uint64_t frameValue, int32_t width, int32_t height, const uint8_t* pixels);
VANTRELL_SCREEN_CAPTURE_API int32_t VANTRELL_CALL VtCaptureInjectPlanarFrame(
    int32_t thread, uint64_t frameValue, int32_t width, int32_t height, int32_t stride1,
    int32_t stride2, const uint8_t* plane1, const uint8_t* plane2);
// Raises one VtCaptureEvent with its values; the share's own state is not
// changed by it. [any thread]
VANTRELL_SCREEN_CAPTURE_API int32_t VANTRELL_CALL VtCaptureInjectEvent(int32_t thread,
                                                                       int32_t event, int32_t a,
                                                                       int32_t b);
// text is borrowed for the call. [any thread]
VANTRELL_SCREEN_CAPTURE_API int32_t VANTRELL_CALL VtCaptureInjectShareText(int32_t thread,
                                                                           uint64_t value,
                                                                           const char* text);

// Replace the source lists (copied, texts too; a null text becomes empty).
// Sizes must be 1 to 16384 pixels and ids unique, else kVtCaptureBadArgument;
// count 0 empties the list. A running share whose source is no longer listed
// delivers no frames until it is listed again. [any thread]
VANTRELL_SCREEN_CAPTURE_API int32_t VANTRELL_CALL
VtCaptureSetDesktops(const VANTRELL_SCREEN_CAPTURE::DesktopInfo* desktops, int32_t count);
VANTRELL_SCREEN_CAPTURE_API int32_t VANTRELL_CALL
VtCaptureSetWindows(const VANTRELL_SCREEN_CAPTURE::WindowInfo* windows, int32_t count);

// Calls of Tick since the instance was made or reset. [any thread]
VANTRELL_SCREEN_CAPTURE_API uint64_t VANTRELL_CALL VtCaptureTickCount(void);
// Fills info, which stays the caller's; all zero without a running share.
// [any thread]
VANTRELL_SCREEN_CAPTURE_API void VANTRELL_CALL VtCaptureGetShare(VtCaptureShareInfo* info);
// Waits until every asynchronous thumbnail request made so far was answered;
// 1 when they were, 0 after timeoutMs milliseconds. [any thread]
VANTRELL_SCREEN_CAPTURE_API int32_t VANTRELL_CALL VtCaptureWaitAsyncIdle(int32_t timeoutMs);
// 1 holds the answers to asynchronous thumbnail requests back (they queue),
// 0 lets them go, so a test can answer after the plug-in shut down. Released
// when the library is destroyed. [any thread]
VANTRELL_SCREEN_CAPTURE_API void VANTRELL_CALL VtCaptureHoldAsync(int32_t hold);

// Back to the state of a new instance: a running share ends (its listener gets
// OnStop), pending asynchronous thumbnails are answered, then every setting,
// list, record, failure and count returns to its initial value. The log
// callback and the Initialize values stay, as a host registers them only once.
// [host thread, not from a listener or thumbnail callback]
VANTRELL_SCREEN_CAPTURE_API void VANTRELL_CALL VtCaptureReset(void);

// The backend serving shares and lists: "synthetic", "x11", "gdi", or "none"
// when the one VT_SCREEN_CAPTURE asked for could not start. Chosen at
// Initialize (synthetic before it); Reset keeps it. Copies like
// VtCaptureCallText and returns the name's length. [any thread]
VANTRELL_SCREEN_CAPTURE_API int32_t VANTRELL_CALL VtCaptureBackendName(char* buffer, int32_t size);

// The values VT_SCREEN_CAPTURE accepts in this build, from its backend table:
// "auto" first, then each backend, comma-separated (e.g. "auto,synthetic,x11").
// Copies like VtCaptureCallText and returns the full length. [any thread]
VANTRELL_SCREEN_CAPTURE_API int32_t VANTRELL_CALL VtCaptureBackendNames(char* buffer, int32_t size);
// Why the serving backend serves, as of the last Initialize: for auto, each
// backend skipped with its reason, "; "-separated (e.g. `x11: display ":99"
// cannot be opened`); for a named backend that could not start, its failure;
// for a VT_SCREEN_CAPTURE value no backend has, that. Empty when nothing was
// skipped. Copies like VtCaptureCallText and returns the full length.
// [any thread]
VANTRELL_SCREEN_CAPTURE_API int32_t VANTRELL_CALL VtCaptureBackendReason(char* buffer,
                                                                         int32_t size);
// Why the library itself last ended a share (e.g. "window 0x20000c is gone",
// "monitor DP-1 was removed", "display connection closed"); empty while none
// did, and cleared when a share starts. Copies like VtCaptureCallText and
// returns the full length. [any thread]
VANTRELL_SCREEN_CAPTURE_API int32_t VANTRELL_CALL VtCaptureLastStopReason(char* buffer,
                                                                          int32_t size);

// The picture a share of desktop desktopId delivers, in pixels, into width
// and height (the caller's): the desktop list gives the compositor's layout
// units, which differ on a scaled or turned Wayland output. kVtCaptureDone,
// or kVtCaptureBadArgument (nothing written) when the serving backend does
// not list it or a pointer is null. Not recorded as a call. [any thread]
VANTRELL_SCREEN_CAPTURE_API int32_t VANTRELL_CALL VtCaptureDesktopPixelSize(int32_t desktopId,
                                                                            int32_t* width,
                                                                            int32_t* height);

// How many changed pictures shares have read from their backend since the
// library loaded: a grab that finds nothing changed reads none, and keep-alives
// send the kept picture again. A share of a still screen reads it once.
// [any thread]
VANTRELL_SCREEN_CAPTURE_API uint64_t VANTRELL_CALL VtCaptureSharePictureReads();

}  // extern "C"

namespace VANTRELL_SCREEN_CAPTURE {

// The frame mark: 32 cells of 8 × 8 pixels along the top edge, cell i holding
// bit 31 - i of the frame number's low 32 bits, white (255) for 1 and black (0)
// for 0. Frames narrower than 256 or lower than 8 pixels carry no mark.
inline constexpr int kFrameMarkCells = 32;
inline constexpr int kFrameMarkCellSize = 8;

// Reads the mark from the centre pixel of each cell: pass a BGRA frame with
// bytesPerPixel 4, or an I420/NV12 Y plane with bytesPerPixel 1 (values from
// 128 up read as 1). Returns -1 when the frame is too small to carry one.
inline int64_t ReadFrameMark(const uint8_t* data, int stride, int bytesPerPixel, int width,
                             int height) {
  if (data == nullptr || bytesPerPixel < 1 || width < kFrameMarkCells * kFrameMarkCellSize ||
      height < kFrameMarkCellSize) {
    return -1;
  }
  const int centre = kFrameMarkCellSize / 2;
  uint32_t value = 0;
  for (int cell = 0; cell < kFrameMarkCells; ++cell) {
    const uint8_t sample =
        data[centre * stride + (cell * kFrameMarkCellSize + centre) * bytesPerPixel];
    value = (value << 1) | (sample >= 128 ? 1u : 0u);
  }
  return value;
}

// All recorded calls, oldest first.
inline std::vector<std::string> RecordedCalls() {
  std::vector<std::string> calls;
  const int32_t count = VtCaptureCallCount();
  for (int32_t i = 0; i < count; ++i) {
    const int32_t length = VtCaptureCallText(i, nullptr, 0);
    if (length < 0) break;
    std::string text(static_cast<size_t>(length) + 1, '\0');
    VtCaptureCallText(i, text.data(), length + 1);
    text.resize(static_cast<size_t>(length));
    calls.push_back(std::move(text));
  }
  return calls;
}

}  // namespace VANTRELL_SCREEN_CAPTURE
