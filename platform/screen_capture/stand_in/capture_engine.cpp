/*
 * Implements the capture API on top of a pluggable source backend. Each public call is first
 * written into a bounded call record, then acts on settings, the backend or the share, all guarded
 * by m_mutex. SelectBackend picks the X11, GDI or synthetic backend from VT_SCREEN_CAPTURE and
 * DISPLAY. Share runs at most one CaptureSession, which pulls frames through Produce (grab, fit to
 * the pixel limit, optional NV12/NV21 conversion). Thumbnails come back as PNG base64.
 * m_shareMutex serialises starting and stopping shares, and every path that swaps the backend or
 * resets first ends the share and then drains the worker.
 */
#include "platform/screen_capture/stand_in/capture_engine.h"

#include <fmt/format.h>
#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <set>
#include <string_view>
#include <utility>

#include "platform/screen_capture/stand_in/picture_ops.h"
#include "platform/screen_capture/stand_in/png_text.h"

namespace VANTRELL_SCREEN_CAPTURE {
namespace {

// Record drops the oldest entry once the record holds this many, so CallAt indices shift after
// that point.
constexpr size_t kMaxRecordedCalls = 100000;
// SetCaptureFPS clamps to this ceiling; a request for 120 is stored as 60.
constexpr int kMaxFps = 60;
// Thumbnail caps each side of the grab box to this; a 4000x100 request grabs into a 2048x100 box.
constexpr int kMaxThumbnailSide = 2048;
// GetWindowIcon always asks for this square size, and the icon path scales to it exactly without
// keeping the aspect ratio.
constexpr int kIconSide = 32;

// How the record shows arguments.
std::string Quoted(const char* text) {
  // Null is shown bare and unquoted, so the record tells a null pointer apart from an empty
  // string, which shows as a quoted empty value.
  return text == nullptr ? std::string("null") : fmt::format("\"{}\"", text);
}
template <typename Pointer>
const char* SetOrNull(Pointer pointer) {
  return pointer == nullptr ? "null" : "set";
}

std::string IgnoredWindowArguments(const IgnoredWindow& window) {
  // The name buffer need not hold a terminating NUL; strnlen bounds the read to the array.
  const std::string name(window.name, strnlen(window.name, sizeof(window.name)));
  return fmt::format("{}, {}, {}, {}, \"{}\"", window.kind, window.windowHandle, window.hasName,
                     window.processId, name);
}

// Field-by-field equality in which names are compared only up to the first NUL or the end of the
// buffer, so bytes after the NUL never matter. ChangeIgnored uses this to find duplicates.
bool SameIgnoredWindow(const IgnoredWindow& a, const IgnoredWindow& b) {
  return a.kind == b.kind && a.windowHandle == b.windowHandle && a.hasName == b.hasName &&
         a.processId == b.processId &&
         std::string_view(a.name, strnlen(a.name, sizeof(a.name))) ==
             std::string_view(b.name, strnlen(b.name, sizeof(b.name)));
}

bool ValidSize(int width, int height) {
  // Both sides must lie in 1..kMaxSourceSide inclusive; zero and negative sizes are refused.
  return width >= 1 && height >= 1 && width <= kMaxSourceSide && height <= kMaxSourceSide;
}

std::u16string CopyText(const char16_t* text) {
  // A null title or app name becomes an empty string.
  return text == nullptr ? std::u16string() : std::u16string(text);
}

// An opaque black pixel as stored in frame.bgra, used to blank every pixel when the frame source
// is the black picture.
constexpr uint32_t kOpaqueBlack = 0xFF000000u;

// These names are the accepted VT_SCREEN_CAPTURE values; they also go into the backend key and the
// log.
const char* ChoiceName(BackendChoice choice) {
  switch (choice) {
    case BackendChoice::kAuto:
      return "auto";
    case BackendChoice::kSynthetic:
      return "synthetic";
    case BackendChoice::kX11:
      return "x11";
    case BackendChoice::kGdi:
      return "gdi";
  }
  return "?";
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable and an empty one both give "".
  return value != nullptr ? value : "";
}

}  // namespace

CaptureEngine::CaptureEngine() = default;

// Ends the share (joining its thread) before draining the worker, so no queued thumbnail task
// calls Thumbnail on an engine being destroyed.
CaptureEngine::~CaptureEngine() {
  EndShare();
  m_worker.Drain();
}

// ---------------------------------------------------------------------------
// Set-up and settings.

void CaptureEngine::RegistLogCallback(LogCallback callback) {
  Record(fmt::format("RegistLogCallback({})", SetOrNull(callback)));
  std::lock_guard<std::mutex> lock(m_mutex);
  m_logCallback = callback;
}

// Returns true only when a usable backend exists after selection; an unknown VT_SCREEN_CAPTURE
// value or a failed explicit x11/gdi choice gives false.
bool CaptureEngine::Initialize(const char* initText, const char* clientTag, int level) {
  Record(fmt::format("Initialize({}, {}, {})", Quoted(initText), Quoted(clientTag), level));
  std::string client;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_initText = initText != nullptr ? initText : "";
    m_clientTag = clientTag != nullptr ? clientTag : "";
    m_logLevel = level;
    // The client tag is copied out so the log line can be written after the lock is released,
    // because Log takes m_mutex itself and std::mutex is not recursive.
    client = m_clientTag;
  }
  Log(3, fmt::format("initialised for client {}, log level {}", client, level));
  SelectBackend();
  std::string failure;
  return CurrentBackend(failure) != nullptr;
}

// VT_SCREEN_CAPTURE=auto|synthetic|x11|gdi. A second Initialize keeps the
// backend it has unless the choice, the display or the backend's health changed.
void CaptureEngine::SelectBackend() {
  const std::string value = Environment("VT_SCREEN_CAPTURE");
  BackendChoice choice = BackendChoice::kAuto;
  std::string unknown;
  // A value that does not parse keeps choice at auto but is remembered, so it both fails the
  // selection and changes the key.
  if (!ParseBackendChoice(value.c_str(), choice)) unknown = value;
  // For example VT_SCREEN_CAPTURE=x11 with DISPLAY=:0 gives "x11||:0"; a change to any of the
  // three parts forces a new selection.
  const std::string key =
      fmt::format("{}|{}|{}", ChoiceName(choice), unknown, Environment("DISPLAY"));
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Keeps the current state when the key is unchanged and the backend is either healthy or
    // absent, so a failed selection is not retried until the choice or display changes.
    if (key == m_backendKey && (m_pBackend == nullptr || m_pBackend->Lost().empty())) return;
  }
  {
    // A share must not outlive the backend it grabs from.
    std::lock_guard<std::mutex> shareLock(m_shareMutex);
    // The running share is stopped and joined before the swap, under the share lock so no other
    // share start or stop runs at the same time.
    EndShare();
  }
  // Thumbnail tasks posted earlier run to completion here, while the ids they listed still name
  // the current backend's sources.
  m_worker.Drain();

  std::shared_ptr<SourceBackend> backend;
  std::string failure;
  const BackendLog log = [this](int level, const std::string& message) { Log(level, message); };
  // An unparsed choice leaves no backend at all, not even the synthetic one.
  if (!unknown.empty()) {
    failure = fmt::format("VT_SCREEN_CAPTURE=\"{}\" is none of auto, synthetic, x11, gdi", unknown);
  } else if (choice == BackendChoice::kSynthetic) {
    backend = m_pSynthetic;
  } else if (choice == BackendChoice::kX11) {
    backend = OpenX11Backend(log, failure);
  } else if (choice == BackendChoice::kGdi) {
    backend = OpenGdiBackend(log, failure);
  } else {
#if defined(_WIN32)
    backend = OpenGdiBackend(log, failure);
#else
    backend = OpenX11Backend(log, failure);
#endif
    // Only the auto choice falls back to the synthetic screen; an explicit x11 or gdi failure
    // leaves the engine without a backend.
    if (backend == nullptr) {
      Log(4, fmt::format("capture backend auto: using the synthetic screen, as {}", failure));
      backend = m_pSynthetic;
      // Cleared so that no stale failure text stays beside a working backend.
      failure.clear();
    }
  }
  if (backend != nullptr) {
    Log(3, fmt::format("capture backend: {}", backend->Name()));
  } else {
    Log(5, fmt::format("capture backend {} cannot start: {}", ChoiceName(choice), failure));
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pBackend = std::move(backend);
  m_backendFailure = std::move(failure);
  m_backendKey = key;
}

// Hands out a shared_ptr copy, so a caller keeps its backend alive even if SelectBackend replaces
// it meanwhile. A lost backend stays stored and is reported as a failure until the next
// SelectBackend sees Lost() and reselects.
std::shared_ptr<SourceBackend> CaptureEngine::CurrentBackend(std::string& failure) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_pBackend == nullptr) {
    failure = "no capture backend: " + m_backendFailure;
    return nullptr;
  }
  std::string lost = m_pBackend->Lost();
  if (!lost.empty()) {
    failure = fmt::format("capture backend {} lost: {}", m_pBackend->Name(), lost);
    return nullptr;
  }
  return m_pBackend;
}

std::string CaptureEngine::BackendName() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pBackend != nullptr ? m_pBackend->Name() : "none";
}

void CaptureEngine::SetCaptureFPS(int fps) {
  Record(fmt::format("SetCaptureFPS({})", fps));
  // Zero and negative rates are refused with a warning, and the previous rate stays.
  if (fps < 1) {
    Log(4, fmt::format("SetCaptureFPS refused: {}", fps));
    return;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_settings.fps = std::min(fps, kMaxFps);
}

int CaptureEngine::GetCurrentCaptureFPS() {
  Record("GetCurrentCaptureFPS()");
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_settings.fps;
}

void CaptureEngine::EnableDynamicFps(bool enable) {
  Record(fmt::format("EnableDynamicFps({})", enable));
  std::lock_guard<std::mutex> lock(m_mutex);
  m_settings.dynamicFps = enable;
}

void CaptureEngine::EnableHighFps(bool enable) {
  Record(fmt::format("EnableHighFps({})", enable));
  std::lock_guard<std::mutex> lock(m_mutex);
  m_settings.highFps = enable;
}

void CaptureEngine::EnableHighResolution(bool enable) {
  Record(fmt::format("EnableHighResolution({})", enable));
  std::lock_guard<std::mutex> lock(m_mutex);
  m_settings.highResolution = enable;
}

void CaptureEngine::SetCaptureFrameResolutionLimit(const ScreenFrameResolutionLimit& limit) {
  Record(fmt::format("SetCaptureFrameResolutionLimit({}, {})", limit.maxPixels, limit.reserved));
  std::lock_guard<std::mutex> lock(m_mutex);
  m_settings.limit = limit;
}

void CaptureEngine::SetScreenCaptureConfig(const ScreenCaptureConfig& config) {
  Record(fmt::format("SetScreenCaptureConfig({}, {})", fmt::join(config.intValues, ", "),
                     fmt::join(config.doubleValues, ", ")));
  std::lock_guard<std::mutex> lock(m_mutex);
  m_settings.config = config;
}

void CaptureEngine::SetScreenFrameFormatType(int format) {
  Record(fmt::format("SetScreenFrameFormatType({})", format));
  // Any other format code is refused and the previous format stays.
  if (format != kFrameFormatBgra && format != kFrameFormatNv12 && format != kFrameFormatNv21) {
    Log(4, fmt::format("SetScreenFrameFormatType refused: {}", format));
    return;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_settings.format = format;
}

void CaptureEngine::ShowCursor(bool show) {
  Record(fmt::format("ShowCursor({})", show));
  std::lock_guard<std::mutex> lock(m_mutex);
  m_settings.showCursor = show;
}

void CaptureEngine::SetAutoActiveShareWindow(bool enable) {
  Record(fmt::format("SetAutoActiveShareWindow({})", enable));
  std::lock_guard<std::mutex> lock(m_mutex);
  m_settings.autoActiveShareWindow = enable;
}

void CaptureEngine::EnablePromptWindow(bool enable) {
  Record(fmt::format("EnablePromptWindow({})", enable));
  std::lock_guard<std::mutex> lock(m_mutex);
  m_settings.promptWindowEnabled = enable;
}

void CaptureEngine::SetMicrosoftLibPath(const char* path) {
  Record(fmt::format("SetMicrosoftLibPath({})", Quoted(path)));
  std::lock_guard<std::mutex> lock(m_mutex);
  m_settings.libPath = path != nullptr ? path : "";
}

void CaptureEngine::SetPromptWindowInfo(const PromptWindowInfo& info) {
  Record(fmt::format("SetPromptWindowInfo({}, {}, {}, {})", info.left, info.top, info.width,
                     info.height));
  std::lock_guard<std::mutex> lock(m_mutex);
  m_settings.promptWindow = info;
}

void CaptureEngine::AddIgnoreWindow(const IgnoredWindow& window) {
  Record(fmt::format("AddIgnoreWindow({})", IgnoredWindowArguments(window)));
  ChangeIgnored(window, true);
}

void CaptureEngine::RemoveIgnoreWindow(const IgnoredWindow& window) {
  Record(fmt::format("RemoveIgnoreWindow({})", IgnoredWindowArguments(window)));
  ChangeIgnored(window, false);
}

void CaptureEngine::ClearIgnoreWindow() {
  Record("ClearIgnoreWindow()");
  // Swaps in a fresh empty list instead of clearing in place, so holders of the old snapshot, such
  // as a Produce in progress, keep a list that does not change under them.
  auto empty = std::make_shared<const std::vector<IgnoredWindow>>();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_settings.ignored = std::move(empty);
}

// Copy-on-write: a new vector is built from the current one and the pointer replaced, so readers
// that copied m_settings.ignored under the lock can then use it without the lock. Adding an
// existing entry changes nothing; removing erases every equal entry; removing an absent entry
// leaves the contents as they were.
void CaptureEngine::ChangeIgnored(const IgnoredWindow& window, bool add) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto changed = std::make_shared<std::vector<IgnoredWindow>>(*m_settings.ignored);
  const auto same = [&window](const IgnoredWindow& kept) {
    return SameIgnoredWindow(kept, window);
  };
  const bool present = std::any_of(changed->begin(), changed->end(), same);
  if (add && !present) changed->push_back(window);
  if (!add) changed->erase(std::remove_if(changed->begin(), changed->end(), same), changed->end());
  m_settings.ignored = std::move(changed);
}

// ---------------------------------------------------------------------------
// Shares.

bool CaptureEngine::ShareDesktop(int desktopId, ScreenCapture::ShareListener* listener,
                                 bool showPromptWindow) {
  Record(fmt::format("ShareDesktop({}, {}, {})", desktopId, SetOrNull(listener), showPromptWindow));
  return Share({SourceKind::kDesktop, desktopId}, listener, showPromptWindow);
}

bool CaptureEngine::ShareWindow(int windowId, ScreenCapture::ShareListener* listener,
                                bool showPromptWindow) {
  Record(fmt::format("ShareWindow({}, {}, {})", windowId, SetOrNull(listener), showPromptWindow));
  return Share({SourceKind::kWindow, windowId}, listener, showPromptWindow);
}

bool CaptureEngine::Share(ShareTarget target, ScreenCapture::ShareListener* listener,
                          bool showPromptWindow) {
  const char* kindName = target.kind == SourceKind::kDesktop ? "desktop" : "window";
  // Starting from inside a listener call would end the running share and join the very thread
  // making the call.
  if (CaptureSession::InsideListenerCall()) {
    Log(4, fmt::format("cannot share {} {} from inside a listener call", kindName, target.id));
    return false;
  }
  // Held for the whole start, so two concurrent Share or ShareStop calls cannot leave two sessions
  // running.
  std::lock_guard<std::mutex> shareLock(m_shareMutex);
  std::string refusal;
  bool showPrompt = false;
  std::shared_ptr<CaptureSession> running;
  std::string failure;
  // The backend is fetched and asked about the id before m_mutex is taken, because CurrentBackend
  // locks m_mutex itself.
  const std::shared_ptr<SourceBackend> backend = CurrentBackend(failure);
  const bool known =
      backend != nullptr && (target.kind == SourceKind::kDesktop ? backend->HasDesktop(target.id)
                                                                 : backend->HasWindow(target.id));
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Refusals are checked in order: no backend, a pending forced failure, no listener, unknown
    // id. A forced failure is therefore used up only when a backend is usable, even if the
    // listener is also null.
    if (backend == nullptr) {
      refusal = failure;
    } else if (m_settings.failNextShares > 0) {
      --m_settings.failNextShares;
      refusal = "capture is unavailable";
    } else if (listener == nullptr) {
      refusal = "no listener";
    } else if (!known) {
      refusal = "unknown id";
    }
    // The prompt window is shown only when the caller asks for it and it is enabled in the
    // settings.
    showPrompt = showPromptWindow && m_settings.promptWindowEnabled;
    running = m_pSession;
  }
  if (!refusal.empty()) {
    Log(4, fmt::format("cannot share {} {}: {}", kindName, target.id, refusal));
    return false;
  }
  if (running) {
    const CaptureSession::Info info = running->GetInfo();
    // The same listener sharing the same kind keeps its session: a different id switches the
    // running session's source in place, and the same id is a no-op that still returns true.
    if (!info.stopping && info.listener == listener && info.target.kind == target.kind) {
      if (info.target.id != target.id) {
        running->RequestSwitch(target);
        Log(3, fmt::format("share moved to {} {}", kindName, target.id));
      }
      return true;
    }
    // Any other running share is stopped and its thread joined before the new session starts, so
    // only one session grabs at a time.
    EndShare();
  }
  auto session = std::make_shared<CaptureSession>(listener, target, showPrompt, *this);
  session->Start();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Published only after Start, so CurrentSession never returns a session that has not started.
    m_pSession = session;
  }
  Log(3, fmt::format("sharing {} {}", kindName, target.id));
  return true;
}

std::shared_ptr<CaptureSession> CaptureEngine::CurrentSession() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pSession;
}

// The session is moved out under the lock, so CurrentSession returns null while it stops. The stop
// and join run outside m_mutex, which the engine's other methods take. Callers other than the
// destructor hold m_shareMutex.
void CaptureEngine::EndShare() {
  std::shared_ptr<CaptureSession> session;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    session = std::move(m_pSession);
  }
  if (session) {
    session->RequestStop();
    session->Join();
  }
}

bool CaptureEngine::SharePause() {
  Record("SharePause()");
  const auto session = CurrentSession();
  return session != nullptr && session->RequestPause();
}

bool CaptureEngine::ShareResume() {
  Record("ShareResume()");
  const auto session = CurrentSession();
  return session != nullptr && session->RequestResume();
}

bool CaptureEngine::ShareStop() {
  Record("ShareStop()");
  const auto session = CurrentSession();
  if (session == nullptr) return false;
  // Read before stopping; a session already marked stopping makes ShareStop return false.
  const bool wasRunning = !session->GetInfo().stopping;
  if (CaptureSession::InsideListenerCall()) {
    // The thread cannot be waited for from here; the next start or stop joins it.
    session->RequestStop();
  } else {
    std::lock_guard<std::mutex> shareLock(m_shareMutex);
    EndShare();
  }
  if (wasRunning) Log(3, "share stopped");
  return wasRunning;
}

// ---------------------------------------------------------------------------
// Lists and thumbnails.

void CaptureEngine::GetDesktopList(DesktopListCallback callback, void* context) {
  Record(fmt::format("GetDesktopList({}, {})", SetOrNull(callback), SetOrNull(context)));
  // With a null callback nothing is listed and nothing is called.
  if (callback == nullptr) return;
  std::string failure;
  const auto backend = CurrentBackend(failure);
  std::vector<DesktopInfo> desktops;
  if (backend != nullptr) {
    desktops = backend->Desktops();
  } else {
    Log(4, fmt::format("desktop list empty: {}", failure));
  }
  // When the backend is unavailable the callback still runs, with a count of 0.
  callback(desktops.data(), static_cast<int>(desktops.size()), context);
}

void CaptureEngine::GetWindowList(WindowListCallback callback, void* context) {
  Record(fmt::format("GetWindowList({}, {})", SetOrNull(callback), SetOrNull(context)));
  if (callback == nullptr) return;
  std::string failure;
  const auto backend = CurrentBackend(failure);
  std::vector<SourceWindow> windows;
  if (backend != nullptr) {
    windows = backend->Windows();
  } else {
    Log(4, fmt::format("window list empty: {}", failure));
  }
  // Each record's strings point into the local windows vector, so they stay valid only for the
  // duration of the callback.
  std::vector<WindowInfo> records;
  records.reserve(windows.size());
  for (const SourceWindow& window : windows) {
    records.push_back({window.windowId, window.processId, window.desktopId, window.title.c_str(),
                       window.appName.c_str(), window.left, window.top, window.width,
                       window.height});
  }
  callback(records.data(), static_cast<int>(records.size()), context);
}

std::string CaptureEngine::GetDesktopThumbnail(int desktopId, int width, int height) {
  Record(fmt::format("GetDesktopThumbnail({}, {}, {})", desktopId, width, height));
  return Thumbnail(SourceKind::kDesktop, desktopId, width, height, false);
}

std::string CaptureEngine::GetWindowThumbnail(int windowId, int width, int height) {
  Record(fmt::format("GetWindowThumbnail({}, {}, {})", windowId, width, height));
  return Thumbnail(SourceKind::kWindow, windowId, width, height, false);
}

std::string CaptureEngine::GetWindowIcon(int windowId) {
  Record(fmt::format("GetWindowIcon({})", windowId));
  return Thumbnail(SourceKind::kWindow, windowId, kIconSide, kIconSide, true);
}

// Returns "" for every failure: bad size, no backend, no icon, a failed grab or an empty picture.
// Icons are scaled to exactly the requested square. Other pictures are grabbed into a capped box
// and then fitted inside it by FitBox.
std::string CaptureEngine::Thumbnail(SourceKind kind, int id, int width, int height, bool icon) {
  if (width < 1 || height < 1) return {};
  std::string failure;
  const auto backend = CurrentBackend(failure);
  if (backend == nullptr) return {};
  Picture picture;
  if (icon) {
    if (!backend->Icon(id, picture)) return {};
  } else {
    std::shared_ptr<const std::vector<IgnoredWindow>> ignored;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ignored = m_settings.ignored;
    }
    GrabRequest request;  // a still: frame 0, no pointer, no mark
    request.ignored = ignored.get();
    request.boxWidth = std::min(width, kMaxThumbnailSide);
    request.boxHeight = std::min(height, kMaxThumbnailSide);
    if (backend->Grab({kind, id}, request, picture) != GrabResult::kFrame) return {};
    // The box is read back after the grab, which receives the request by reference and may change
    // it.
    width = request.boxWidth;
    height = request.boxHeight;
  }
  if (picture.width < 1 || picture.height < 1) return {};
  int pictureWidth = width;
  int pictureHeight = height;
  if (!icon) FitBox(picture.width, picture.height, width, height, pictureWidth, pictureHeight);
  if (pictureWidth != picture.width || pictureHeight != picture.height) {
    Picture scaled;
    ScalePicture(picture, pictureWidth, pictureHeight, scaled);
    picture = std::move(scaled);
  }
  // Pixels are handed over as picture.pixels, sized by the picture's own width and height after
  // any scaling.
  return PngBase64(picture.pixels.data(), picture.width, picture.height);
}

bool CaptureEngine::GetDesktopThumbnailAllAsync(int width, int height, ThumbnailsCallback callback,
                                                void* context) {
  Record(fmt::format("GetDesktopThumbnailAllAsync({}, {}, {}, {})", width, height,
                     SetOrNull(callback), SetOrNull(context)));
  return ThumbnailsAllAsync(SourceKind::kDesktop, width, height, callback, context);
}

bool CaptureEngine::GetWindowThumbnailAllAsync(int width, int height, ThumbnailsCallback callback,
                                               void* context) {
  Record(fmt::format("GetWindowThumbnailAllAsync({}, {}, {}, {})", width, height,
                     SetOrNull(callback), SetOrNull(context)));
  return ThumbnailsAllAsync(SourceKind::kWindow, width, height, callback, context);
}

bool CaptureEngine::ThumbnailsAllAsync(SourceKind kind, int width, int height,
                                       ThumbnailsCallback callback, void* context) {
  // A null callback returns false and nothing is posted.
  if (callback == nullptr) return false;
  // The sources as they are now; their pictures are painted on the worker.
  std::vector<int> ids;
  std::string failure;
  if (const auto backend = CurrentBackend(failure)) {
    if (kind == SourceKind::kDesktop) {
      for (const DesktopInfo& desktop : backend->Desktops()) ids.push_back(desktop.desktopId);
    } else {
      for (const SourceWindow& window : backend->Windows()) ids.push_back(window.windowId);
    }
  } else {
    Log(4, fmt::format("thumbnails empty: {}", failure));
  }
  // The task captures this; the destructor, SelectBackend and Reset all drain the worker before
  // the engine or its backend changes.
  m_worker.Post([this, kind, ids = std::move(ids), width, height, callback, context]() noexcept {
    try {
      std::vector<std::string> texts;
      std::vector<const char*> pointers;
      for (int id : ids) texts.push_back(Thumbnail(kind, id, width, height, false));
      for (const std::string& text : texts) pointers.push_back(text.c_str());
      // ids and pointers are parallel arrays of equal length, valid only during the callback. With
      // no sources the callback still runs with a count of 0.
      callback(ids.data(), pointers.data(), static_cast<int>(ids.size()), context);
    } catch (const std::exception& error) {
      Log(5, fmt::format("thumbnails failed: {}", error.what()));
    } catch (...) {
      Log(5, "thumbnails failed");
    }
  });
  return true;
}

// A relaxed counter is enough because only TickCount reads it and no other data is ordered by it.
void CaptureEngine::Tick() { m_ticks.fetch_add(1, std::memory_order_relaxed); }

// ---------------------------------------------------------------------------
// Frames.

int CaptureEngine::FramesPerSecond() noexcept {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_settings.fps;
}

// The black and no-picture frame sources and the show-cursor, pixel-limit and format settings are
// all read in one lock, so a frame never mixes old and new settings.
GrabResult CaptureEngine::Produce(const ShareTarget& target, uint64_t frameNumber,
                                  CaptureFrame& frame) {
  std::shared_ptr<const std::vector<IgnoredWindow>> ignored;
  GrabRequest request;
  uint32_t maxPixels = 0;
  int format = kFrameFormatBgra;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // With no picture selected the backend is not asked at all, and the session gets kNoFrame.
    if (m_settings.frameSource == kVtCaptureNoPicture) return GrabResult::kNoFrame;
    ignored = m_settings.ignored;
    // The black picture still grabs, so a vanished source is still detected; the pixels are
    // overwritten afterwards.
    request.black = m_settings.frameSource == kVtCaptureBlackPicture;
    request.drawCursor = m_settings.showCursor;
    maxPixels = m_settings.limit.maxPixels;
    format = m_settings.format;
  }
  std::string failure;
  const auto backend = CurrentBackend(failure);
  if (backend == nullptr) {
    Log(5, fmt::format("share ends: {}", failure));
    // A missing or lost backend ends the share, because the session receives kSourceGone.
    return GrabResult::kSourceGone;
  }
  request.ignored = ignored.get();
  request.maxPixels = maxPixels;
  request.frameNumber = frameNumber;
  // Shared frames carry the frame number and mark; thumbnails leave both at their defaults.
  request.drawMark = true;
  const GrabResult grabbed = backend->Grab(target, request, frame.grabbed);
  if (grabbed == GrabResult::kSourceGone) {
    const std::string lost = backend->Lost();
    Log(4, fmt::format("share ends: the shared {} {} is gone{}",
                       target.kind == SourceKind::kDesktop ? "desktop" : "window", target.id,
                       lost.empty() ? std::string() : " (" + lost + ")"));
  }
  // kNoFrame and kSourceGone pass up unchanged, with frame left as the grab left it.
  if (grabbed != GrabResult::kFrame) return grabbed;

  Picture& picture = frame.grabbed;
  int width = 0;
  int height = 0;
  // FitPixelLimit chooses the output size from maxPixels; when it keeps the grabbed size, no
  // scaling is done.
  FitPixelLimit(picture.width, picture.height, maxPixels, width, height);
  if (width != picture.width || height != picture.height) {
    // Buffers are swapped rather than copied, so the previous frame's buffer moves into
    // scaled.pixels or picture.pixels and is reused on the next grab.
    ScalePicture(picture, width, height, frame.scaled);
    std::swap(frame.bgra, frame.scaled.pixels);
  } else {
    std::swap(frame.bgra, picture.pixels);
  }
  // Filled after scaling, so the whole output, at the scaled size, is black.
  if (request.black) std::fill(frame.bgra.begin(), frame.bgra.end(), kOpaqueBlack);
  frame.format = format;
  frame.width = width;
  frame.height = height;
  if (format == kFrameFormatBgra) return GrabResult::kFrame;

  // For a 7x5 frame: Y rows are 7 bytes (35 bytes in all), and interleaved chroma rows are
  // (7+1)/2*2 = 8 bytes for (5+1)/2 = 3 rows (24 bytes), one byte pair per 2x2 pixel block.
  frame.stride1 = width;
  frame.stride2 = (width + 1) / 2 * 2;
  frame.plane1.resize(static_cast<size_t>(frame.stride1) * static_cast<size_t>(height));
  frame.plane2.resize(static_cast<size_t>(frame.stride2) * static_cast<size_t>((height + 1) / 2));
  const auto* source = reinterpret_cast<const uint8_t*>(frame.bgra.data());
  // libyuv's ARGB is stored in memory as B, G, R, A bytes, which matches the BGRA pixels in
  // frame.bgra.
  const auto convert = format == kFrameFormatNv12 ? libyuv::ARGBToNV12 : libyuv::ARGBToNV21;
  // A nonzero libyuv result gives kNoFrame rather than a half-converted frame.
  return convert(source, width * 4, frame.plane1.data(), frame.stride1, frame.plane2.data(),
                 frame.stride2, width, height) == 0
             ? GrabResult::kFrame
             : GrabResult::kNoFrame;
}

// Messages below the configured level are dropped. The callback runs after the lock is released,
// so it may call back into the engine without deadlocking.
void CaptureEngine::Log(int level, const std::string& message) noexcept {
  LogCallback callback = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (level < m_logLevel) return;
    callback = m_logCallback;
  }
  if (callback != nullptr) callback(level, message.c_str());
}

// ---------------------------------------------------------------------------
// Control surface.

void CaptureEngine::Record(std::string call) {
  std::lock_guard<std::mutex> lock(m_callsMutex);
  // The record is bounded: at the cap the oldest call is dropped before the new one is added.
  if (m_calls.size() >= kMaxRecordedCalls) m_calls.pop_front();
  m_calls.push_back(std::move(call));
}

size_t CaptureEngine::CallCount() const {
  std::lock_guard<std::mutex> lock(m_callsMutex);
  return m_calls.size();
}

bool CaptureEngine::CallAt(size_t index, std::string& text) const {
  std::lock_guard<std::mutex> lock(m_callsMutex);
  // Index 0 is the oldest call still kept; an index past the end gives false and leaves text
  // untouched.
  if (index >= m_calls.size()) return false;
  text = m_calls[index];
  return true;
}

void CaptureEngine::ClearCalls() {
  std::lock_guard<std::mutex> lock(m_callsMutex);
  m_calls.clear();
}

void CaptureEngine::FailNextShare() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Each call queues one more refusal, and Share uses one up on each attempt that reaches that
  // check.
  ++m_settings.failNextShares;
}

int CaptureEngine::SetFrameSource(int source) {
  // Any value other than the three picture sources is rejected with kVtCaptureBadArgument and
  // changes nothing.
  if (source != kVtCaptureMovingPicture && source != kVtCaptureBlackPicture &&
      source != kVtCaptureNoPicture) {
    return kVtCaptureBadArgument;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_settings.frameSource = source;
  return kVtCaptureDone;
}

int CaptureEngine::Inject(int thread, std::function<void(ScreenCapture::ShareListener&)> call) {
  // Only the two thread selectors are accepted; without a current session kVtCaptureNoShare is
  // returned.
  if (thread != kVtCaptureOnCallingThread && thread != kVtCaptureOnCaptureThread) {
    return kVtCaptureBadArgument;
  }
  const auto session = CurrentSession();
  if (session == nullptr) return kVtCaptureNoShare;
  return thread == kVtCaptureOnCaptureThread ? session->RunOnCaptureThread(std::move(call))
                                             : session->RunOnCallingThread(call);
}

int CaptureEngine::SetDesktops(const DesktopInfo* desktops, int count) {
  // Every entry is checked before anything changes, so one bad size or repeated id rejects the
  // whole list and keeps the model. A count of 0 clears the desktops.
  if (count < 0 || (count > 0 && desktops == nullptr)) return kVtCaptureBadArgument;
  std::set<int32_t> ids;
  for (int i = 0; i < count; ++i) {
    if (!ValidSize(desktops[i].width, desktops[i].height) ||
        !ids.insert(desktops[i].desktopId).second) {
      return kVtCaptureBadArgument;
    }
  }
  // The lock makes read-copy-publish one step, so a concurrent SetWindows cannot publish a model
  // built from a stale copy and drop this change.
  std::lock_guard<std::mutex> lock(m_mutex);  // one replacement at a time
  // Copying the current model keeps its windows while only the desktops are replaced.
  auto screen = std::make_shared<ScreenModel>(*m_pSynthetic->Model());
  screen->desktops.assign(desktops, desktops + count);
  m_pSynthetic->SetModel(std::move(screen));
  return kVtCaptureDone;
}

int CaptureEngine::SetWindows(const WindowInfo* windows, int count) {
  if (count < 0 || (count > 0 && windows == nullptr)) return kVtCaptureBadArgument;
  std::vector<SyntheticWindow> copies;
  std::set<int32_t> ids;
  for (int i = 0; i < count; ++i) {
    const WindowInfo& w = windows[i];
    if (!ValidSize(w.width, w.height) || !ids.insert(w.windowId).second)
      return kVtCaptureBadArgument;
    copies.push_back({w.windowId, w.processId, w.desktopId, CopyText(w.title), CopyText(w.appName),
                      w.left, w.top, w.width, w.height});
  }
  std::lock_guard<std::mutex> lock(m_mutex);  // one replacement at a time
  auto screen = std::make_shared<ScreenModel>(*m_pSynthetic->Model());
  screen->windows = std::move(copies);
  m_pSynthetic->SetModel(std::move(screen));
  return kVtCaptureDone;
}

uint64_t CaptureEngine::TickCount() const { return m_ticks.load(std::memory_order_relaxed); }

VtCaptureShareInfo CaptureEngine::GetShare() const {
  // A zeroed result (state 0) stands for no share, including a share that is still stopping; state
  // 1 is running and 2 is paused.
  VtCaptureShareInfo result{};
  const auto session = CurrentSession();
  if (session == nullptr) return result;
  const CaptureSession::Info info = session->GetInfo();
  if (info.stopping) return result;
  result.state = info.paused ? 2 : 1;
  result.sourceKind = static_cast<int32_t>(info.target.kind);
  result.sourceId = info.target.id;
  result.showPromptWindow = info.showPromptWindow ? 1 : 0;
  result.framesDelivered = info.framesDelivered;
  result.listener = info.listener;
  return result;
}

bool CaptureEngine::WaitAsyncIdle(int timeoutMs) {
  // A negative timeout is treated as 0, a check that does not wait.
  return m_worker.WaitIdle(std::chrono::milliseconds(std::max(0, timeoutMs)));
}

// Follows the same order as a backend swap: end and join the share, drain the worker, then restore
// the default settings and screen model, clear the record and zero the tick count. The backend,
// log callback and log level are kept.
void CaptureEngine::Reset() {
  {
    std::lock_guard<std::mutex> shareLock(m_shareMutex);
    EndShare();
  }
  m_worker.Drain();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings = Settings{};
  }
  m_pSynthetic->SetModel(std::make_shared<const ScreenModel>(ScreenModel::Defaults()));
  ClearCalls();
  m_ticks.store(0);
}

}  // namespace VANTRELL_SCREEN_CAPTURE
