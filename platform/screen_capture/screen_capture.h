// The closed screen capture library, vt-screen-capture: one ScreenCapture object
// reached through Singleton<ScreenCapture>::GetInstance(), its listener and the
// records that cross to it. The plug-in links it dynamically;
// libvt-screen-capture.so / vt-screen-capture.dll built from
// platform/screen_capture/stand_in is our stand-in for it.
//
// Threads (words defined in frame/threads.h): the plug-in calls ScreenCapture
// from host threads; the library calls the listener and the asynchronous
// thumbnail callbacks from threads of its own ([capture thread]), never two
// listener calls of one share at once. Every operation is noexcept: nothing is
// thrown across the library's boundary, in either direction, and listener
// operations and callbacks must not throw either.
//
// Texts: char texts are NUL-terminated UTF-8; window texts are NUL-terminated
// UTF-16 (char16_t, native byte order), which may hold unpaired surrogates.
// Thumbnails and icons are base64 (standard alphabet, '=' padded, no line
// breaks, no "data:" prefix) of a PNG file; an empty text means "none".
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/calling_convention.h"

// Exported by the library; default visibility on Linux so that a consumer built
// with hidden symbols still binds to the library's definitions.
#if defined(_WIN32)
#if defined(VANTRELL_SCREEN_CAPTURE_BUILDING)
#define VANTRELL_SCREEN_CAPTURE_API __declspec(dllexport)
#else
#define VANTRELL_SCREEN_CAPTURE_API __declspec(dllimport)
#endif
#else
#define VANTRELL_SCREEN_CAPTURE_API __attribute__((visibility("default")))
#endif

namespace VANTRELL_SCREEN_CAPTURE {

class CaptureEngine;
class CaptureEngineAccess;

// ---------------------------------------------------------------------------
// Records. 32-bit layouts are fixed (asserted below); 64-bit members are on
// 8-byte boundaries on every target, which i386 Linux needs spelled out.

// The largest frame the library delivers, in pixels (width × height); 0 means
// no limit. Larger sources are scaled down keeping their aspect ratio.
struct ScreenFrameResolutionLimit {
  uint32_t maxPixels;
  uint32_t reserved;  // always 0
};

// Where the prompt window (the "you are sharing" notice) appears, in screen
// coordinates.
struct PromptWindowInfo {
  int32_t left;
  int32_t top;
  int32_t width;
  int32_t height;
};

// Tuning of the capture engine, passed through in order. The library keeps the
// values; the stand-in gives them no further meaning.
struct ScreenCaptureConfig {
  int32_t intValues[10];
  alignas(8) double doubleValues[6];
};

enum IgnoredWindowKind : int32_t {
  kIgnoreByHandle = 0,  // windowHandle names the window (its window id)
  kIgnoreByName = 1,    // name is compared with the window title
};

// A window left out of the shared picture.
struct IgnoredWindow {
  int32_t kind;           // IgnoredWindowKind
  uint32_t windowHandle;  // kIgnoreByHandle
  int32_t hasName;        // 1 when name holds a title, else 0
  int32_t processId;      // kIgnoreByName: only windows of this process; -1 any
  char name[256];         // UTF-8 title; NUL-terminated unless all 256 bytes are used
};

// One desktop (monitor) that can be shared, in virtual-screen coordinates.
struct DesktopInfo {
  int32_t desktopId;
  int32_t left;
  int32_t top;
  int32_t width;
  int32_t height;
  int32_t isPrimary;     // 1 for the primary desktop, else 0
  int32_t scalePercent;  // display scaling, 100 = none
};

// One top-level window that can be shared. Both texts are owned by the library
// and valid only during the list callback that carries the record.
struct WindowInfo {
  int32_t windowId;
  int32_t processId;
  int32_t desktopId;  // the desktop showing most of the window
  const char16_t* title;
  const char16_t* appName;  // the owning program, e.g. "notes.exe"
  int32_t left;
  int32_t top;
  int32_t width;
  int32_t height;
};

#if defined(__i386__) || defined(_M_IX86)
static_assert(sizeof(ScreenFrameResolutionLimit) == 8);
static_assert(offsetof(ScreenFrameResolutionLimit, maxPixels) == 0 &&
              offsetof(ScreenFrameResolutionLimit, reserved) == 4);
static_assert(sizeof(PromptWindowInfo) == 16);
static_assert(offsetof(PromptWindowInfo, left) == 0 && offsetof(PromptWindowInfo, top) == 4 &&
              offsetof(PromptWindowInfo, width) == 8 && offsetof(PromptWindowInfo, height) == 12);
static_assert(sizeof(ScreenCaptureConfig) == 88 && alignof(ScreenCaptureConfig) == 8);
static_assert(offsetof(ScreenCaptureConfig, intValues) == 0 &&
              offsetof(ScreenCaptureConfig, doubleValues) == 40);
static_assert(sizeof(IgnoredWindow) == 272);
static_assert(offsetof(IgnoredWindow, kind) == 0 && offsetof(IgnoredWindow, windowHandle) == 4 &&
              offsetof(IgnoredWindow, hasName) == 8 && offsetof(IgnoredWindow, processId) == 12 &&
              offsetof(IgnoredWindow, name) == 16);
static_assert(sizeof(DesktopInfo) == 28);
static_assert(offsetof(DesktopInfo, desktopId) == 0 && offsetof(DesktopInfo, left) == 4 &&
              offsetof(DesktopInfo, top) == 8 && offsetof(DesktopInfo, width) == 12 &&
              offsetof(DesktopInfo, height) == 16 && offsetof(DesktopInfo, isPrimary) == 20 &&
              offsetof(DesktopInfo, scalePercent) == 24);
static_assert(sizeof(WindowInfo) == 36);
static_assert(offsetof(WindowInfo, windowId) == 0 && offsetof(WindowInfo, processId) == 4 &&
              offsetof(WindowInfo, desktopId) == 8 && offsetof(WindowInfo, title) == 12 &&
              offsetof(WindowInfo, appName) == 16 && offsetof(WindowInfo, left) == 20 &&
              offsetof(WindowInfo, top) == 24 && offsetof(WindowInfo, width) == 28 &&
              offsetof(WindowInfo, height) == 32);
#endif

// ---------------------------------------------------------------------------
// Values of the operations below.

// SetScreenFrameFormatType: what the share delivers.
enum ScreenFrameFormat : int32_t {
  kFrameFormatBgra = 0,  // OnFrame, 4 bytes a pixel (B, G, R, A), rows of width × 4 bytes
  kFrameFormatNv12 = 1,  // OnPlanarFrame: plane 1 Y, plane 2 interleaved U, V
  kFrameFormatNv21 = 2,  // OnPlanarFrame: plane 1 Y, plane 2 interleaved V, U
};

// OnPause reasons.
enum SharePauseReason : int32_t {
  kPauseRequested = 1,     // SharePause was called
  kPauseSourceHidden = 2,  // the shared window was minimised or covered
};

// ---------------------------------------------------------------------------
// Function types given to the library.

// Receives the library's log lines: level 1 (verbose) to 5 (error). The message
// is valid only during the call. [any thread]
using LogCallback = void(VANTRELL_CALL*)(const int& level, const char* message);

// Receives the desktop list: count records, valid only during the call; count
// may be 0. context is what the caller gave. [the thread calling GetDesktopList,
// before it returns]
using DesktopListCallback = void(VANTRELL_CALL*)(const DesktopInfo* desktops, int count,
                                                 void* context);

// Receives the window list, as above; the records' texts live as long as the
// records. [the thread calling GetWindowList, before it returns]
using WindowListCallback = void(VANTRELL_CALL*)(const WindowInfo* windows, int count,
                                                void* context);

// Receives every thumbnail of one asynchronous request: ids[i] is the desktop or
// window id of texts[i] (base64 PNG, "" when it could not be made). Both arrays
// and the texts are valid only during the call. [capture thread]
using ThumbnailsCallback = void(VANTRELL_CALL*)(const int* ids, const char* const* texts, int count,
                                                void* context);

// ---------------------------------------------------------------------------

// Reaches the one instance of T the library holds.
template <typename T>
class VANTRELL_SCREEN_CAPTURE_API Singleton {
 public:
  // Creates the instance on first use. [any thread]
  static T* GetInstance() noexcept;
  // Ends a running share (its listener gets OnStop), joins every thread of the
  // library and deletes the instance; the next GetInstance makes a fresh one.
  // Pointers from GetInstance are invalid afterwards. [host thread, nothing else
  // calling the library]
  static void DestroyInstance() noexcept;
};

class VANTRELL_SCREEN_CAPTURE_API ScreenCapture {
 public:
  // Events and frames of one share. The object is borrowed by ShareDesktop or
  // ShareWindow and must outlive the share: until ShareStop returns, or until
  // OnStop has returned if the share ends otherwise. Operations of one share
  // never run concurrently with each other.
  class ShareListener {
   public:
    virtual ~ShareListener() = default;
    // The share runs; frames follow. [capture thread]
    virtual void OnStart() = 0;
    // Frames stop until OnResume; reason is a SharePauseReason. [capture thread]
    virtual void OnPause(int reason) = 0;
    // Frames flow again. [capture thread]
    virtual void OnResume() = 0;
    // The share has ended; the last call of this share. [capture thread]
    virtual void OnStop() = 0;
    // A running window share moved to another window: (old id, new id).
    // [capture thread]
    virtual void OnShareWindowChanged(int oldWindowId, int newWindowId) = 0;
    // A running desktop share moved to another desktop. [capture thread]
    virtual void OnShareDesktopChanged(int desktopId) = 0;
    // One BGRA frame: 4 bytes a pixel, rows of width × 4 bytes, top row first.
    // frameValue is the share's frame number, 1 for the first frame. pixels are
    // owned by the library and valid only during the call. [capture thread]
    virtual void OnFrame(uint64_t frameValue, int width, int height, const uint8_t* pixels) = 0;
    // One two-plane frame (see ScreenFrameFormat): plane 1 has height rows of
    // stride1 bytes, plane 2 (height + 1) / 2 rows of stride2 bytes. The planes
    // are valid only during the call. [capture thread]
    virtual void OnPlanarFrame(uint64_t frameValue, int width, int height, int stride1, int stride2,
                               const uint8_t* plane1, const uint8_t* plane2) {
      (void)frameValue, (void)width, (void)height, (void)stride1, (void)stride2, (void)plane1,
          (void)plane2;
    }
    // A text that belongs with the share (e.g. a caption of the shared
    // window); valid only during the call. [capture thread]
    virtual void OnShareText(uint64_t value, const char* text) { (void)value, (void)text; }
  };

  ScreenCapture(const ScreenCapture&) = delete;
  ScreenCapture& operator=(const ScreenCapture&) = delete;

  // Set-up. The callback (null removes it) receives the library's log lines from
  // now on, on any thread. [host thread]
  void RegistLogCallback(LogCallback callback) noexcept;
  // initText: where the library keeps its own files (unused by the stand-in);
  // clientTag: who uses the library; level: lowest level passed to the log
  // callback. Texts are copied. True once the library is ready. [host thread]
  bool Initialize(const char* initText, const char* clientTag, int level) noexcept;

  // Frame rate of shares, 1 to 60 frames a second (larger values give 60;
  // 0 and below are refused and change nothing). Takes effect on the next frame
  // of a running share. Initially 15. [host thread]
  void SetCaptureFPS(int fps) noexcept;
  // The rate SetCaptureFPS set. [host thread]
  int GetCurrentCaptureFPS() noexcept;
  // Switches kept by the library. [host thread]
  void EnableDynamicFps(bool enable) noexcept;
  void EnableHighFps(bool enable) noexcept;
  void EnableHighResolution(bool enable) noexcept;
  // Records are read during the call only. [host thread]
  void SetCaptureFrameResolutionLimit(const ScreenFrameResolutionLimit& limit) noexcept;
  void SetScreenCaptureConfig(const ScreenCaptureConfig& config) noexcept;
  // A ScreenFrameFormat; other values are refused. Takes effect on the next
  // frame. [host thread]
  void SetScreenFrameFormatType(int format) noexcept;

  // Whether the mouse pointer is drawn into the picture; initially true.
  // [host thread]
  void ShowCursor(bool show) noexcept;
  // Whether a shared window is brought to the front when its share starts.
  // [host thread]
  void SetAutoActiveShareWindow(bool enable) noexcept;
  // Whether shares may show the prompt window at all. [host thread]
  void EnablePromptWindow(bool enable) noexcept;
  // Folder of the operating system's capture helper libraries; copied.
  // [host thread]
  void SetMicrosoftLibPath(const char* path) noexcept;
  void SetPromptWindowInfo(const PromptWindowInfo& info) noexcept;  // [host thread]
  // Ignored windows are left out of shared desktop pictures. Records are read
  // during the call only; adding an equal record twice keeps one, removing one
  // that is not there does nothing. [host thread]
  void AddIgnoreWindow(const IgnoredWindow& window) noexcept;
  void RemoveIgnoreWindow(const IgnoredWindow& window) noexcept;
  void ClearIgnoreWindow() noexcept;

  // Starts sharing a desktop or a window. True when the share starts: OnStart
  // then follows on the capture thread. False when the id is unknown, the
  // listener is null or the source cannot be captured; then no listener call
  // follows. A share already running with the same listener and kind moves to
  // the new source (OnShareDesktopChanged / OnShareWindowChanged); any other
  // running share is stopped first (its OnStop). listener is borrowed, see
  // ShareListener. showPromptWindow shows the prompt window for this share when
  // EnablePromptWindow allows it. [host thread]
  bool ShareDesktop(int desktopId, ShareListener* listener, bool showPromptWindow) noexcept;
  bool ShareWindow(int windowId, ShareListener* listener, bool showPromptWindow) noexcept;
  // Pause and resume raise OnPause(kPauseRequested) / OnResume on the capture
  // thread; false when there is no share or it already is in that state.
  // [host thread]
  bool SharePause() noexcept;
  bool ShareResume() noexcept;
  // Ends the share and waits for its thread: OnStop has run and no further
  // listener call comes once this returns. Called from the capture thread (from
  // inside a listener operation) it cannot wait: OnStop then follows when that
  // operation returns. False when no share runs. [host thread, or capture
  // thread]
  bool ShareStop() noexcept;

  // Source lists: the callback runs on the calling thread before the call
  // returns, once, even for an empty list. context is passed on untouched.
  // [host thread]
  void GetDesktopList(DesktopListCallback callback, void* context) noexcept;
  void GetWindowList(WindowListCallback callback, void* context) noexcept;
  // A thumbnail of at most width × height pixels keeping the source's aspect
  // ratio, or the window's 32 × 32 icon, as base64 PNG. Never null: "" for an
  // unknown id or a size below 1. The text is owned by the library and valid on
  // the calling thread until that thread's next call of one of these three.
  // [host thread]
  const char* GetDesktopThumbnail(int desktopId, int width, int height) noexcept;
  const char* GetWindowThumbnail(int windowId, int width, int height) noexcept;
  const char* GetWindowIcon(int windowId) noexcept;
  // Thumbnails of every desktop or window, answered later in one call of
  // callback on a library thread, in the order of the lists; context is handed
  // back untouched and must stay valid until then. False (and no callback)
  // when callback is null. [host thread]
  bool GetDesktopThumbnailAllAsync(int width, int height, ThumbnailsCallback callback,
                                   void* context) noexcept;
  bool GetWindowThumbnailAllAsync(int width, int height, ThumbnailsCallback callback,
                                  void* context) noexcept;

  // The host's loop turning: lets the library do its periodic housekeeping.
  // Cheap. [host thread]
  void Tick() noexcept;

 private:
  friend class Singleton<ScreenCapture>;
  friend class CaptureEngineAccess;  // the stand-in's control surface

  ScreenCapture();
  ~ScreenCapture();

  CaptureEngine* m_pEngine;  // owned; everything the library keeps
};

// Instantiated inside the library only.
extern template class Singleton<ScreenCapture>;

}  // namespace VANTRELL_SCREEN_CAPTURE
