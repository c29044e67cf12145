// Sharing a desktop or a window of this computer through the capture library.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "frame/module_pin.h"
#include "platform/screen_capture/screen_capture.h"
#include "screenshare/host_callback.h"
#include "screenshare/method_blocks.h"

namespace VANTRELL_SCREENSHARE {

// The capture library's one instance, made on first use. [any thread]
inline VANTRELL_SCREEN_CAPTURE::ScreenCapture* CaptureLibrary() {
  return VANTRELL_SCREEN_CAPTURE::Singleton<VANTRELL_SCREEN_CAPTURE::ScreenCapture>::GetInstance();
}

// The conversion target of the frame path; planes keep their memory while
// their sizes stay the same. [capture thread]
struct I420Buffer {
  int32_t width = 0;   // frame width rounded down to even
  int32_t height = 0;  // frame height rounded down to even
  int32_t strideY = 0;
  int32_t strideU = 0;
  int32_t strideV = 0;
  std::vector<uint8_t> y;
  std::vector<uint8_t> u;
  std::vector<uint8_t> v;

  // False (and nothing changed) when the frame is too small to convert or too
  // large to address.
  bool Fit(int frameWidth, int frameHeight);
};

// True when every sampled Y byte is 48 or below and every sampled U and V byte
// is 128, on grids of 128, 64 and 32 pixels; false for empty sizes or planes.
bool IsBlackFrame(int width, int height, const uint8_t* y, int strideY, const uint8_t* u,
                  int strideU, const uint8_t* v, int strideV);

// What the lists hand the method handlers, widened from the library's records.
struct DesktopEntry {
  int64_t values[7];
};

struct WindowEntry {
  int64_t windowId, second, third;
  std::string firstText, secondText;  // UTF-8
  int64_t sixth, seventh, eighth, ninth;
  std::string iconText;
  std::string emptyText;  // always ""
};

// The capture library's listener for every local share. Lives as long as the
// library is loaded, so it outlives every share it is given to. Host-side
// operations run on host threads, several at once; the settings they share
// (rates, flags, texts, the tick entry) are guarded by one mutex. Listener
// operations run on the capture thread.
//
// A share holds a pin on the plug-in (frame/module_pin.h) from the call that
// starts it until its OnStop has returned; an asynchronous thumbnail request
// holds one until its answer has returned; share audio from ShareAudio until
// StopShareAudio or the share's OnStop.
class LocalScreenShare : public VANTRELL_SCREEN_CAPTURE::ScreenCapture::ShareListener {
 public:
  LocalScreenShare();
  ~LocalScreenShare() override;

  // [host thread]
  bool SetCallbacks(int64_t context, ShareCallbackA a, ShareCallbackB b, ShareCallbackC c,
                    ShareCallbackD d);
  int64_t ShareDesktop(int desktopId, bool showPromptWindow);
  int64_t ShareWindow(int windowId, bool showPromptWindow);
  void SharePause();
  void ShareResume();
  void ShareStop();
  bool Uninit();
  // Stops a share still running, waiting for its OnStop, and share audio.
  // [host thread, alone: the unload path]
  void StopForUnload();

  // Frame rate and resolution. [host thread]
  void SetCaptureRtcFps(uint32_t fps);
  void SetCaptureConfigFps(uint32_t fps);
  void EnableStaticFpsForRemoteControl(bool enable);
  void EnableHighFps(bool enable);
  void EnableHighResolution(bool enable);
  void EnableDynamicFps(bool enable);
  int64_t GetCaptureFps();
  void SetScreenCaptureConfig(const CaptureConfigBlock& config);
  void SetCaptureFrameResolutionLimit(int32_t width, int32_t height);
  void SetCaptureFrameResolutionLimit(uint32_t pixels);
  void SetScreenFrameType(int64_t type);

  // Pass-through settings. [host thread]
  void ShowCursor(bool show);
  void SetAutoActiveShareWindow(bool enable);
  void SetMicrosoftLibPath(const std::string& path);
  void SetPromptWindowInfo(const VANTRELL_SCREEN_CAPTURE::PromptWindowInfo& info);
  void AddIgnoreWindow(const VANTRELL_SCREEN_CAPTURE::IgnoredWindow& window);
  void RemoveIgnoreWindow(const VANTRELL_SCREEN_CAPTURE::IgnoredWindow& window);
  void ClearIgnoreWindow();
  void SetShareAudioText(const std::string& text);

  // Share audio (capturecard/share_audio.cpp). ShareAudio asks the audio
  // capturer for sound with the share-audio text and returns the low 32 bits
  // of its result; StopShareAudio asks it to stop and returns 0. Neither keeps
  // state. [host thread]
  int32_t ShareAudio();
  int32_t StopShareAudio();
  // One captured buffer (data borrowed for the call): counted, checked at most
  // once per 5 s and handed to callback D as (data, frames, bytesPerSample,
  // channels, first); dropped unseen without callback D. [peer audio thread]
  void onShareAudioFrame(const char* data, int64_t first, int64_t frames, int64_t bytesPerSample,
                         int64_t channels);

  // Sources and thumbnails; texts are copied at once. [host thread]
  std::vector<DesktopEntry> GetDesktopList();
  std::vector<WindowEntry> GetWindowList();
  std::string GetDesktopThumbnail(int desktopId, int width, int height);
  std::string GetWindowThumbnail(int windowId, int width, int height);
  std::string GetWindowIcon(int windowId);
  // The thumbnails come later as notifications 13800625 / 13800676, on the
  // library's thread. Return 0.
  int64_t GetDesktopThumbnailAllAsync(int width, int height);
  int64_t GetWindowThumbnailAllAsync(int width, int height);

  // ShareListener. No exception leaves these. [capture thread]
  void OnStart() override;
  void OnPause(int reason) override;
  void OnResume() override;
  // Runs onStopped, then drops the pin it returns as its last instruction
  // (frame/module_pin.h).
  [[gnu::naked]] void OnStop() override;
  // OnStop's work: stops share audio, notifies (4, 1), and hands back the
  // share's pin. [capture thread]
  VANTRELL_COMMON::ModulePin onStopped() noexcept;
  void OnShareWindowChanged(int oldWindowId, int newWindowId) override;
  void OnShareDesktopChanged(int desktopId) override;
  void OnFrame(uint64_t frameValue, int width, int height, const uint8_t* pixels) override;
  void OnPlanarFrame(uint64_t frameValue, int width, int height, int stride1, int stride2,
                     const uint8_t* plane1, const uint8_t* plane2) override;
  void OnShareText(uint64_t value, const char* text) override;

 private:
  void updateCaptureFps();
  void convertFrame(uint64_t frameValue, int width, int height, const uint8_t* pixels,
                    ShareCallbackA callback);
  void checkBlackFrame(int width, int height, const uint8_t* y, int strideY, const uint8_t* u,
                       int strideU, const uint8_t* v, int strideV);
  int32_t startAudioCapturer();
  void stopAudioCapturer();  // also run by OnStop
  void checkAudioFrame(const char* data, uint32_t frames, uint32_t bytesPerSample,
                       int32_t channels);  // [peer audio thread]
  static void VANTRELL_CALL OnGetDesktopList(const VANTRELL_SCREEN_CAPTURE::DesktopInfo* desktops,
                                             int count, void* context) noexcept;
  static void VANTRELL_CALL OnGetWindowList(const VANTRELL_SCREEN_CAPTURE::WindowInfo* windows,
                                            int count, void* context) noexcept;
  void resetRates();  // under m_settingsMutex
  // The share's pin: taken before a share is asked for, kept while one runs.
  void pinShare();

  HostCallback<ShareCallbackA> m_callbackA;
  HostCallback<ShareCallbackB> m_callbackB;
  HostCallback<ShareCallbackC> m_callbackC;
  HostCallback<ShareCallbackD> m_callbackD;
  I420Buffer m_i420;           // [capture thread]
  std::mutex m_settingsMutex;  // guards the members up to m_tickId
  std::string m_shareAudioText;
  int64_t m_context = 0;
  uint32_t m_configFps = 15;
  uint32_t m_rtcFps = 15;
  bool m_enableStaticFpsForRemoteControl = false;
  bool m_enableHighFps = false;
  uint64_t m_tickId = 0;                         // the library's Tick on the host's tick list
  std::atomic<int64_t> m_screenFrameType{0};     // set on a host thread, read per frame
  std::atomic<bool> m_unknownTypeLogged{false};  // one line per unknown type set
  std::mutex m_pinMutex;                         // guards the members below
  VANTRELL_COMMON::ModulePin m_sharePin = nullptr;
  bool m_shareRunning = false;  // between OnStart and OnStop
  VANTRELL_COMMON::ModulePin m_audioPin = nullptr;
};

}  // namespace VANTRELL_SCREENSHARE
