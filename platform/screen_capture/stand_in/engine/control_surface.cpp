// The test control surface: the record of calls, injected events and frames,
// the synthetic screen's lists and pictures, and what the engine reports about
// itself.
#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/screen_capture/stand_in/engine/capture_engine.h"

namespace VANTRELL_SCREEN_CAPTURE {
namespace {

// Cap on the call record; once reached, Record drops the oldest entry before adding, so the
// indexes CallAt sees shift by one for each call recorded after that.
constexpr size_t kMaxRecordedCalls = 100000;

// Both sides must lie in 1..kMaxSourceSide inclusive; zero or negative sizes are refused.
bool ValidSize(int width, int height) {
  return width >= 1 && height >= 1 && width <= kMaxSourceSide && height <= kMaxSourceSide;
}

// A null title or app name becomes an empty string rather than being passed to the std::u16string
// constructor.
std::u16string CopyText(const char16_t* text) {
  return text == nullptr ? std::u16string() : std::u16string(text);
}

}  // namespace

void CaptureEngine::Record(std::string call) {
  std::lock_guard<std::mutex> lock(m_callsMutex);
  if (m_calls.size() >= kMaxRecordedCalls) m_calls.pop_front();
  m_calls.push_back(std::move(call));
}

size_t CaptureEngine::CallCount() const {
  std::lock_guard<std::mutex> lock(m_callsMutex);
  return m_calls.size();
}

// Copies the entry under the lock; an index at or past the count returns false and leaves text
// untouched.
bool CaptureEngine::CallAt(size_t index, std::string& text) const {
  std::lock_guard<std::mutex> lock(m_callsMutex);
  if (index >= m_calls.size()) return false;
  text = m_calls[index];
  return true;
}

void CaptureEngine::ClearCalls() {
  std::lock_guard<std::mutex> lock(m_callsMutex);
  m_calls.clear();
}

// Each call adds one to the counter, so two calls before a share raise it by two.
void CaptureEngine::FailNextShare() {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_settings.failNextShares;
}

// Only the four known sources are accepted. The still source also tells the synthetic backend to
// hold its picture, and any other source releases it, both under m_mutex.
int CaptureEngine::SetFrameSource(int source) {
  if (source != kVtCaptureMovingPicture && source != kVtCaptureBlackPicture &&
      source != kVtCaptureNoPicture && source != kVtCaptureStillPicture) {
    return kVtCaptureBadArgument;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_settings.frameSource = source;
  m_pSynthetic->SetStill(source == kVtCaptureStillPicture);
  return kVtCaptureDone;
}

// Zero or negative limits are refused; 1 ms is the smallest accepted.
int CaptureEngine::SetDialogLimit(int milliseconds) {
  if (milliseconds < 1) return kVtCaptureBadArgument;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_settings.dialogLimit = std::chrono::milliseconds(milliseconds);
  return kVtCaptureDone;
}

// With the capture-thread choice, the call is queued and this thread waits until it ran or the
// share ended. With the calling-thread choice, it runs here, serialised with the share's other
// listener calls.
int CaptureEngine::Inject(int thread, std::function<void(ScreenCapture::ShareListener&)> call) {
  if (thread != kVtCaptureOnCallingThread && thread != kVtCaptureOnCaptureThread) {
    return kVtCaptureBadArgument;
  }
  const auto session = CurrentSession();
  if (session == nullptr) return kVtCaptureNoShare;
  return thread == kVtCaptureOnCaptureThread ? session->RunOnCaptureThread(std::move(call))
                                             : session->RunOnCallingThread(call);
}

// Every entry is checked before anything changes, so a bad size or a repeated desktopId anywhere
// leaves the list as it was; count 0 with a null pointer empties it.
int CaptureEngine::SetDesktops(const DesktopInfo* desktops, int count) {
  if (count < 0 || (count > 0 && desktops == nullptr)) return kVtCaptureBadArgument;
  std::set<int32_t> ids;
  for (int i = 0; i < count; ++i) {
    if (!ValidSize(desktops[i].width, desktops[i].height) ||
        !ids.insert(desktops[i].desktopId).second) {
      return kVtCaptureBadArgument;
    }
  }
  // Copy-on-write: the new model starts as a copy of the current one, so its windows are kept. The
  // lock stops two replacements from each copying the old model and losing the other's change.
  std::lock_guard<std::mutex> lock(m_mutex);  // one replacement at a time
  auto screen = std::make_shared<ScreenModel>(*m_pSynthetic->Model());
  screen->desktops.assign(desktops, desktops + count);
  m_pSynthetic->SetModel(std::move(screen));
  return kVtCaptureDone;
}

int CaptureEngine::SetWindows(const WindowInfo* windows, int count) {
  if (count < 0 || (count > 0 && windows == nullptr)) return kVtCaptureBadArgument;
  // Windows are converted while being validated; titles and names are copied, so the caller's
  // buffers need not outlive the call.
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

std::string CaptureEngine::LastStopReason() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lastStopReason;
}

// A null backend (none could start) yields false, leaving width and height unset.
bool CaptureEngine::DesktopPixelSize(int desktopId, int& width, int& height) {
  std::string failure;
  const auto backend = CurrentBackend(failure);
  return backend != nullptr && backend->DesktopPixelSize(desktopId, width, height);
}

uint64_t CaptureEngine::TickCount() const { return m_ticks.load(std::memory_order_relaxed); }

// A zero-filled result means no share; a share that is stopping also reads as none. State 1 is
// running and 2 is paused as last requested.
VtCaptureShareInfo CaptureEngine::GetShare() const {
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

// A negative timeout is clamped to zero.
bool CaptureEngine::WaitAsyncIdle(int timeoutMs) {
  return m_worker.WaitIdle(std::chrono::milliseconds(std::max(0, timeoutMs)));
}

// The share ends first, under the share mutex, then the worker is drained, and only then are the
// settings, synthetic screen, call record and tick count put back.
void CaptureEngine::Reset() {
  {
    std::lock_guard<std::mutex> shareLock(m_shareMutex);
    EndShare();
  }
  m_worker.Drain();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings = Settings{};
    m_lastStopReason.clear();
  }
  m_pSynthetic->SetStill(false);
  m_pSynthetic->SetModel(std::make_shared<const ScreenModel>(ScreenModel::Defaults()));
  ClearCalls();
  m_ticks.store(0);
}

}  // namespace VANTRELL_SCREEN_CAPTURE
