// The one object behind every screen-share method: routes each operation to
// the local share (or, while one runs, the capture card share).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capturecard/capture_card_share.h"
#include "frame/singleton.h"
#include "screenshare/local_screen_share.h"

namespace VANTRELL_SCREENSHARE {

// An ignore-window request, copied out of the host's block.
struct IgnoreWindowRequest {
  int64_t kind = 0;                 // 1 handle in a 4-byte buffer, 2 by names, 3 handle as a value
  const uint8_t* buffer = nullptr;  // kind 1; read during the call only
  uint32_t bufferLength = 0;
  int32_t nameValue = 0;
  int64_t unused = 0;
  std::vector<std::string> names;
  int64_t windowHandle = 0;
};

// Created on first use (start-up comes first) and kept until the library is
// unloaded. Methods may come from several host threads at once: the capture
// card share is created, read and ended under m_captureCardMutex, the local
// share guards its own settings. [host thread]
class ScreenShare : public VANTRELL_COMMON::Singleton<ScreenShare> {
 public:
  ScreenShare();
  ~ScreenShare() override;

  // Registers the library's log callback, then initialises the library.
  bool Init(const std::string& initText, const std::string& clientTag, int level);
  // Empties callbacks A and D and resets the frame rates; a share keeps running.
  bool Uninit();
  // Ends what still runs before the objects are freed: the local share (its
  // OnStop has returned once this does) and the capture card share. [host
  // thread, alone: the unload path]
  void StopForUnload();

  bool SetShareCallbacks(int64_t context, ShareCallbackA a, ShareCallbackB b, ShareCallbackC c,
                         ShareCallbackD d);
  int64_t ShareDesktop(int desktopId, bool showPromptWindow);
  int64_t ShareWindow(int windowId, bool showPromptWindow);
  // Pause and resume do nothing while a capture card is shared; stop ends the
  // capture card share if there is one, else the local share.
  void SharePause();
  void ShareResume();
  void ShareStop();
  int32_t ShareAudio();
  int32_t StopShareAudio();

  // One capture card share at a time: 0 from its Start, or 0 and a level-4
  // line, the running share untouched, when one exists. The callbacks are the
  // host's, null for none.
  int32_t ShareCaptureCard(const std::string& deviceId, bool withAudio,
                           CaptureCardCallback videoCallback, CaptureCardCallback audioCallback);
  bool IsCaptureCardSharing() const;
  bool IsCaptureCardAudioEnabled() const;
  bool SetCaptureCardFps(uint32_t fps);  // true; read by the next capture card share

  int64_t GetCaptureFps();
  void SetCaptureRtcFps(uint32_t fps);
  void SetCaptureConfigFps(uint32_t configFps, uint32_t rtcFps);
  void EnableDynamicFps(bool enable);
  void EnableStaticFpsForRemoteControl(bool enable);
  void EnableHighFps(bool enable);
  void EnableHighResolution(bool enable);
  void SetScreenCaptureConfig(const CaptureConfigBlock& config);
  // Also the capture card's video resolution, used from its next share.
  void SetCaptureFrameResolutionLimit(int32_t width, int32_t height);
  void SetCaptureFramePixelLimit(uint32_t pixels);
  void SetScreenFrameType(int64_t type);

  std::vector<DesktopEntry> GetDesktopList() { return m_pLocalScreenShare->GetDesktopList(); }
  std::vector<WindowEntry> GetWindowList() { return m_pLocalScreenShare->GetWindowList(); }
  std::string GetDesktopThumbnail(int id, int width, int height) {
    return m_pLocalScreenShare->GetDesktopThumbnail(id, width, height);
  }
  std::string GetWindowThumbnail(int id, int width, int height) {
    return m_pLocalScreenShare->GetWindowThumbnail(id, width, height);
  }
  std::string GetWindowIcon(int id) { return m_pLocalScreenShare->GetWindowIcon(id); }
  int64_t GetDesktopThumbnailAllAsync(int width, int height) {
    return m_pLocalScreenShare->GetDesktopThumbnailAllAsync(width, height);
  }
  int64_t GetWindowThumbnailAllAsync(int width, int height) {
    return m_pLocalScreenShare->GetWindowThumbnailAllAsync(width, height);
  }

  void AddIgnoreWindow(const IgnoreWindowRequest& request);
  void RemoveIgnoreWindow(const IgnoreWindowRequest& request);
  void ClearIgnoreWindow();
  void ShowCursor(bool show);
  void SetAutoActiveShareWindow(bool enable);
  void SetMicrosoftLibPath(const std::string& path);
  void SetPromptWindowInfo(const int64_t (&values)[4]);
  void EnablePromptWindow(bool enable);
  void SetShareAudioText(const std::string& text);

  LocalScreenShare& Local() { return *m_pLocalScreenShare; }

 private:
  void applyIgnoreWindow(const IgnoreWindowRequest& request, bool add);

  std::unique_ptr<LocalScreenShare> m_pLocalScreenShare;
  mutable std::mutex m_captureCardMutex;  // guards m_pCaptureCardShare
  // Null while no capture card is shared; destroyed before the local share.
  std::shared_ptr<CaptureCardShare> m_pCaptureCardShare;
};

}  // namespace VANTRELL_SCREENSHARE
