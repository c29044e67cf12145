/*
 * Carries out the engine's public calls, and each one records its arguments first. Settings calls
 * change m_settings under m_mutex. Share calls start, move, pause or stop the single
 * CaptureSession while holding m_shareMutex. List and thumbnail calls ask the current backend,
 * which is looked up again on every call. Thumbnails are grabbed into a box, fitted, scaled and
 * returned as base64 PNG text; the async forms list the ids on the caller's thread and paint them
 * on the AsyncWorker. m_shareMutex is taken before m_mutex, and m_mutex is released before any
 * grab or join.
 */
#include "platform/screen_capture/stand_in/engine/capture_engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <set>
#include <string_view>
#include <utility>

#include "platform/screen_capture/stand_in/shared/picture_ops.h"
#include "platform/screen_capture/stand_in/shared/png_text.h"

namespace VANTRELL_SCREEN_CAPTURE {
namespace {

// SetCaptureFPS clamps to this, so a request for 120 is stored as 60.
constexpr int kMaxFps = 60;
// Thumbnail boxes are capped on each side, so a request for 4000 by 3000 grabs into a box of 2048
// by 2048.
constexpr int kMaxThumbnailSide = 2048;
// GetWindowIcon asks for this size on both sides.
constexpr int kIconSide = 32;

// How the record shows arguments.
std::string Quoted(const char* text) {
  // The record tells null apart from text: null prints bare, and text prints in quotes, even when
  // it is empty.
  return text == nullptr ? std::string("null") : fmt::format("\"{}\"", text);
}
template <typename Pointer>
const char* SetOrNull(Pointer pointer) {
  return pointer == nullptr ? "null" : "set";
}

std::string IgnoredWindowArguments(const IgnoredWindow& window) {
  // name is a fixed array that may lack a terminator, so strnlen bounds the read at the array's
  // size.
  const std::string name(window.name, strnlen(window.name, sizeof(window.name)));
  return fmt::format("{}, {}, {}, {}, \"{}\"", window.kind, window.windowHandle, window.hasName,
                     window.processId, name);
}

// Entries match only when every field agrees, with names compared up to their first nul or the
// array's end. This decides what counts as a duplicate on add and which entries a remove drops.
bool SameIgnoredWindow(const IgnoredWindow& a, const IgnoredWindow& b) {
  return a.kind == b.kind && a.windowHandle == b.windowHandle && a.hasName == b.hasName &&
         a.processId == b.processId &&
         std::string_view(a.name, strnlen(a.name, sizeof(a.name))) ==
             std::string_view(b.name, strnlen(b.name, sizeof(b.name)));
}

}  // namespace

CaptureEngine::CaptureEngine() = default;

// Queued thumbnail jobs capture this engine, so the worker is drained here, before the members are
// destroyed.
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

bool CaptureEngine::Initialize(const char* initText, const char* clientTag, int level) {
  Record(fmt::format("Initialize({}, {}, {})", Quoted(initText), Quoted(clientTag), level));
  std::string client;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A null init text or client tag is stored as empty.
    m_initText = initText != nullptr ? initText : "";
    m_clientTag = clientTag != nullptr ? clientTag : "";
    m_logLevel = level;
    client = m_clientTag;
  }
  Log(3, fmt::format("initialised for client {}, log level {}", client, level));
  // Called with no lock held, because SelectBackend takes m_mutex itself and drains the worker.
  SelectBackend();
  std::string failure;
  // Returns false when no backend opened, or when the one kept has been lost.
  return CurrentBackend(failure) != nullptr;
}

void CaptureEngine::SetCaptureFPS(int fps) {
  Record(fmt::format("SetCaptureFPS({})", fps));
  // Zero and negative rates are logged and leave the rate unchanged. Rates above kMaxFps are
  // clamped, not refused.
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
  // Only the three known formats are stored; any other value is logged and the previous format
  // stays.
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
  // A new empty list replaces the shared one, so a grab that still holds the old list reads it
  // unchanged.
  auto empty = std::make_shared<const std::vector<IgnoredWindow>>();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_settings.ignored = std::move(empty);
}

// Copy-on-write: the ignored list is copied, changed and swapped in under m_mutex, so grabs that
// took the old shared_ptr never see it change. Adding an entry that is already present changes
// nothing. Removing drops every matching entry.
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

// Checks refusals in this order: no usable backend, a pending forced failure, no listener, then an
// unknown id. A running share that is not stopping, with the same listener pointer and the same
// kind, is kept, and it is moved when the id differs. Any other running share is ended before a
// new session starts.
bool CaptureEngine::Share(ShareTarget target, ScreenCapture::ShareListener* listener,
                          bool showPromptWindow) {
  const char* kindName = target.kind == SourceKind::kDesktop ? "desktop" : "window";
  // Starting or replacing a share here would mean waiting on the session thread that is making
  // this very call.
  if (CaptureSession::InsideListenerCall()) {
    Log(4, fmt::format("cannot share {} {} from inside a listener call", kindName, target.id));
    return false;
  }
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
    if (backend == nullptr) {
      refusal = failure;
    } else if (m_settings.failNextShares > 0) {
      // One forced failure is spent on each refused call, and only when a backend exists.
      --m_settings.failNextShares;
      refusal = "capture is unavailable";
    } else if (listener == nullptr) {
      refusal = "no listener";
    } else if (!known) {
      refusal = "unknown id";
    }
    // The prompt shows only if the caller asks for it and EnablePromptWindow has allowed it.
    showPrompt = showPromptWindow && m_settings.promptWindowEnabled;
    running = m_pSession;
  }
  if (!refusal.empty()) {
    Log(4, fmt::format("cannot share {} {}: {}", kindName, target.id, refusal));
    return false;
  }
  if (running) {
    const CaptureSession::Info info = running->GetInfo();
    if (!info.stopping && info.listener == listener && info.target.kind == target.kind) {
      if (info.target.id != target.id) {
        running->RequestSwitch(target);
        Log(3, fmt::format("share moved to {} {}", kindName, target.id));
      }
      return true;
    }
    // Ending and joining the old session before the new one starts keeps at most one session
    // alive.
    EndShare();
  }
  auto session = std::make_shared<CaptureSession>(listener, target, showPrompt, *this);
  // The session is started before it is published in m_pSession. Pause, resume and stop therefore
  // only ever find a started session.
  session->Start();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pSession = session;
    m_lastStopReason.clear();
  }
  Log(3, fmt::format("sharing {} {}", kindName, target.id));
  return true;
}

std::shared_ptr<CaptureSession> CaptureEngine::CurrentSession() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pSession;
}

// The session is taken out under m_mutex, then stopped and joined outside it, so the join never
// waits while m_mutex is held. The callers shown hold m_shareMutex, except the destructor.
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
  // False when there is no session; otherwise the session's own answer to the request.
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
  // Read before stopping, so only a share that was still running is logged and reported true. A
  // repeated stop, even one made inside a listener call while the share is winding down, returns
  // false.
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
  // With a null callback nothing is called. With no backend the callback still runs, with a count
  // of zero.
  if (callback == nullptr) return;
  std::string failure;
  const auto backend = CurrentBackend(failure);
  std::vector<DesktopInfo> desktops;
  if (backend != nullptr) {
    desktops = backend->Desktops();
  } else {
    Log(4, fmt::format("desktop list empty: {}", failure));
  }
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
  std::vector<WindowInfo> records;
  records.reserve(windows.size());
  for (const SourceWindow& window : windows) {
    // The title and app name pointers point into windows, which lives only until this function
    // returns, so a callback must copy any text it keeps.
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

// Returns empty text when the size is under 1, no backend is usable, there is no icon, the grab
// gives no frame or the picture is empty.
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
    GrabRequest request;  // untracked: no pointer, no mark
    request.ignored = ignored.get();
    request.boxWidth = std::min(width, kMaxThumbnailSide);
    request.boxHeight = std::min(height, kMaxThumbnailSide);
    GrabReport report;
    if (backend->Grab({kind, id}, request, picture, report) != GrabResult::kFrame) return {};
    // The box is read back after the grab, so any change the backend makes to it is the box that
    // FitBox fits into.
    width = request.boxWidth;
    height = request.boxHeight;
  }
  if (picture.width < 1 || picture.height < 1) return {};
  int pictureWidth = width;
  int pictureHeight = height;
  // An icon is scaled to exactly 32 by 32, so a picture that is not square is stretched. Other
  // pictures go through FitBox.
  if (!icon) FitBox(picture.width, picture.height, width, height, pictureWidth, pictureHeight);
  // Scaling is skipped when the picture already has the target size.
  if (pictureWidth != picture.width || pictureHeight != picture.height) {
    Picture scaled;
    ScalePicture(picture, pictureWidth, pictureHeight, scaled);
    picture = std::move(scaled);
  }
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
  // Returns false only for a null callback. With no backend it still queues a job, which calls
  // back with a count of zero.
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
  // Each id is grabbed again on the worker, so a source that has gone by then gives empty text at
  // its index instead of being dropped. The callback runs on the worker thread.
  m_worker.Post([this, kind, ids = std::move(ids), width, height, callback, context]() noexcept {
    try {
      std::vector<std::string> texts;
      std::vector<const char*> pointers;
      for (int id : ids) texts.push_back(Thumbnail(kind, id, width, height, false));
      // The pointers are taken only after every text is in place, because growing texts could move
      // short strings' buffers. texts lives until after the callback returns.
      for (const std::string& text : texts) pointers.push_back(text.c_str());
      callback(ids.data(), pointers.data(), static_cast<int>(ids.size()), context);
    } catch (const std::exception& error) {
      Log(5, fmt::format("thumbnails failed: {}", error.what()));
    } catch (...) {
      Log(5, "thumbnails failed");
    }
  });
  return true;
}

// Relaxed ordering is enough here, because the counter orders no other memory.
void CaptureEngine::Tick() { m_ticks.fetch_add(1, std::memory_order_relaxed); }

}  // namespace VANTRELL_SCREEN_CAPTURE
