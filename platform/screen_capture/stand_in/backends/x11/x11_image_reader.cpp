// The X11 backend's image reader: w × h pixels of a drawable through a MIT-SHM
// segment, or plain GetImage when the segment cannot be had (from then on once
// the server refuses it).
//
// Threads and lock: FetchLocked and EnsureShmLocked run in grabs (the capture
// thread for a share, host or thumbnail worker threads for thumbnails) with
// m_mutex held. ReleaseShm runs with it held too, or from the destructor when
// no other thread has the backend.
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstddef>
#include <cstdint>

#include "platform/screen_capture/stand_in/backends/x11/xcb_backend.h"

namespace VANTRELL_SCREEN_CAPTURE {
namespace x11 {

bool XcbBackend::EnsureShmLocked(size_t size) {
  if (!m_shm) return false;
  if (m_shmSize >= size) return true;
  ReleaseShm();
  const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (id < 0) {
    m_shm = false;
    m_log(4, "x11: no shared memory segment: plain image requests from now on");
    return false;
  }
  void* address = shmat(id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    m_shm = false;
    m_log(4, "x11: shared memory cannot be mapped: plain image requests from now on");
    return false;
  }
  const uint32_t segment = m_x.xcb_generate_id(m_pConnection);
  bool answered = false;
  Error error(CheckLocked(
      m_x.xcb_shm_attach_checked(m_pConnection, segment, static_cast<uint32_t>(id), 0), answered));
  // Removed once both sides hold it: it goes when the last one detaches.
  shmctl(id, IPC_RMID, nullptr);
  if (!answered) {
    // The server is busy: try again with a later grab.
    m_x.xcb_shm_detach(m_pConnection, segment);
    shmdt(address);
    return false;
  }
  if (error != nullptr || !Lost().empty()) {
    shmdt(address);
    m_shm = false;
    m_log(4, fmt::format("x11: MIT-SHM attach refused (X error {}; another IPC namespace or a "
                         "remote display): plain image requests from now on",
                         error != nullptr ? error->error_code : 0));
    return false;
  }
  m_shmSegment = segment;
  m_pShm = static_cast<uint8_t*>(address);
  m_shmSize = size;
  return true;
}

void XcbBackend::ReleaseShm() {
  if (m_pShm == nullptr) return;
  m_x.xcb_shm_detach(m_pConnection, m_shmSegment);
  FlushLocked();
  shmdt(m_pShm);
  m_pShm = nullptr;
  m_shmSize = 0;
}

bool XcbBackend::FetchLocked(xcb_drawable_t drawable, int x, int y, int width, int height,
                             const uint8_t*& data, bool& gone) {
  gone = false;
  data = nullptr;
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  if (EnsureShmLocked(bytes)) {
    xcb_generic_error_t* raw = nullptr;
    Reply<xcb_shm_get_image_reply_t> reply(static_cast<xcb_shm_get_image_reply_t*>(
        AwaitLocked((m_x.xcb_shm_get_image(m_pConnection, drawable, static_cast<int16_t>(x),
                                           static_cast<int16_t>(y), static_cast<uint16_t>(width),
                                           static_cast<uint16_t>(height), ~0u,
                                           XCB_IMAGE_FORMAT_Z_PIXMAP, m_shmSegment, 0))
                        .sequence,
                    &raw)));
    Error error(raw);
    if (reply != nullptr && reply->size >= bytes) {
      data = m_pShm;
      return true;
    }
    if (error != nullptr && isGoneCode(error->error_code)) {
      gone = true;
      return false;
    }
    if (error != nullptr && error->error_code == kBadMatch) return false;
    if (!Lost().empty()) {
      gone = true;
      return false;
    }
  }
  xcb_generic_error_t* raw = nullptr;
  m_plainImage.reset(static_cast<xcb_get_image_reply_t*>(AwaitLocked(
      (m_x.xcb_get_image(m_pConnection, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable,
                         static_cast<int16_t>(x), static_cast<int16_t>(y),
                         static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u))
          .sequence,
      &raw)));
  Error error(raw);
  if (m_plainImage == nullptr) {
    gone = !Lost().empty() || (error != nullptr && isGoneCode(error->error_code));
    return false;
  }
  const int length = m_x.xcb_get_image_data_length(m_plainImage.get());
  if (length < 0 || static_cast<size_t>(length) < bytes) {
    LogOnce(
        "short-image", 4,
        fmt::format("x11: image of {} bytes for {} × {} pixels skipped", length, width, height));
    return false;
  }
  data = m_x.xcb_get_image_data(m_plainImage.get());
  return true;
}

}  // namespace x11
}  // namespace VANTRELL_SCREEN_CAPTURE
