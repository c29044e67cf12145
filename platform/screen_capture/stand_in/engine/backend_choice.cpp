// Choosing the backend at Initialize: VT_SCREEN_CAPTURE names a row of the
// backend table, or auto tries the rows in their order and keeps why it skipped
// each.
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/screen_capture/stand_in/engine/backend_table.h"
#include "platform/screen_capture/stand_in/engine/capture_engine.h"

namespace VANTRELL_SCREEN_CAPTURE {
namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// A Wayland session: a compositor is named, or the session says so (libwayland
// then finds "wayland-0").
bool WaylandSession() {
  return !Environment("WAYLAND_DISPLAY").empty() || Environment("XDG_SESSION_TYPE") == "wayland";
}

}  // namespace

// A second Initialize keeps the backend it has unless the choice, the display
// or the backend's health changed.
void CaptureEngine::SelectBackend() {
  std::string choice = Environment("VT_SCREEN_CAPTURE");
  if (choice.empty()) choice = "auto";
  const bool waylandSession = WaylandSession();
  const std::string key =
      fmt::format("{}|{}|{}|{}", choice, Environment("DISPLAY"), Environment("WAYLAND_DISPLAY"),
                  Environment("XDG_SESSION_TYPE"));
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (key == m_backendKey && (m_pBackend == nullptr || m_pBackend->Lost().empty())) return;
  }
  // Pending thumbnails are answered first: their callbacks may start or stop
  // a share, which takes the share lock.
  m_worker.Drain();
  // A share must not outlive the backend it grabs from, nor start on the old
  // one while the new one opens: the share lock is held across the swap.
  std::lock_guard<std::mutex> shareLock(m_shareMutex);
  EndShare();

  BackendContext context;
  context.log = [this](int level, const std::string& message) { Log(level, message); };
  context.synthetic = m_pSynthetic;
  std::shared_ptr<SourceBackend> backend;
  std::string failure;  // why no backend serves
  std::string reason;   // what auto skipped, or why the named one failed
  if (choice == "auto") {
    std::vector<const BackendRow*> rows;
    for (const BackendRow& row : BackendRows()) rows.push_back(&row);
    std::stable_sort(rows.begin(), rows.end(), [](const BackendRow* a, const BackendRow* b) {
      return a->autoOrder < b->autoOrder;
    });
    std::string waylandFailure;  // why this Wayland desktop cannot be captured
    bool waylandServed = false;
    for (const BackendRow* row : rows) {
      std::string why;
      if (row->session == AutoSession::kWayland && !waylandSession) {
        why = "not a Wayland session (WAYLAND_DISPLAY unset, XDG_SESSION_TYPE not wayland)";
      } else if (row->session == AutoSession::kNotWayland && waylandSession) {
        why = "a Wayland session, where the X server shows only X clients, not the desktop";
      } else {
        backend = row->open(context, why);
        if (backend != nullptr) {
          waylandServed = row->session == AutoSession::kWayland;
          break;
        }
        if (row->session == AutoSession::kWayland) {
          waylandFailure +=
              fmt::format("{}{}: {}", waylandFailure.empty() ? "" : "; ", row->name, why);
        }
      }
      reason += fmt::format("{}{}: {}", reason.empty() ? "" : "; ", row->name, why);
    }
    if (waylandSession && backend != nullptr && !waylandServed && !waylandFailure.empty()) {
      // Never a silent stand-in for the user's desktop.
      Log(5, fmt::format("capture backend auto: this Wayland desktop cannot be captured ({}); "
                         "using the {} backend instead",
                         waylandFailure, backend->Name()));
    }
    if (backend != nullptr && !reason.empty()) {
      Log(4, fmt::format("capture backend auto: using the {} backend, as {}", backend->Name(),
                         reason));
    }
    if (backend == nullptr) failure = reason;
  } else if (const BackendRow* row = FindBackendRow(choice)) {
    backend = row->open(context, failure);
    reason = failure;
  } else {
    failure = fmt::format("VT_SCREEN_CAPTURE=\"{}\" is none of {}", choice, BackendNames(", "));
    reason = failure;
  }
  if (backend != nullptr) {
    Log(3, fmt::format("capture backend: {}", backend->Name()));
  } else {
    Log(5, fmt::format("capture backend {} cannot start: {}", choice, failure));
  }
  std::shared_ptr<SourceBackend> old;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    old = std::exchange(m_pBackend, std::move(backend));
    m_backendFailure = std::move(failure);
    m_backendReason = std::move(reason);
    m_backendKey = key;
  }
  // Dropped outside m_mutex: its destructor may wait on its display or log,
  // and logging takes m_mutex.
  old.reset();
}

std::shared_ptr<SourceBackend> CaptureEngine::CurrentBackend(std::string& failure,
                                                             std::string* lostReason) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_pBackend == nullptr) {
    failure = "no capture backend: " + m_backendFailure;
    return nullptr;
  }
  std::string lost = m_pBackend->Lost();
  if (!lost.empty()) {
    failure = fmt::format("capture backend {} lost: {}", m_pBackend->Name(), lost);
    if (lostReason != nullptr) *lostReason = lost;
    return nullptr;
  }
  return m_pBackend;
}

std::string CaptureEngine::BackendName() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pBackend != nullptr ? m_pBackend->Name() : "none";
}

std::string CaptureEngine::BackendReason() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_backendReason;
}

}  // namespace VANTRELL_SCREEN_CAPTURE
