/*
 * Forwards each screen-share operation to the local share it owns, and keeps at most one capture
 * card share in a shared pointer guarded by m_captureCardMutex. Starting, querying and ending that
 * share hold the mutex only to read, create or move out the pointer, so Start and Stop run
 * unlocked on a local copy. Pause and resume skip the local share while a card share exists, and
 * stop ends the card share in preference to the local one. Ignore-window requests are decoded into
 * IgnoredWindow records before they reach the local share.
 */
#include "screenshare/screen_share.h"

#include <algorithm>
#include <cstring>

#include "frame/capture_log.h"
#include "frame/log_instance.h"
#include "frame/scope_tracer.h"

namespace VANTRELL_SCREENSHARE {
namespace {

using VANTRELL_COMMON::ScopeTracer;
using VANTRELL_LOG::kModuleTag;
using VANTRELL_SCREEN_CAPTURE::IgnoredWindow;

// Base record for every ignore request: zeroed, marked by handle, processId -1; the name branch
// then overrides kind and processId.
IgnoredWindow EmptyIgnoredWindow() {
  IgnoredWindow window{};
  window.kind = VANTRELL_SCREEN_CAPTURE::kIgnoreByHandle;
  window.processId = -1;
  return window;
}

}  // namespace

// Nothing here resets m_pLocalScreenShare, so every forwarding method dereferences it without a
// null check.
ScreenShare::ScreenShare() : m_pLocalScreenShare(std::make_unique<LocalScreenShare>()) {}

ScreenShare::~ScreenShare() = default;

// Returns true whatever Initialize does, since its result is not read.
bool ScreenShare::Init(const std::string& initText, const std::string& clientTag, int level) {
  CaptureLibrary()->RegistLogCallback(&VANTRELL_LOG::CaptureLibraryLogCallback);
  CaptureLibrary()->Initialize(initText.c_str(), clientTag.c_str(), level);
  return true;
}

bool ScreenShare::Uninit() { return m_pLocalScreenShare->Uninit(); }

// Ends the local share first, then the card share, taking the pointer the same way ShareStop does.
void ScreenShare::StopForUnload() {
  m_pLocalScreenShare->StopForUnload();
  std::shared_ptr<CaptureCardShare> captureCard;
  {
    std::lock_guard<std::mutex> lock(m_captureCardMutex);
    // Moving out leaves m_pCaptureCardShare null, so IsCaptureCardSharing reports false at once
    // and a new ShareCaptureCard may proceed.
    captureCard = std::move(m_pCaptureCardShare);
  }
  // Stop runs after the lock is released, so queries from other threads do not wait on it; the
  // local copy keeps the object alive until Stop returns.
  if (captureCard) captureCard->Stop();
}

bool ScreenShare::SetShareCallbacks(int64_t context, ShareCallbackA a, ShareCallbackB b,
                                    ShareCallbackC c, ShareCallbackD d) {
  return m_pLocalScreenShare->SetCallbacks(context, a, b, c, d);
}

int64_t ScreenShare::ShareDesktop(int desktopId, bool showPromptWindow) {
  return m_pLocalScreenShare->ShareDesktop(desktopId, showPromptWindow);
}

int64_t ScreenShare::ShareWindow(int windowId, bool showPromptWindow) {
  return m_pLocalScreenShare->ShareWindow(windowId, showPromptWindow);
}

void ScreenShare::SharePause() {
  ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::ScreenShare::SharePause");
  // While a card share exists the local share is left as it is, so the pause does nothing.
  if (!IsCaptureCardSharing()) m_pLocalScreenShare->SharePause();
}

void ScreenShare::ShareResume() {
  ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::ScreenShare::ShareResume");
  if (!IsCaptureCardSharing()) m_pLocalScreenShare->ShareResume();
}

void ScreenShare::ShareStop() {
  std::shared_ptr<CaptureCardShare> captureCard;
  {
    std::lock_guard<std::mutex> lock(m_captureCardMutex);
    captureCard = std::move(m_pCaptureCardShare);
  }
  // Only one share is stopped per call: the card share if there was one, otherwise the local
  // share.
  if (captureCard) {
    // The peers stop calling before the stop requests return.
    captureCard->Stop();
    return;
  }
  m_pLocalScreenShare->ShareStop();
}

int32_t ScreenShare::ShareAudio() {
  ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::ScreenShare::ShareAudio");
  return m_pLocalScreenShare->ShareAudio();
}

int32_t ScreenShare::StopShareAudio() {
  ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::ScreenShare::StopShareAudio");
  return m_pLocalScreenShare->StopShareAudio();
}

int32_t ScreenShare::ShareCaptureCard(const std::string& deviceId, bool withAudio,
                                      CaptureCardCallback videoCallback,
                                      CaptureCardCallback audioCallback) {
  ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::ScreenShare::ShareCaptureCard");
  // An empty function drops its frames; a null pointer must not become a call.
  CaptureCardFrameCallback video;
  if (videoCallback != nullptr) video = videoCallback;
  CaptureCardFrameCallback audio;
  if (audioCallback != nullptr) audio = audioCallback;
  std::shared_ptr<CaptureCardShare> share;
  {
    std::lock_guard<std::mutex> lock(m_captureCardMutex);
    // A second request leaves the running share untouched and returns 0, the same value a started
    // share returns.
    if (m_pCaptureCardShare) {
      VANTRELL_LOG::Log(4, "a m_pCaptureCardShare is already exist !");
      return 0;
    }
    // The pointer is set under the lock before Start, so a concurrent call takes the branch above
    // and queries already see a share.
    share = m_pCaptureCardShare = std::make_shared<CaptureCardShare>();
  }
  // Started without the lock: a peer or the host may ask about the share
  // while it starts. A stop meanwhile keeps it alive through this reference.
  return share->Start(deviceId, withAudio, video, audio);
}

// True from the assignment in ShareCaptureCard, which comes before Start, until a stop moves the
// pointer out.
bool ScreenShare::IsCaptureCardSharing() const {
  std::lock_guard<std::mutex> lock(m_captureCardMutex);
  return m_pCaptureCardShare != nullptr;
}

bool ScreenShare::IsCaptureCardAudioEnabled() const {
  std::lock_guard<std::mutex> lock(m_captureCardMutex);
  if (!m_pCaptureCardShare) {
    VANTRELL_LOG::Log(4, "m_pCaptureCardShare is nullptr");
    return false;
  }
  // IsAudioEnabled is called while the mutex is still held, so a stop cannot move the share out
  // mid-call.
  return m_pCaptureCardShare->IsAudioEnabled();
}

// Sets the class-wide rate read when the next card share starts; returns true whatever SetVideoFps
// accepts.
bool ScreenShare::SetCaptureCardFps(uint32_t fps) {
  ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::ScreenShare::SetCaptureCardFps");
  CaptureCardShare::SetVideoFps(fps);
  return true;
}

int64_t ScreenShare::GetCaptureFps() {
  ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::ScreenShare::GetCaptureFps");
  return m_pLocalScreenShare->GetCaptureFps();
}

void ScreenShare::SetCaptureRtcFps(uint32_t fps) {
  ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::ScreenShare::SetCaptureRtcFps");
  m_pLocalScreenShare->SetCaptureRtcFps(fps);
}

void ScreenShare::SetCaptureConfigFps(uint32_t configFps, uint32_t rtcFps) {
  ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::ScreenShare::SetCaptureConfigFps");
  // The rate computed last uses both new values.
  SetCaptureRtcFps(rtcFps);
  m_pLocalScreenShare->SetCaptureConfigFps(configFps);
}

void ScreenShare::EnableDynamicFps(bool enable) {
  ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::ScreenShare::EnableDynamicFps");
  m_pLocalScreenShare->EnableDynamicFps(enable);
}

void ScreenShare::EnableStaticFpsForRemoteControl(bool enable) {
  m_pLocalScreenShare->EnableStaticFpsForRemoteControl(enable);
}

void ScreenShare::EnableHighFps(bool enable) {
  ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::ScreenShare::EnableHighFps");
  m_pLocalScreenShare->EnableHighFps(enable);
}

void ScreenShare::EnableHighResolution(bool enable) {
  ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::ScreenShare::EnableHighResolution");
  m_pLocalScreenShare->EnableHighResolution(enable);
}

void ScreenShare::SetScreenCaptureConfig(const CaptureConfigBlock& config) {
  ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::ScreenShare::SetScreenCaptureConfig");
  m_pLocalScreenShare->SetScreenCaptureConfig(config);
}

// The same width and height also become the class-wide card resolution, so a running card share
// keeps its size and the next one uses these.
void ScreenShare::SetCaptureFrameResolutionLimit(int32_t width, int32_t height) {
  ScopeTracer tracer(kModuleTag,
                     "VANTRELL_SCREENSHARE::ScreenShare::SetCaptureFrameResolutionLimit");
  m_pLocalScreenShare->SetCaptureFrameResolutionLimit(width, height);
  CaptureCardShare::SetVideoResolution(width, height);
}

// The pixel-count overload reaches only the local share; the card's resolution is unchanged.
void ScreenShare::SetCaptureFramePixelLimit(uint32_t pixels) {
  ScopeTracer tracer(kModuleTag,
                     "VANTRELL_SCREENSHARE::ScreenShare::SetCaptureFrameResolutionLimit");
  m_pLocalScreenShare->SetCaptureFrameResolutionLimit(pixels);
}

void ScreenShare::SetScreenFrameType(int64_t type) {
  ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::ScreenShare::SetScreenFrameType");
  m_pLocalScreenShare->SetScreenFrameType(type);
}

void ScreenShare::AddIgnoreWindow(const IgnoreWindowRequest& request) {
  ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::ScreenShare::AddIgnoreWindow");
  applyIgnoreWindow(request, true);
}

void ScreenShare::RemoveIgnoreWindow(const IgnoreWindowRequest& request) {
  ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::ScreenShare::RemoveIgnoreWindow");
  applyIgnoreWindow(request, false);
}

// The lambda chooses add or remove, so the three request kinds share one decoding; any other kind
// does nothing.
void ScreenShare::applyIgnoreWindow(const IgnoreWindowRequest& request, bool add) {
  const auto apply = [&](const IgnoredWindow& window) {
    if (add) {
      m_pLocalScreenShare->AddIgnoreWindow(window);
    } else {
      m_pLocalScreenShare->RemoveIgnoreWindow(window);
    }
  };
  IgnoredWindow window = EmptyIgnoredWindow();
  // Kind 1 needs exactly 4 bytes, copied with memcpy so the buffer needs no alignment; a null
  // buffer, another length or a zero handle is dropped.
  if (request.kind == 1) {
    if (request.buffer == nullptr || request.bufferLength != 4) return;
    uint32_t handle = 0;
    std::memcpy(&handle, request.buffer, sizeof(handle));
    if (handle == 0) return;
    window.windowHandle = handle;
    apply(window);
  } else if (request.kind == 3) {
    if (request.windowHandle == 0) return;
    // Only the low 32 bits are kept, e.g. 0x1'0000'0005 becomes 5.
    window.windowHandle = static_cast<uint32_t>(request.windowHandle);
    apply(window);
  } else if (request.kind == 2) {
    // Kind 2 applies once per name with processId taken from nameValue; an empty names list
    // applies nothing.
    window.kind = VANTRELL_SCREEN_CAPTURE::kIgnoreByName;
    window.processId = request.nameValue;
    for (const std::string& name : request.names) {
      window.hasName = 1;
      // A name of 256 bytes or more fills the field without a terminating zero.
      std::memset(window.name, 0, sizeof(window.name));
      std::memcpy(window.name, name.data(), std::min(name.size(), sizeof(window.name)));
      apply(window);
    }
  }
}

void ScreenShare::ClearIgnoreWindow() {
  ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::ScreenShare::ClearIgnoreWindow");
  m_pLocalScreenShare->ClearIgnoreWindow();
}

void ScreenShare::ShowCursor(bool show) {
  ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::ScreenShare::ShowCursor");
  VANTRELL_LOG::Log(2, "show cursor:{}", show);
  m_pLocalScreenShare->ShowCursor(show);
}

void ScreenShare::SetAutoActiveShareWindow(bool enable) {
  ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::ScreenShare::SetAutoActiveShareWindow");
  m_pLocalScreenShare->SetAutoActiveShareWindow(enable);
}

void ScreenShare::SetMicrosoftLibPath(const std::string& path) {
  ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::ScreenShare::SetMicrosoftLibPath");
  m_pLocalScreenShare->SetMicrosoftLibPath(path);
}

// Each of the four values is narrowed to int32 before reaching the local share.
void ScreenShare::SetPromptWindowInfo(const int64_t (&values)[4]) {
  ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::ScreenShare::SetPromptWindowInfo");
  m_pLocalScreenShare->SetPromptWindowInfo(
      {static_cast<int32_t>(values[0]), static_cast<int32_t>(values[1]),
       static_cast<int32_t>(values[2]), static_cast<int32_t>(values[3])});
}

// Goes straight to the capture library rather than through the local share.
void ScreenShare::EnablePromptWindow(bool enable) { CaptureLibrary()->EnablePromptWindow(enable); }

void ScreenShare::SetShareAudioText(const std::string& text) {
  m_pLocalScreenShare->SetShareAudioText(text);
}

}  // namespace VANTRELL_SCREENSHARE
