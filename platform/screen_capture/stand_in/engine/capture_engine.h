// Everything the stand-in keeps: settings, the synthetic screen, the running
// share, the asynchronous thumbnail thread and the record of calls. ScreenCapture
// forwards each operation here; the control surface reaches it directly.
// Operations may throw; the exported functions in front of them catch.
//
// Its definitions are split along its jobs: capture_engine.cpp (settings,
// shares, lists, thumbnails), backend_choice.cpp (choosing the backend),
// frame_production.cpp (producing frames) and control_surface.cpp (the test
// control surface).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/screen_capture/screen_capture.h"
#include "platform/screen_capture/stand_in/backends/synthetic/synthetic_backend.h"
#include "platform/screen_capture/stand_in/backends/synthetic/synthetic_screen.h"
#include "platform/screen_capture/stand_in/engine/async_worker.h"
#include "platform/screen_capture/stand_in/engine/capture_session.h"
#include "platform/screen_capture/stand_in/screen_capture_control.h"
#include "platform/screen_capture/stand_in/shared/source_backend.h"

namespace VANTRELL_SCREEN_CAPTURE {

class CaptureEngine final : public FrameProducer {
 public:
  CaptureEngine();
  // Ends a running share and answers the pending thumbnails first.
  ~CaptureEngine() override;
  CaptureEngine(const CaptureEngine&) = delete;
  CaptureEngine& operator=(const CaptureEngine&) = delete;

  // ScreenCapture's operations, same meaning.
  void RegistLogCallback(LogCallback callback);
  bool Initialize(const char* initText, const char* clientTag, int level);
  void SetCaptureFPS(int fps);
  int GetCurrentCaptureFPS();
  void EnableDynamicFps(bool enable);
  void EnableHighFps(bool enable);
  void EnableHighResolution(bool enable);
  void SetCaptureFrameResolutionLimit(const ScreenFrameResolutionLimit& limit);
  void SetScreenCaptureConfig(const ScreenCaptureConfig& config);
  void SetScreenFrameFormatType(int format);
  void ShowCursor(bool show);
  void SetAutoActiveShareWindow(bool enable);
  void EnablePromptWindow(bool enable);
  void SetMicrosoftLibPath(const char* path);
  void SetPromptWindowInfo(const PromptWindowInfo& info);
  void AddIgnoreWindow(const IgnoredWindow& window);
  void RemoveIgnoreWindow(const IgnoredWindow& window);
  void ClearIgnoreWindow();
  bool ShareDesktop(int desktopId, ScreenCapture::ShareListener* listener, bool showPromptWindow);
  bool ShareWindow(int windowId, ScreenCapture::ShareListener* listener, bool showPromptWindow);
  bool SharePause();
  bool ShareResume();
  bool ShareStop();
  void GetDesktopList(DesktopListCallback callback, void* context);
  void GetWindowList(WindowListCallback callback, void* context);
  std::string GetDesktopThumbnail(int desktopId, int width, int height);
  std::string GetWindowThumbnail(int windowId, int width, int height);
  std::string GetWindowIcon(int windowId);
  bool GetDesktopThumbnailAllAsync(int width, int height, ThumbnailsCallback callback,
                                   void* context);
  bool GetWindowThumbnailAllAsync(int width, int height, ThumbnailsCallback callback,
                                  void* context);
  void Tick();

  // The control surface, same meaning.
  size_t CallCount() const;
  bool CallAt(size_t index, std::string& text) const;
  void ClearCalls();
  void FailNextShare();
  int SetFrameSource(int source);
  int SetDialogLimit(int milliseconds);
  int Inject(int thread, std::function<void(ScreenCapture::ShareListener&)> call);
  int SetDesktops(const DesktopInfo* desktops, int count);
  int SetWindows(const WindowInfo* windows, int count);
  uint64_t TickCount() const;
  VtCaptureShareInfo GetShare() const;
  bool WaitAsyncIdle(int timeoutMs);
  void HoldAsync(bool hold) { m_worker.Hold(hold); }
  void Reset();
  std::string BackendName() const;
  std::string BackendReason() const;
  std::string LastStopReason() const;
  bool DesktopPixelSize(int desktopId, int& width, int& height);

  // FrameProducer.
  int FramesPerSecond() noexcept override;
  GrabResult Produce(const ShareTarget& target, uint64_t frameNumber, CaptureFrame& frame) override;
  ChangeWait WaitForChange(const ShareTarget& target, const CaptureFrame& frame) override;
  void WakeChangeWait() noexcept override;
  // The pictures shares read from their backend (grabs that found a change).
  uint64_t SharePictureReads() const { return m_sharePictureReads.load(); }
  void ShareEnded() noexcept override;
  void Log(int level, const std::string& message) noexcept override;

 private:
  // Everything Reset puts back. The ignore list is replaced, never changed in
  // place, so a frame paints from a snapshot without a lock.
  struct Settings {
    int fps = 15;
    bool dynamicFps = false;
    bool highFps = false;
    bool highResolution = false;
    ScreenFrameResolutionLimit limit{0, 0};
    ScreenCaptureConfig config{};
    int format = kFrameFormatBgra;
    bool showCursor = true;
    bool autoActiveShareWindow = false;
    bool promptWindowEnabled = true;
    std::string libPath;
    PromptWindowInfo promptWindow{};
    std::shared_ptr<const std::vector<IgnoredWindow>> ignored =
        std::make_shared<const std::vector<IgnoredWindow>>();
    int failNextShares = 0;
    int frameSource = kVtCaptureMovingPicture;
    std::chrono::milliseconds dialogLimit = kDialogLimit;
  };

  // Settings a frame is made with, read once per frame.
  struct FrameSettings {
    int frameSource = kVtCaptureMovingPicture;
    bool drawCursor = false;
    uint32_t maxPixels = 0;
    int format = kFrameFormatBgra;
    std::shared_ptr<const std::vector<IgnoredWindow>> ignored;
    std::chrono::milliseconds dialogLimit = kDialogLimit;
  };

  void Record(std::string call);
  bool Share(ShareTarget target, ScreenCapture::ShareListener* listener, bool showPromptWindow);
  std::shared_ptr<CaptureSession> CurrentSession() const;
  void EndShare();
  std::string Thumbnail(SourceKind kind, int id, int width, int height, bool icon);
  bool ThumbnailsAllAsync(SourceKind kind, int width, int height, ThumbnailsCallback callback,
                          void* context);
  void ChangeIgnored(const IgnoredWindow& window, bool add);
  // The backend serving now, or null with the reason in failure (and, when
  // its display went away, the backend's own words in lostReason).
  std::shared_ptr<SourceBackend> CurrentBackend(std::string& failure,
                                                std::string* lostReason = nullptr) const;
  void SelectBackend();
  FrameSettings CurrentFrameSettings() const;
  // The share ends: logs why and keeps it for VtCaptureLastStopReason.
  void NoteShareEnded(const std::string& why);

  mutable std::mutex m_mutex;  // guards the fields up to m_pSession
  Settings m_settings;
  LogCallback m_logCallback = nullptr;
  int m_logLevel = 1;
  std::string m_initText;
  std::string m_clientTag;
  std::shared_ptr<CaptureSession> m_pSession;  // the running share, or one ending
  // Always there, for the control surface; serves until Initialize picks another.
  std::shared_ptr<SyntheticBackend> m_pSynthetic = std::make_shared<SyntheticBackend>();
  std::shared_ptr<SourceBackend> m_pBackend = m_pSynthetic;  // null: none could start
  std::string m_backendFailure;                              // why m_pBackend is null
  std::string m_backendReason;   // what auto skipped, or why the named one failed
  std::string m_lastStopReason;  // why the library last ended a share itself
  std::string m_backendKey;      // the choice and display it was opened for

  std::mutex m_shareMutex;  // one share start or stop at a time, from host threads

  mutable std::mutex m_callsMutex;
  std::deque<std::string> m_calls;

  std::atomic<uint64_t> m_ticks{0};
  std::atomic<uint64_t> m_sharePictureReads{0};

  // The backend a capture thread waits on for change, so another thread can
  // wake it; a wake while none waits makes the next wait end at once.
  std::mutex m_waitMutex;
  std::shared_ptr<SourceBackend> m_pWaiting;
  bool m_wakePending = false;
  AsyncWorker m_worker;  // last: its jobs use the fields above
};

}  // namespace VANTRELL_SCREEN_CAPTURE
