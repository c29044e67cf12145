/*
 * Bridges the host's share API and the capture library. LocalScreenShare forwards share control,
 * frame-rate and resolution settings to CaptureLibrary() and, as the library's listener, turns its
 * callbacks into host notifications and frames. BGRA frames are converted to I420 in one reused
 * buffer before callback A, or passed unconverted to callback B for frame type 1. A module pin,
 * guarded by m_pinMutex together with m_shareRunning, is taken before a share is asked for and
 * handed back by OnStop for release. Lists and thumbnails arrive through static callbacks that
 * fill a caller's vector or notify the host.
 */
#include "screenshare/local_screen_share.h"

#include <libyuv/convert.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "frame/boundary_guard.h"
#include "frame/event_loop.h"
#include "frame/interval_gate.h"
#include "frame/log_instance.h"
#include "frame/notifier.h"
#include "frame/scope_tracer.h"
#include "screenshare/utf16.h"

namespace VANTRELL_SCREENSHARE {
namespace {

using VANTRELL_COMMON::CallGuarded;
using VANTRELL_COMMON::ScopeTracer;
using VANTRELL_LOG::kModuleTag;
using VANTRELL_LOG::Log;

// The rate m_configFps and m_rtcFps start at and go back to whenever callbacks are set or cleared.
constexpr uint32_t kInitialFps = 15;

// Adds 3 and clears the low two bits: 5 becomes 8, 8 stays 8.
int32_t AlignUp4(int32_t value) { return (value + 3) & ~3; }

}  // namespace

// ---------------------------------------------------------------------------
// I420 buffer and black check

bool I420Buffer::Fit(int frameWidth, int frameHeight) {
  // Odd sides are cut to even, as each chroma sample covers 2 × 2 luma pixels: a 1921 × 1081 frame
  // converts as 1920 × 1080.
  const int32_t evenWidth = frameWidth & ~1;
  const int32_t evenHeight = frameHeight & ~1;
  // A side below 2 pixels gives false, and the caller drops the frame.
  if (evenWidth <= 0 || evenHeight <= 0) return false;
  // The source rows (width × 4 bytes) must be addressable too.
  if (int64_t{frameWidth} * 4 > std::numeric_limits<int32_t>::max()) return false;
  // Taken in 64 bits so that the 32-bit limit below is checked against the true size.
  const int64_t sizeY = int64_t{AlignUp4(evenWidth)} * evenHeight;
  // The host reads the planes with 32-bit sizes.
  if (sizeY > std::numeric_limits<int32_t>::max()) return false;
  // The fields change only after every check has passed, so a refused frame leaves the previous
  // layout as it was.
  width = evenWidth;
  height = evenHeight;
  strideY = AlignUp4(evenWidth);
  strideU = AlignUp4(evenWidth / 2);
  strideV = strideU;
  // Chroma planes have half the rows, and their rows are padded to 4: for 1920 × 1080, strideU is
  // 960 and each chroma plane is 960 × 540 bytes.
  const auto chromaSize = static_cast<std::size_t>(strideU) * static_cast<std::size_t>(height / 2);
  // Resizing only on a change of size keeps the planes' storage across frames of the same size.
  if (y.size() != static_cast<std::size_t>(sizeY)) y.resize(static_cast<std::size_t>(sizeY));
  if (u.size() != chromaSize) u.resize(chromaSize);
  if (v.size() != chromaSize) v.resize(chromaSize);
  return true;
}

bool IsBlackFrame(int width, int height, const uint8_t* y, int strideY, const uint8_t* u,
                  int strideU, const uint8_t* v, int strideV) {
  // An empty picture or a null plane counts as not black.
  if (width < 1 || height < 1 || y == nullptr || u == nullptr || v == nullptr) return false;
  constexpr uint8_t kDarkestLit = 48;
  constexpr uint8_t kNeutralChroma = 128;
  // The coarse grids find a lit picture sooner; the 32-pixel grid decides.
  for (int step : {128, 64, 32}) {
    for (int row = 0; row < height; row += step) {
      const uint8_t* line = y + static_cast<std::ptrdiff_t>(row) * strideY;
      for (int column = 0; column < width; column += step) {
        // A sampled luma above 48 means the picture is lit.
        if (line[column] > kDarkestLit) return false;
      }
    }
    // The chroma planes hold half the rows and columns, rounded up; any sample off 128, even in a
    // dark coloured area, means not black.
    for (int row = 0; row < (height + 1) / 2; row += step) {
      const uint8_t* lineU = u + static_cast<std::ptrdiff_t>(row) * strideU;
      const uint8_t* lineV = v + static_cast<std::ptrdiff_t>(row) * strideV;
      for (int column = 0; column < (width + 1) / 2; column += step) {
        if (lineU[column] != kNeutralChroma || lineV[column] != kNeutralChroma) return false;
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Life and callbacks

LocalScreenShare::LocalScreenShare() = default;
LocalScreenShare::~LocalScreenShare() = default;

// Sets the four host callbacks and the context under m_settingsMutex and puts the frame rates back
// to their initial values.
bool LocalScreenShare::SetCallbacks(int64_t context, ShareCallbackA a, ShareCallbackB b,
                                    ShareCallbackC c, ShareCallbackD d) {
  // One Tick entry on the current loop's list, however often callbacks are set;
  // a loop made anew after ExportedUninit gets its own.
  std::lock_guard<std::mutex> lock(m_settingsMutex);
  ArvelleEventLoop* loop = ArvelleEventLoop::GetInstance();
  // m_tickId 0 means no entry was added yet.
  if (m_tickId == 0 || !loop->HasTickCallback(m_tickId)) {
    m_tickId = loop->AddTickCallback([] { CaptureLibrary()->Tick(); });
  }
  m_callbackA.Set(a);
  m_callbackB.Set(b);
  m_callbackC.Set(c);
  m_callbackD.Set(d);
  m_context = context;
  // resetRates only stores the values; they reach the library with the next call that runs
  // updateCaptureFps.
  resetRates();
  return true;
}

void LocalScreenShare::resetRates() {
  m_configFps = kInitialFps;
  m_rtcFps = kInitialFps;
  m_enableStaticFpsForRemoteControl = false;
  m_enableHighFps = false;
}

// Only callbacks A and D are cleared; B, C, the context and the tick entry stay as they were.
bool LocalScreenShare::Uninit() {
  // A running share is not stopped: frames then reach nobody.
  m_callbackA.Set(nullptr);
  m_callbackD.Set(nullptr);
  std::lock_guard<std::mutex> lock(m_settingsMutex);
  resetRates();
  return true;
}

void LocalScreenShare::StopForUnload() {
  bool running = false;
  {
    std::lock_guard<std::mutex> lock(m_pinMutex);
    // A held pin counts as running too, since AskForShare takes it before the library has started
    // anything.
    running = m_shareRunning || m_sharePin != nullptr;
  }
  // Waits for the capture thread: OnStop has returned once this does.
  if (running) CaptureLibrary()->ShareStop();
}

void LocalScreenShare::SetShareAudioText(const std::string& text) {
  std::lock_guard<std::mutex> lock(m_settingsMutex);
  m_shareAudioText = text;
}

// Takes the share's pin only if none is held, so repeated calls hold one pin.
void LocalScreenShare::pinShare() {
  std::lock_guard<std::mutex> lock(m_pinMutex);
  if (m_sharePin == nullptr) m_sharePin = VANTRELL_COMMON::PinModule();
}

// ---------------------------------------------------------------------------
// Share control

namespace {

// Asks for a share under the share's pin: taken before the library may start
// a capture thread, dropped again if no share runs afterwards, and taken again
// when a share of the other kind replaced the running one (whose OnStop
// dropped the pin).
template <typename Ask>
int64_t AskForShare(LocalScreenShare& share, std::mutex& pinMutex, VANTRELL_COMMON::ModulePin& pin,
                    const bool& running, Ask&& ask) {
  {
    // The pin is taken under the lock before the ask, so a capture thread the library starts
    // already runs under it.
    std::lock_guard<std::mutex> lock(pinMutex);
    if (pin == nullptr) pin = VANTRELL_COMMON::PinModule();
  }
  // The ask runs without the lock, since OnStart, which takes the same mutex, may run during it.
  const bool started = ask(&share);
  std::lock_guard<std::mutex> lock(pinMutex);
  // A failed ask while an earlier share still runs keeps the pin, as that share needs it; a
  // started share that finds the pin dropped and a share running takes a new one.
  if (!started && !running) {
    VANTRELL_COMMON::UnpinModule(pin);
    pin = nullptr;
  } else if (started && running && pin == nullptr) {
    pin = VANTRELL_COMMON::PinModule();
  }
  // 0 for a started share, -1 otherwise.
  return started ? 0 : -1;
}

}  // namespace

int64_t LocalScreenShare::ShareDesktop(int desktopId, bool showPromptWindow) {
  bool enableHighFps = false;
  {
    std::lock_guard<std::mutex> lock(m_settingsMutex);
    enableHighFps = m_enableHighFps;
  }
  // enableHighFps is read only for this log line; the request does not depend on it.
  Log(3, "ShareDesktop - desktopId: {}, enableHighFps: {},showPromptWindow:{}", desktopId,
      enableHighFps, showPromptWindow);
  return AskForShare(*this, m_pinMutex, m_sharePin, m_shareRunning,
                     [&](LocalScreenShare* listener) {
                       return CaptureLibrary()->ShareDesktop(desktopId, listener, showPromptWindow);
                     });
}

int64_t LocalScreenShare::ShareWindow(int windowId, bool showPromptWindow) {
  bool enableHighFps = false;
  {
    std::lock_guard<std::mutex> lock(m_settingsMutex);
    enableHighFps = m_enableHighFps;
  }
  Log(3, "scShareWindow - windowId: {}, enableHighFps: {}", windowId, enableHighFps);
  return AskForShare(*this, m_pinMutex, m_sharePin, m_shareRunning,
                     [&](LocalScreenShare* listener) {
                       return CaptureLibrary()->ShareWindow(windowId, listener, showPromptWindow);
                     });
}

void LocalScreenShare::SharePause() {
  ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::LocalScreenShare::SharePause");
  CaptureLibrary()->SharePause();
}

void LocalScreenShare::ShareResume() {
  ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::LocalScreenShare::ShareResume");
  CaptureLibrary()->ShareResume();
}

void LocalScreenShare::ShareStop() {
  ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::LocalScreenShare::ShareStop");
  CaptureLibrary()->ShareStop();
}

// ---------------------------------------------------------------------------
// Frame rate and resolution

// Under m_settingsMutex, so that the rate set last is computed from the newest
// values whichever host threads set them.
void LocalScreenShare::updateCaptureFps() {
  // Static mode takes the configured rate as it is; otherwise the lower of the two wins: config 30
  // and RTC 15 give 15, config 10 and RTC 15 give 10.
  const uint32_t fps =
      m_enableStaticFpsForRemoteControl ? m_configFps : std::min(m_configFps, m_rtcFps);
  Log(3,
      "LocalScreenShare::updateCaptureFps m_configFps: {}, m_rtcFps: {}, fps: {}, "
      "enableStaticFpsForRemoteControl: {}, enableHighFps: {}",
      m_configFps, m_rtcFps, fps, m_enableStaticFpsForRemoteControl, m_enableHighFps);
  // Runs under m_settingsMutex, so the library call is made inside the caller's lock.
  CaptureLibrary()->SetCaptureFPS(static_cast<int>(fps));
}

void LocalScreenShare::SetCaptureRtcFps(uint32_t fps) {
  ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::LocalScreenShare::SetCaptureRtcFps");
  // A zero rate is refused with a level-4 line and changes nothing.
  if (fps == 0) {
    Log(4, "SetCaptureRtcFps fail, fps: {}", fps);
    return;
  }
  std::lock_guard<std::mutex> lock(m_settingsMutex);
  m_rtcFps = fps;
  // In static mode the RTC rate is only stored; it takes effect once static mode is turned off, as
  // that runs updateCaptureFps.
  if (!m_enableStaticFpsForRemoteControl) updateCaptureFps();
}

void LocalScreenShare::SetCaptureConfigFps(uint32_t fps) {
  ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::LocalScreenShare::SetCaptureConfigFps");
  if (fps == 0) {
    Log(4, "SetCaptureConfigFps fail, fps: {}", fps);
    return;
  }
  std::lock_guard<std::mutex> lock(m_settingsMutex);
  m_configFps = fps;
  // The configured rate is applied in either mode, since both branches of updateCaptureFps depend
  // on it.
  updateCaptureFps();
}

void LocalScreenShare::EnableStaticFpsForRemoteControl(bool enable) {
  Log(3, "EnableStaticFpsForRemoteControl, enable: {}", enable);
  std::lock_guard<std::mutex> lock(m_settingsMutex);
  m_enableStaticFpsForRemoteControl = enable;
  updateCaptureFps();
}

void LocalScreenShare::EnableHighFps(bool enable) {
  ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::LocalScreenShare::EnableHighFps");
  {
    std::lock_guard<std::mutex> lock(m_settingsMutex);
    // Stored only for the share log lines; the library gets the setting directly, outside the
    // lock.
    m_enableHighFps = enable;
  }
  CaptureLibrary()->EnableHighFps(enable);
}

void LocalScreenShare::EnableHighResolution(bool enable) {
  ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::LocalScreenShare::EnableHighResolution");
  CaptureLibrary()->EnableHighResolution(enable);
}

void LocalScreenShare::EnableDynamicFps(bool enable) {
  ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::LocalScreenShare::EnableDynamicFps");
  CaptureLibrary()->EnableDynamicFps(enable);
}

int64_t LocalScreenShare::GetCaptureFps() {
  ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::LocalScreenShare::GetCaptureFps");
  return CaptureLibrary()->GetCurrentCaptureFPS();
}

void LocalScreenShare::SetScreenCaptureConfig(const CaptureConfigBlock& config) {
  ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::LocalScreenShare::SetScreenCaptureConfig");
  // The host's int and double arrays are copied element by element into a value-initialised
  // library record.
  VANTRELL_SCREEN_CAPTURE::ScreenCaptureConfig record{};
  std::copy(std::begin(config.intValues), std::end(config.intValues), std::begin(record.intValues));
  std::copy(std::begin(config.doubleValues), std::end(config.doubleValues),
            std::begin(record.doubleValues));
  CaptureLibrary()->SetScreenCaptureConfig(record);
}

void LocalScreenShare::SetCaptureFrameResolutionLimit(int32_t width, int32_t height) {
  ScopeTracer tracer(kModuleTag,
                     "VANTRELL_SCREENSHARE::LocalScreenShare::SetCaptureFrameResolutionLimit");
  // Negative sides are ignored without a log line; a zero side gives a zero limit, which is passed
  // on, unlike in the overload below.
  if (width < 0 || height < 0) return;
  // A 32-bit product, as the library's limit is 32 bits.
  const uint32_t pixels = static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
  CaptureLibrary()->SetCaptureFrameResolutionLimit({pixels, 0});
}

void LocalScreenShare::SetCaptureFrameResolutionLimit(uint32_t pixels) {
  ScopeTracer tracer(kModuleTag,
                     "VANTRELL_SCREENSHARE::LocalScreenShare::SetCaptureFrameResolutionLimit");
  // A zero limit is refused with a level-4 line and the library keeps its limit.
  if (pixels == 0) {
    Log(4, "SetCaptureFrameResolutionLimit fail, screenPixels: {}", pixels);
    return;
  }
  CaptureLibrary()->SetCaptureFrameResolutionLimit({pixels, 0});
}

void LocalScreenShare::SetScreenFrameType(int64_t type) {
  ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::LocalScreenShare::SetScreenFrameType");
  // The log line shows the type stored before and the type asked for.
  Log(3, "LocalScreenShare::SetScreenFrameType {}->{}", m_screenFrameType.load(), type);
  // Types 2 and 3 ask the library for planar frames, which arrive through
  // OnPlanarFrame; OnFrame then behaves as for type 0.
  const int64_t stored = (type == 2 || type == 3) ? 0 : type;
  m_screenFrameType.store(stored);
  // Lets OnFrame log an unknown type once more after this change.
  m_unknownTypeLogged.store(false);
  Log(3, "LocalScreenShare::SetScreenFrameType success to {}", stored);
  CaptureLibrary()->SetScreenFrameFormatType(type == 2 ? 1 : type == 3 ? 2 : 0);
}

// ---------------------------------------------------------------------------
// Pass-through settings

void LocalScreenShare::ShowCursor(bool show) {
  Log(2, "show cursor:{}", show);
  CaptureLibrary()->ShowCursor(show);
}

void LocalScreenShare::SetAutoActiveShareWindow(bool enable) {
  CaptureLibrary()->SetAutoActiveShareWindow(enable);
}

void LocalScreenShare::SetMicrosoftLibPath(const std::string& path) {
  CaptureLibrary()->SetMicrosoftLibPath(path.c_str());
}

void LocalScreenShare::SetPromptWindowInfo(const VANTRELL_SCREEN_CAPTURE::PromptWindowInfo& info) {
  CaptureLibrary()->SetPromptWindowInfo(info);
}

void LocalScreenShare::AddIgnoreWindow(const VANTRELL_SCREEN_CAPTURE::IgnoredWindow& window) {
  CaptureLibrary()->AddIgnoreWindow(window);
}

void LocalScreenShare::RemoveIgnoreWindow(const VANTRELL_SCREEN_CAPTURE::IgnoredWindow& window) {
  CaptureLibrary()->RemoveIgnoreWindow(window);
}

void LocalScreenShare::ClearIgnoreWindow() { CaptureLibrary()->ClearIgnoreWindow(); }

// ---------------------------------------------------------------------------
// Listener

void LocalScreenShare::OnStart() {
  {
    // A share that replaced one of the other kind finds the pin dropped by
    // that share's OnStop; the host is still inside the call that started it.
    std::lock_guard<std::mutex> lock(m_pinMutex);
    // m_shareRunning and the pin are set together under the lock, so AskForShare and StopForUnload
    // see both or neither.
    m_shareRunning = true;
    if (m_sharePin == nullptr) m_sharePin = VANTRELL_COMMON::PinModule();
  }
  CallGuarded("VANTRELL_SCREENSHARE::LocalScreenShare::OnStart", [] {
    ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::LocalScreenShare::OnStart");
    // The host hears status 1 only after the running flag and the pin are in place.
    Notifier::GetInstance()->NotifyShareStatus(1, 1);
  });
}

void LocalScreenShare::OnPause(int reason) {
  CallGuarded("VANTRELL_SCREENSHARE::LocalScreenShare::OnPause", [reason] {
    Log(3, "LocalScreenShare::OnPause {}", reason);
    Notifier::GetInstance()->NotifyShareStatus(2, reason);
  });
}

void LocalScreenShare::OnResume() {
  CallGuarded("VANTRELL_SCREENSHARE::LocalScreenShare::OnResume",
              [] { Notifier::GetInstance()->NotifyShareStatus(3, 1); });
}

// OnStop drops the share's pin as its last instruction and returns into the
// capture library, which stays mapped after the plug-in goes only because
// ExportedInit pinned it (frame/module_pin.h). [capture thread]
VANTRELL_RELEASING_BODY void* vantrell_local_share_on_stop(LocalScreenShare* share) noexcept {
  return share->onStopped();
}

VANTRELL_RELEASING_MEMBER(LocalScreenShare::OnStop, vantrell_local_share_on_stop)

VANTRELL_COMMON::ModulePin LocalScreenShare::onStopped() noexcept {
  CallGuarded("VANTRELL_SCREENSHARE::LocalScreenShare::OnStop", [this] {
    ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::LocalScreenShare::OnStop");
    // The audio capturer is stopped before the host is told of status 4.
    stopAudioCapturer();
    Notifier::GetInstance()->NotifyShareStatus(4, 1);
  });
  std::lock_guard<std::mutex> lock(m_pinMutex);
  // Clearing the flag and taking the pin under one lock lets a following AskForShare see that it
  // must take a fresh pin.
  m_shareRunning = false;
  // std::exchange leaves m_sharePin null and hands the old pin back for the releasing entry point
  // to drop.
  return VANTRELL_COMMON::PinToDrop(std::exchange(m_sharePin, nullptr));
}

void LocalScreenShare::OnShareWindowChanged(int oldWindowId, int newWindowId) {
  CallGuarded("VANTRELL_SCREENSHARE::LocalScreenShare::OnShareWindowChanged", [=] {
    ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::LocalScreenShare::OnShareWindowChanged");
    Notifier::GetInstance()->NotifyShareWindowChanged(oldWindowId, newWindowId);
  });
}

void LocalScreenShare::OnShareDesktopChanged(int desktopId) {
  CallGuarded("VANTRELL_SCREENSHARE::LocalScreenShare::OnShareDesktopChanged", [=] {
    ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::LocalScreenShare::OnShareDesktopChanged");
    Notifier::GetInstance()->NotifyShareDesktopChanged(desktopId);
  });
}

void LocalScreenShare::OnShareText(uint64_t value, const char* text) {
  // Callback C gets the library's value and text unchanged and is skipped while unset.
  if (ShareCallbackC callback = m_callbackC.Get()) callback(value, text);
}

// ---------------------------------------------------------------------------
// Frame path

void LocalScreenShare::OnFrame(uint64_t frameValue, int width, int height, const uint8_t* pixels) {
  // The type is read once per frame, so a SetScreenFrameType call applies from the next frame.
  const int64_t type = m_screenFrameType.load(std::memory_order_relaxed);
  // Type 1 passes the library's pixels to callback B as they came, with no conversion.
  if (type == 1) {
    if (ShareCallbackB callback = m_callbackB.Get()) {
      callback(frameValue, width, height, reinterpret_cast<const char*>(pixels));
    }
    return;
  }
  // Any other stored type drops every frame, with one level-4 line per SetScreenFrameType call.
  if (type != 0) {
    if (!m_unknownTypeLogged.exchange(true)) {
      Log(4, "OnFrame: unknown frame type {}, frames are dropped until a known type is set", type);
    }
    return;
  }
  ShareCallbackA callback = m_callbackA.Get();
  // Without callback A the conversion is skipped entirely.
  if (callback == nullptr) return;
  CallGuarded("VANTRELL_SCREENSHARE::LocalScreenShare::OnFrame",
              [&] { convertFrame(frameValue, width, height, pixels, callback); });
}

void LocalScreenShare::convertFrame(uint64_t frameValue, int width, int height,
                                    const uint8_t* pixels, ShareCallbackA callback) {
  // Nothing to convert, or more than the planes can address: the frame is dropped.
  if (pixels == nullptr || !m_i420.Fit(width, height)) return;
  // The source rows are as wide as the frame was delivered, odd or not.
  libyuv::ARGBToI420(pixels, width * 4, m_i420.y.data(), m_i420.strideY, m_i420.u.data(),
                     m_i420.strideU, m_i420.v.data(), m_i420.strideV, m_i420.width, m_i420.height);
  // One static gate serves every instance, so only frames it lets pass are checked for black.
  static VANTRELL_COMMON::IntervalGate blackCheckGate;
  if (blackCheckGate.Pass()) {
    checkBlackFrame(m_i420.width, m_i420.height, m_i420.y.data(), m_i420.strideY, m_i420.u.data(),
                    m_i420.strideU, m_i420.v.data(), m_i420.strideV);
  }
  // The planes belong to m_i420 and are overwritten by the next frame; callback A gets the even
  // size and the padded strides.
  callback(static_cast<int64_t>(frameValue), m_i420.width, m_i420.height, m_i420.strideY,
           m_i420.strideU, m_i420.strideV, reinterpret_cast<const char*>(m_i420.y.data()),
           reinterpret_cast<const char*>(m_i420.u.data()),
           reinterpret_cast<const char*>(m_i420.v.data()));
}

void LocalScreenShare::OnPlanarFrame(uint64_t frameValue, int width, int height, int stride1,
                                     int stride2, const uint8_t* plane1, const uint8_t* plane2) {
  // Planar frames skip the frame type and the conversion: both planes and strides go straight to
  // callback A, with a zero third stride and a null third plane.
  if (ShareCallbackA callback = m_callbackA.Get()) {
    callback(static_cast<int64_t>(frameValue), width, height, stride1, stride2, 0,
             reinterpret_cast<const char*>(plane1), reinterpret_cast<const char*>(plane2), nullptr);
  }
}

void LocalScreenShare::checkBlackFrame(int width, int height, const uint8_t* y, int strideY,
                                       const uint8_t* u, int strideU, const uint8_t* v,
                                       int strideV) {
  ScopeTracer tracer(kModuleTag, "VANTRELL_SCREENSHARE::LocalScreenShare::checkBlackFrame");
  // The result only goes to the log.
  const bool black = IsBlackFrame(width, height, y, strideY, u, strideU, v, strideV);
  Log(3, "check black frame ({}x{}) result: {}", width, height, black);
}

}  // namespace VANTRELL_SCREENSHARE

// ---------------------------------------------------------------------------
// Sources and thumbnails

namespace VANTRELL_SCREENSHARE {
namespace {

std::string CopyText(const char* text) {
  // A null text becomes empty, so every entry holds its own copy.
  return text != nullptr ? std::string(text) : std::string();
}

// A list from the library: null arrays count as empty.
std::vector<ThumbnailEntry> ThumbnailEntries(const int* ids, const char* const* texts, int count) {
  std::vector<ThumbnailEntry> entries;
  // Both arrays must be present; a count of 0 or less gives an empty list.
  if (ids == nullptr || texts == nullptr) return entries;
  for (int i = 0; i < count; ++i)
    entries.push_back({static_cast<double>(ids[i]), CopyText(texts[i])});
  return entries;
}

}  // namespace

void VANTRELL_CALL LocalScreenShare::OnGetDesktopList(
    const VANTRELL_SCREEN_CAPTURE::DesktopInfo* desktops, int count, void* context) noexcept {
  CallGuarded("VANTRELL_SCREENSHARE::LocalScreenShare::OnGetDesktopList", [&] {
    // context is the caller's vector; without it the list is dropped with a level-4 line.
    if (context == nullptr) {
      Log(4, "OnGetDesktopList context is null");
      return;
    }
    Log(3, "OnGetDesktopList count {}", count);
    // A null array gives no entries, whatever the count.
    if (desktops == nullptr) return;
    auto& entries = *static_cast<std::vector<DesktopEntry>*>(context);
    for (int i = 0; i < count; ++i) {
      const auto& d = desktops[i];
      entries.push_back(
          {{d.desktopId, d.left, d.top, d.width, d.height, d.isPrimary, d.scalePercent}});
    }
  });
}

void VANTRELL_CALL LocalScreenShare::OnGetWindowList(
    const VANTRELL_SCREEN_CAPTURE::WindowInfo* windows, int count, void* context) noexcept {
  CallGuarded("VANTRELL_SCREENSHARE::LocalScreenShare::OnGetWindowList", [&] {
    if (context == nullptr) {
      Log(4, "OnGetWindowList context is null");
      return;
    }
    Log(3, "OnGetWindowList count {}", count);
    if (windows == nullptr) return;
    auto& entries = *static_cast<std::vector<WindowEntry>*>(context);
    for (int i = 0; i < count; ++i) {
      const auto& w = windows[i];
      // Titles and app names are converted from UTF-16, and each window's icon is fetched from the
      // library while the list is delivered, one call per window.
      entries.push_back({w.windowId, w.processId, w.desktopId, Utf16ToUtf8(w.title),
                         Utf16ToUtf8(w.appName), w.left, w.top, w.width, w.height,
                         CopyText(CaptureLibrary()->GetWindowIcon(w.windowId)), std::string()});
    }
  });
}

std::vector<DesktopEntry> LocalScreenShare::GetDesktopList() {
  std::vector<DesktopEntry> entries;
  // entries must be filled before GetDesktopList returns, as it lives in this call's frame.
  CaptureLibrary()->GetDesktopList(&OnGetDesktopList, &entries);
  return entries;
}

std::vector<WindowEntry> LocalScreenShare::GetWindowList() {
  std::vector<WindowEntry> entries;
  // The same holds for the window list, filled through OnGetWindowList.
  CaptureLibrary()->GetWindowList(&OnGetWindowList, &entries);
  return entries;
}

std::string LocalScreenShare::GetDesktopThumbnail(int desktopId, int width, int height) {
  // The library's text is copied at once; a null answer gives an empty string.
  return CopyText(CaptureLibrary()->GetDesktopThumbnail(desktopId, width, height));
}

std::string LocalScreenShare::GetWindowThumbnail(int windowId, int width, int height) {
  return CopyText(CaptureLibrary()->GetWindowThumbnail(windowId, width, height));
}

std::string LocalScreenShare::GetWindowIcon(int windowId) {
  return CopyText(CaptureLibrary()->GetWindowIcon(windowId));
}

// The answers to the asynchronous requests. context is the request's pin,
// dropped by the entry point once the notification has returned; the entry
// point then returns into the capture library, kept loaded by the pin
// ExportedInit took on it, not by the plug-in. After
// ExportedUninit the notifier has no notify function and drops the list with a
// level-4 line. [capture thread]
VANTRELL_RELEASING_BODY void* vantrell_desktop_thumbnails(const int* ids, const char* const* texts,
                                                          int count, void* context) noexcept {
  CallGuarded("VANTRELL_SCREENSHARE::LocalScreenShare::OnDesktopThumbnails", [&] {
    // A null array from the library reaches the host as an empty list.
    Notifier::GetInstance()->NotifyDesktopThumbnails(ThumbnailEntries(ids, texts, count));
  });
  // The pin passed as context goes back to the entry point, which drops it after this returns.
  return VANTRELL_COMMON::PinToDrop(context);
}

VANTRELL_RELEASING_BODY void* vantrell_window_thumbnails(const int* ids, const char* const* texts,
                                                         int count, void* context) noexcept {
  CallGuarded("VANTRELL_SCREENSHARE::LocalScreenShare::OnWindowThumbnails", [&] {
    Notifier::GetInstance()->NotifyWindowThumbnails(ThumbnailEntries(ids, texts, count));
  });
  return VANTRELL_COMMON::PinToDrop(context);
}

VANTRELL_RELEASING_ENTRY_C4(vantrell_desktop_thumbnails_entry, vantrell_desktop_thumbnails,
                            const int*, const char* const*, int, void*)
VANTRELL_RELEASING_ENTRY_C4(vantrell_window_thumbnails_entry, vantrell_window_thumbnails,
                            const int*, const char* const*, int, void*)

int64_t LocalScreenShare::GetDesktopThumbnailAllAsync(int width, int height) {
  // One pin per request, handed over as context; it stays held until the answer's entry point
  // drops it.
  VANTRELL_COMMON::ModulePin pin = VANTRELL_COMMON::PinModule();
  if (!CaptureLibrary()->GetDesktopThumbnailAllAsync(width, height,
                                                     &vantrell_desktop_thumbnails_entry, pin)) {
    VANTRELL_COMMON::UnpinModule(pin);  // no answer will come
  }
  // Always 0: a request the library refuses is not reported to the host.
  return 0;
}

int64_t LocalScreenShare::GetWindowThumbnailAllAsync(int width, int height) {
  VANTRELL_COMMON::ModulePin pin = VANTRELL_COMMON::PinModule();
  if (!CaptureLibrary()->GetWindowThumbnailAllAsync(width, height,
                                                    &vantrell_window_thumbnails_entry, pin)) {
    // A refused request gets no answer, so its pin is dropped here.
    VANTRELL_COMMON::UnpinModule(pin);
  }
  return 0;
}

}  // namespace VANTRELL_SCREENSHARE
