// Stand-in for the closed screen capture library: the exported ScreenCapture
// operations and the control surface, each a noexcept shell around
// CaptureEngine that lets no exception out.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "platform/screen_capture/screen_capture.h"
#include "platform/screen_capture/stand_in/engine/backend_table.h"
#include "platform/screen_capture/stand_in/engine/capture_engine.h"
#include "platform/screen_capture/stand_in/screen_capture_control.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace VANTRELL_SCREEN_CAPTURE {

// Gives code outside ScreenCapture the engine behind an instance. Of dereferences m_pEngine
// without a check, so the instance must still exist. Engine() below is its only user here.
class CaptureEngineAccess {
 public:
  static CaptureEngine& Of(ScreenCapture& capture) { return *capture.m_pEngine; }
};

namespace {

// Copies text into buffer (the caller's), NUL-terminated and cut to size - 1
// bytes; returns the full length.
int32_t CopyOut(const std::string& text, char* buffer, int32_t size) {
  // A null buffer or a size of 0 or less only measures: nothing is written but the length is still
  // returned. RecordedCalls asks with (nullptr, 0) this way, then allocates length + 1.
  if (buffer != nullptr && size > 0) {
    // One byte is kept for the terminator. For example, "abcdef" with size 4 copies "abc" and
    // returns 6, so a result of size or more tells the caller the text was cut.
    const size_t copied = std::min(text.size(), static_cast<size_t>(size) - 1);
    std::memcpy(buffer, text.data(), copied);
    buffer[copied] = '\0';
  }
  return static_cast<int32_t>(text.size());
}

// Runs body; an exception becomes a level-5 log line and the failure value.
template <typename Result, typename Body>
Result Guarded(CaptureEngine& engine, const char* where, Result failure, Body&& body) noexcept {
  // Every exported operation runs through this so its noexcept holds. An exception leaving a
  // noexcept function would call std::terminate; here it becomes a log line and the given failure
  // value instead.
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& error) {
    // The line names the operation, e.g. "ShareDesktop failed: " plus what(). Log drops it when 5
    // is below the engine's log level.
    engine.Log(5, fmt::format("{} failed: {}", where, error.what()));
  } catch (...) {
    engine.Log(5, fmt::format("{} failed", where));
  }
  // Reached only after a catch. Callers see this value, e.g. false for ShareStop, 0 for
  // GetCurrentCaptureFPS, an empty literal for the thumbnail getters.
  return failure;
}

// Overload for bodies that return nothing: the body is wrapped in a lambda returning true, so the
// one catching path above serves both, and the bool is dropped.
template <typename Body>
void Guarded(CaptureEngine& engine, const char* where, Body&& body) noexcept {
  Guarded(engine, where, true, [&] {
    std::forward<Body>(body)();
    return true;
  });
}

// The texts handed out by GetDesktopThumbnail, GetWindowThumbnail and
// GetWindowIcon: one per calling thread, replaced by that thread's next call.
const char* KeepForThisThread(std::string text) {
  // thread_local gives each thread its own string, so texts handed to different threads never
  // overwrite each other. A pointer stays valid until that thread's next getter call or its end.
  thread_local std::string kept;
  // The move replaces this thread's previous text, so the pointer returned by its previous call
  // stops being valid here.
  kept = std::move(text);
  return kept.c_str();
}

// A function-local static is constructed on first use, so the mutex exists even when GetInstance
// runs during static initialization of another file.
std::mutex& InstanceMutex() {
  static std::mutex mutex;
  return mutex;
}

// The published instance. The fast path of GetInstance reads it without the lock; it is written
// only under InstanceMutex.
std::atomic<ScreenCapture*> g_instance{nullptr};

// A running capture thread executes this library's code and calls into its
// host: the library stays loaded until the process ends, as unloading it under
// a running share would pull the code from under that thread.
void KeepLibraryLoaded() noexcept {
#if defined(_WIN32) && !defined(VT_SCREEN_CAPTURE_UNPINNED)  // test-only build without it
  // Only its address matters: FROM_ADDRESS finds the module containing it, and PIN keeps that
  // module loaded until the process ends, whatever FreeLibrary calls follow.
  static const char anchor = 0;                              // any address inside this library
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&anchor), &module);
#endif
  // Linux: linked with -z nodelete.
}

// Every control-surface function comes through here, so whichever is called first creates the
// instance and pins the library, just as a ScreenCapture caller would.
CaptureEngine& Engine() {
  return CaptureEngineAccess::Of(*Singleton<ScreenCapture>::GetInstance());
}

}  // namespace

// ---------------------------------------------------------------------------

template <typename T>
T* Singleton<T>::GetInstance() noexcept {
  // Acquire pairs with the release store below, so a thread that sees a non-null pointer also sees
  // the fully constructed object and returns without locking.
  T* instance = g_instance.load(std::memory_order_acquire);
  if (instance != nullptr) return instance;
  std::lock_guard<std::mutex> lock(InstanceMutex());
  // Checked again under the lock, so two threads that both loaded null make only one instance.
  // Relaxed is enough because the mutex already orders this load against the store.
  instance = g_instance.load(std::memory_order_relaxed);
  if (instance == nullptr) {
    // Pinning happens before the first instance exists, so no capture thread can start while the
    // library could still be unloaded.
    KeepLibraryLoaded();
    instance = new T();  // out of memory here ends the process: there is no failure value
    // Published only after the constructor has finished.
    g_instance.store(instance, std::memory_order_release);
  }
  return instance;
}

template <typename T>
void Singleton<T>::DestroyInstance() noexcept {
  // The exchange takes and clears the pointer under the lock. Of two concurrent calls, one deletes
  // the instance and the other gets null and deletes nothing. A later GetInstance builds a fresh
  // instance.
  T* instance = nullptr;
  {
    std::lock_guard<std::mutex> lock(InstanceMutex());
    instance = g_instance.exchange(nullptr, std::memory_order_acq_rel);
  }
  // Outside the lock: OnStop, raised while the share ends, may reach GetInstance.
  delete instance;
}

// Explicit instantiation: both members are defined only in this file, so calls from other files
// link to these copies.
template class Singleton<ScreenCapture>;

// The engine is owned by the instance: made here, deleted in the destructor.
ScreenCapture::ScreenCapture() : m_pEngine(new CaptureEngine()) {}

ScreenCapture::~ScreenCapture() { delete m_pEngine; }

// Each operation below forwards to the engine inside Guarded with its own name, which appears in
// the log line if the engine throws.
void ScreenCapture::RegistLogCallback(LogCallback callback) noexcept {
  Guarded(*m_pEngine, "RegistLogCallback", [&] { m_pEngine->RegistLogCallback(callback); });
}

// A throwing Initialize reports false, the same as one that failed.
bool ScreenCapture::Initialize(const char* initText, const char* clientTag, int level) noexcept {
  return Guarded(*m_pEngine, "Initialize", false,
                 [&] { return m_pEngine->Initialize(initText, clientTag, level); });
}

void ScreenCapture::SetCaptureFPS(int fps) noexcept {
  Guarded(*m_pEngine, "SetCaptureFPS", [&] { m_pEngine->SetCaptureFPS(fps); });
}

// 0 when the engine throws.
int ScreenCapture::GetCurrentCaptureFPS() noexcept {
  return Guarded(*m_pEngine, "GetCurrentCaptureFPS", 0,
                 [&] { return m_pEngine->GetCurrentCaptureFPS(); });
}

void ScreenCapture::EnableDynamicFps(bool enable) noexcept {
  Guarded(*m_pEngine, "EnableDynamicFps", [&] { m_pEngine->EnableDynamicFps(enable); });
}

void ScreenCapture::EnableHighFps(bool enable) noexcept {
  Guarded(*m_pEngine, "EnableHighFps", [&] { m_pEngine->EnableHighFps(enable); });
}

void ScreenCapture::EnableHighResolution(bool enable) noexcept {
  Guarded(*m_pEngine, "EnableHighResolution", [&] { m_pEngine->EnableHighResolution(enable); });
}

void ScreenCapture::SetCaptureFrameResolutionLimit(
    const ScreenFrameResolutionLimit& limit) noexcept {
  Guarded(*m_pEngine, "SetCaptureFrameResolutionLimit",
          [&] { m_pEngine->SetCaptureFrameResolutionLimit(limit); });
}

void ScreenCapture::SetScreenCaptureConfig(const ScreenCaptureConfig& config) noexcept {
  Guarded(*m_pEngine, "SetScreenCaptureConfig", [&] { m_pEngine->SetScreenCaptureConfig(config); });
}

void ScreenCapture::SetScreenFrameFormatType(int format) noexcept {
  Guarded(*m_pEngine, "SetScreenFrameFormatType",
          [&] { m_pEngine->SetScreenFrameFormatType(format); });
}

void ScreenCapture::ShowCursor(bool show) noexcept {
  Guarded(*m_pEngine, "ShowCursor", [&] { m_pEngine->ShowCursor(show); });
}

void ScreenCapture::SetAutoActiveShareWindow(bool enable) noexcept {
  Guarded(*m_pEngine, "SetAutoActiveShareWindow",
          [&] { m_pEngine->SetAutoActiveShareWindow(enable); });
}

void ScreenCapture::EnablePromptWindow(bool enable) noexcept {
  Guarded(*m_pEngine, "EnablePromptWindow", [&] { m_pEngine->EnablePromptWindow(enable); });
}

void ScreenCapture::SetMicrosoftLibPath(const char* path) noexcept {
  Guarded(*m_pEngine, "SetMicrosoftLibPath", [&] { m_pEngine->SetMicrosoftLibPath(path); });
}

void ScreenCapture::SetPromptWindowInfo(const PromptWindowInfo& info) noexcept {
  Guarded(*m_pEngine, "SetPromptWindowInfo", [&] { m_pEngine->SetPromptWindowInfo(info); });
}

void ScreenCapture::AddIgnoreWindow(const IgnoredWindow& window) noexcept {
  Guarded(*m_pEngine, "AddIgnoreWindow", [&] { m_pEngine->AddIgnoreWindow(window); });
}

void ScreenCapture::RemoveIgnoreWindow(const IgnoredWindow& window) noexcept {
  Guarded(*m_pEngine, "RemoveIgnoreWindow", [&] { m_pEngine->RemoveIgnoreWindow(window); });
}

void ScreenCapture::ClearIgnoreWindow() noexcept {
  Guarded(*m_pEngine, "ClearIgnoreWindow", [&] { m_pEngine->ClearIgnoreWindow(); });
}

// false on an exception, the same value as a refused share. The listener pointer is passed on to
// the engine as given.
bool ScreenCapture::ShareDesktop(int desktopId, ShareListener* listener,
                                 bool showPromptWindow) noexcept {
  return Guarded(*m_pEngine, "ShareDesktop", false,
                 [&] { return m_pEngine->ShareDesktop(desktopId, listener, showPromptWindow); });
}

bool ScreenCapture::ShareWindow(int windowId, ShareListener* listener,
                                bool showPromptWindow) noexcept {
  return Guarded(*m_pEngine, "ShareWindow", false,
                 [&] { return m_pEngine->ShareWindow(windowId, listener, showPromptWindow); });
}

bool ScreenCapture::SharePause() noexcept {
  return Guarded(*m_pEngine, "SharePause", false, [&] { return m_pEngine->SharePause(); });
}

bool ScreenCapture::ShareResume() noexcept {
  return Guarded(*m_pEngine, "ShareResume", false, [&] { return m_pEngine->ShareResume(); });
}

bool ScreenCapture::ShareStop() noexcept {
  return Guarded(*m_pEngine, "ShareStop", false, [&] { return m_pEngine->ShareStop(); });
}

void ScreenCapture::GetDesktopList(DesktopListCallback callback, void* context) noexcept {
  Guarded(*m_pEngine, "GetDesktopList", [&] { m_pEngine->GetDesktopList(callback, context); });
}

void ScreenCapture::GetWindowList(WindowListCallback callback, void* context) noexcept {
  Guarded(*m_pEngine, "GetWindowList", [&] { m_pEngine->GetWindowList(callback, context); });
}

// The engine's text is moved into this thread's kept string, so the pointer outlives the
// temporary. On an exception, a static literal that needs no keeping is returned.
const char* ScreenCapture::GetDesktopThumbnail(int desktopId, int width, int height) noexcept {
  return Guarded(*m_pEngine, "GetDesktopThumbnail", "", [&] {
    return KeepForThisThread(m_pEngine->GetDesktopThumbnail(desktopId, width, height));
  });
}

const char* ScreenCapture::GetWindowThumbnail(int windowId, int width, int height) noexcept {
  return Guarded(*m_pEngine, "GetWindowThumbnail", "", [&] {
    return KeepForThisThread(m_pEngine->GetWindowThumbnail(windowId, width, height));
  });
}

const char* ScreenCapture::GetWindowIcon(int windowId) noexcept {
  return Guarded(*m_pEngine, "GetWindowIcon", "",
                 [&] { return KeepForThisThread(m_pEngine->GetWindowIcon(windowId)); });
}

// false when the engine throws while taking the request.
bool ScreenCapture::GetDesktopThumbnailAllAsync(int width, int height, ThumbnailsCallback callback,
                                                void* context) noexcept {
  return Guarded(*m_pEngine, "GetDesktopThumbnailAllAsync", false, [&] {
    return m_pEngine->GetDesktopThumbnailAllAsync(width, height, callback, context);
  });
}

bool ScreenCapture::GetWindowThumbnailAllAsync(int width, int height, ThumbnailsCallback callback,
                                               void* context) noexcept {
  return Guarded(*m_pEngine, "GetWindowThumbnailAllAsync", false, [&] {
    return m_pEngine->GetWindowThumbnailAllAsync(width, height, callback, context);
  });
}

// Called without Guarded, unlike every other operation here, so no named log line is made for it.
void ScreenCapture::Tick() noexcept { m_pEngine->Tick(); }

}  // namespace VANTRELL_SCREEN_CAPTURE

// ---------------------------------------------------------------------------
// Control surface.

using VANTRELL_SCREEN_CAPTURE::CopyOut;
using VANTRELL_SCREEN_CAPTURE::Engine;
using VANTRELL_SCREEN_CAPTURE::Guarded;
using Listener = VANTRELL_SCREEN_CAPTURE::ScreenCapture::ShareListener;

extern "C" {

int32_t VANTRELL_CALL VtCaptureCallCount(void) {
  return Guarded(Engine(), "VtCaptureCallCount", 0,
                 [] { return static_cast<int32_t>(Engine().CallCount()); });
}

// A negative index is rejected before the cast to size_t, where -1 would turn into a huge index.
// -1 also comes back past the end or on an exception.
int32_t VANTRELL_CALL VtCaptureCallText(int32_t index, char* buffer, int32_t size) {
  return Guarded(Engine(), "VtCaptureCallText", -1, [&]() -> int32_t {
    std::string text;
    if (index < 0 || !Engine().CallAt(static_cast<size_t>(index), text)) return -1;
    return CopyOut(text, buffer, size);
  });
}

void VANTRELL_CALL VtCaptureClearCalls(void) {
  Guarded(Engine(), "VtCaptureClearCalls", [] { Engine().ClearCalls(); });
}

void VANTRELL_CALL VtCaptureFailNextShare(void) {
  Guarded(Engine(), "VtCaptureFailNextShare", [] { Engine().FailNextShare(); });
}

// Range checks are the engine's. kVtCaptureBadArgument here is only the value returned after an
// exception.
int32_t VANTRELL_CALL VtCaptureSetFrameSource(int32_t source) {
  return Guarded(Engine(), "VtCaptureSetFrameSource", int32_t{kVtCaptureBadArgument},
                 [&] { return Engine().SetFrameSource(source); });
}

int32_t VANTRELL_CALL VtCaptureSetDialogLimit(int32_t milliseconds) {
  return Guarded(Engine(), "VtCaptureSetDialogLimit", int32_t{kVtCaptureBadArgument},
                 [&] { return Engine().SetDialogLimit(milliseconds); });
}

// The lambda captures the arguments by reference. That works because Inject returns only once the
// listener call has returned, on either thread.
int32_t VANTRELL_CALL VtCaptureInjectFrame(int32_t thread, uint64_t frameValue, int32_t width,
                                           int32_t height, const uint8_t* pixels) {
  return Guarded(Engine(), "VtCaptureInjectFrame", int32_t{kVtCaptureBadArgument}, [&] {
    return Engine().Inject(
        thread, [&](Listener& listener) { listener.OnFrame(frameValue, width, height, pixels); });
  });
}

int32_t VANTRELL_CALL VtCaptureInjectPlanarFrame(int32_t thread, uint64_t frameValue, int32_t width,
                                                 int32_t height, int32_t stride1, int32_t stride2,
                                                 const uint8_t* plane1, const uint8_t* plane2) {
  return Guarded(Engine(), "VtCaptureInjectPlanarFrame", int32_t{kVtCaptureBadArgument}, [&] {
    return Engine().Inject(thread, [&](Listener& listener) {
      listener.OnPlanarFrame(frameValue, width, height, stride1, stride2, plane1, plane2);
    });
  });
}

int32_t VANTRELL_CALL VtCaptureInjectEvent(int32_t thread, int32_t event, int32_t a, int32_t b) {
  return Guarded(Engine(), "VtCaptureInjectEvent", int32_t{kVtCaptureBadArgument},
                 [&]() -> int32_t {
                   // The range is checked before Inject, so an unknown event reaches no listener.
                   // This lets the default case below stand for kVtCaptureEventDesktopChanged, the
                   // only value left.
                   if (event < kVtCaptureEventStart || event > kVtCaptureEventDesktopChanged) {
                     return kVtCaptureBadArgument;
                   }
                   return Engine().Inject(thread, [&](Listener& listener) {
                     switch (event) {
                       case kVtCaptureEventStart:
                         listener.OnStart();
                         break;
                       case kVtCaptureEventPause:
                         listener.OnPause(a);
                         break;
                       case kVtCaptureEventResume:
                         listener.OnResume();
                         break;
                       case kVtCaptureEventStop:
                         listener.OnStop();
                         break;
                       case kVtCaptureEventWindowChanged:
                         // Only this event uses b; the others pass at most a and ignore b.
                         listener.OnShareWindowChanged(a, b);
                         break;
                       default:
                         listener.OnShareDesktopChanged(a);
                         break;
                     }
                   });
                 });
}

int32_t VANTRELL_CALL VtCaptureInjectShareText(int32_t thread, uint64_t value, const char* text) {
  return Guarded(Engine(), "VtCaptureInjectShareText", int32_t{kVtCaptureBadArgument}, [&] {
    return Engine().Inject(thread, [&](Listener& listener) { listener.OnShareText(value, text); });
  });
}

int32_t VANTRELL_CALL VtCaptureSetDesktops(const VANTRELL_SCREEN_CAPTURE::DesktopInfo* desktops,
                                           int32_t count) {
  return Guarded(Engine(), "VtCaptureSetDesktops", int32_t{kVtCaptureBadArgument},
                 [&] { return Engine().SetDesktops(desktops, count); });
}

int32_t VANTRELL_CALL VtCaptureSetWindows(const VANTRELL_SCREEN_CAPTURE::WindowInfo* windows,
                                          int32_t count) {
  return Guarded(Engine(), "VtCaptureSetWindows", int32_t{kVtCaptureBadArgument},
                 [&] { return Engine().SetWindows(windows, count); });
}

// Reads the engine directly, without Guarded, like VtCaptureSharePictureReads.
uint64_t VANTRELL_CALL VtCaptureTickCount(void) { return Engine().TickCount(); }

void VANTRELL_CALL VtCaptureGetShare(VtCaptureShareInfo* info) {
  // A null info returns at once. Otherwise info is zeroed first, so after an exception in GetShare
  // the caller still reads the all-zero no-share record.
  if (info == nullptr) return;
  *info = VtCaptureShareInfo{};
  Guarded(Engine(), "VtCaptureGetShare", [&] { *info = Engine().GetShare(); });
}

// Any nonzero value holds.
void VANTRELL_CALL VtCaptureHoldAsync(int32_t hold) {
  Guarded(Engine(), "VtCaptureHoldAsync", [&] { Engine().HoldAsync(hold != 0); });
}

int32_t VANTRELL_CALL VtCaptureWaitAsyncIdle(int32_t timeoutMs) {
  // The bool becomes 1 or 0. An exception also gives 0, the same as a timeout.
  return Guarded(Engine(), "VtCaptureWaitAsyncIdle", 0,
                 [&] { return Engine().WaitAsyncIdle(timeoutMs) ? 1 : 0; });
}

void VANTRELL_CALL VtCaptureReset(void) {
  Guarded(Engine(), "VtCaptureReset", [] { Engine().Reset(); });
}

// -1 only on an exception; otherwise the name's full length, as returned by CopyOut.
int32_t VANTRELL_CALL VtCaptureBackendName(char* buffer, int32_t size) {
  return Guarded(Engine(), "VtCaptureBackendName", -1,
                 [&] { return CopyOut(Engine().BackendName(), buffer, size); });
}

int32_t VANTRELL_CALL VtCaptureBackendNames(char* buffer, int32_t size) {
  // The list comes from the backend table joined with ",", not from the instance; Engine() is
  // still needed as the log target.
  return Guarded(Engine(), "VtCaptureBackendNames", -1,
                 [&] { return CopyOut(VANTRELL_SCREEN_CAPTURE::BackendNames(","), buffer, size); });
}

int32_t VANTRELL_CALL VtCaptureBackendReason(char* buffer, int32_t size) {
  return Guarded(Engine(), "VtCaptureBackendReason", -1,
                 [&] { return CopyOut(Engine().BackendReason(), buffer, size); });
}

int32_t VANTRELL_CALL VtCaptureLastStopReason(char* buffer, int32_t size) {
  return Guarded(Engine(), "VtCaptureLastStopReason", -1,
                 [&] { return CopyOut(Engine().LastStopReason(), buffer, size); });
}

int32_t VANTRELL_CALL VtCaptureDesktopPixelSize(int32_t desktopId, int32_t* width,
                                                int32_t* height) {
  // Checked before Engine(), so a null pointer neither creates the instance nor writes anything.
  if (width == nullptr || height == nullptr) return kVtCaptureBadArgument;
  return Guarded(Engine(), "VtCaptureDesktopPixelSize", int32_t{kVtCaptureBadArgument}, [&] {
    int w = 0;
    int h = 0;
    // The engine fills locals first. The caller's width and height are written only after a
    // successful lookup, so a failure leaves them untouched.
    if (!Engine().DesktopPixelSize(desktopId, w, h)) return int32_t{kVtCaptureBadArgument};
    *width = w;
    *height = h;
    return int32_t{kVtCaptureDone};
  });
}

// In Produce, only grabs returning kFrame add to the share-picture counter. Unchanged grabs and
// keep-alives add nothing.
uint64_t VANTRELL_CALL VtCaptureSharePictureReads() { return Engine().SharePictureReads(); }

}  // extern "C"
