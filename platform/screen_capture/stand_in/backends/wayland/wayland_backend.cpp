// The wayland backend: wlroots compositors' wlr-screencopy (v3) through
// libwayland-client. Built into its own module (wayland_module.h).
//
// What each step uses:
//   desktops        one per wl_output, as the person sees it in the
//                   compositor's layout: name, logical position and size
//                   from xdg-output where offered (else wl_output's name and
//                   geometry, and the upright mode over the scale); the
//                   picture's size in pixels is the current mode, turned by
//                   the output's transform; ids stable by output name
//                   (source_ids.h)
//   windows         none: the protocol captures whole outputs only
//   frames          capture_output into a wl_shm buffer of the backend's;
//                   a share keeps one copy_with_damage in flight, so the
//                   compositor answers only on change, and its damage events
//                   are the updated region; once a share runs, its grabs
//                   allocate nothing (its output and records are kept). The
//                   compositor copies the output as it scans it out: the
//                   copy into the picture turns it upright (CopyUpright)
//   waiting         between a share's grabs the capture thread sleeps on the
//                   connection until that copy is answered (the output
//                   changed), the deadline passes or the wake eventfd is
//                   written
//   cursor          overlay_cursor, as the grab asks
//   removed output  its global goes away: the share ends
// Every wait on the compositor ends by a deadline about a second away; a
// compositor that died or stopped answering never holds a list, a grab or a
// stop longer than that.
#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/screen_capture/stand_in/backends/wayland/wayland_module.h"
#include "platform/screen_capture/stand_in/shared/picture_ops.h"
#include "platform/screen_capture/stand_in/shared/pixel_layout.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace VANTRELL_SCREEN_CAPTURE {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kReplyDeadline = std::chrono::milliseconds(1000);
// Damage rectangles kept for one frame; more and the whole picture is read.
constexpr std::size_t kMostDamageRects = 256;

std::string ErrorText(int error) { return std::system_category().message(error); }

// One wl_output and what the compositor told about it.
struct Output {
  // The backend's count of changes to its outputs, which done adds to.
  uint64_t* changes = nullptr;
  uint32_t global = 0;
  uint32_t version = 0;
  wl_output* output = nullptr;
  zxdg_output_v1* xdgOutput = nullptr;
  std::string name;
  int32_t x = 0;
  int32_t y = 0;
  bool logicalPosition = false;  // x, y from xdg-output
  int32_t logicalWidth = 0;      // xdg-output's size in the layout; 0 without it
  int32_t logicalHeight = 0;
  int32_t width = 0;  // current mode, pixels, before the transform
  int32_t height = 0;
  int32_t scale = 1;
  PictureTurn turn = PictureTurn::kNormal;  // wl_output's transform

  // The picture as the person sees it, in pixels.
  int32_t UprightWidth() const { return SwapsSides(turn) ? height : width; }
  int32_t UprightHeight() const { return SwapsSides(turn) ? width : height; }
  bool done = false;  // wl_output.done seen since it was bound
};

// A wl_shm buffer the compositor copies into, mapped here.
class ShmBuffer {
 public:
  ShmBuffer() = default;
  ShmBuffer(const ShmBuffer&) = delete;
  ShmBuffer& operator=(const ShmBuffer&) = delete;
  ~ShmBuffer() { Release(); }

  bool Fits(uint32_t format, uint32_t width, uint32_t height, uint32_t stride) const {
    return m_pBuffer != nullptr && format == m_format && width == m_width && height == m_height &&
           stride == m_stride;
  }
  // A buffer of that shape; false with reason when memory cannot be had.
  bool Make(wl_shm* shm, uint32_t format, uint32_t width, uint32_t height, uint32_t stride,
            std::string& reason) {
    Release();
    // The pool is ours, as large as the compositor's answer says it must be.
    const uint64_t size = uint64_t{stride} * height;
    const std::string problem = PixelLayoutProblem(width, height, stride, 0, size);
    if (!problem.empty()) {
      reason = fmt::format("the compositor offered a {}x{} buffer with stride {}: {}", width,
                           height, stride, problem);
      return false;
    }
    const int fd = memfd_create("vt-screen-capture-wayland", MFD_CLOEXEC);
    if (fd < 0) {
      reason = "memfd_create: " + ErrorText(errno);
      return false;
    }
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
      reason = "ftruncate: " + ErrorText(errno);
      close(fd);
      return false;
    }
    void* data =
        mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
      reason = "mmap: " + ErrorText(errno);
      close(fd);
      return false;
    }
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<int32_t>(size));
    m_pBuffer = wl_shm_pool_create_buffer(pool, 0, static_cast<int32_t>(width),
                                          static_cast<int32_t>(height),
                                          static_cast<int32_t>(stride), format);
    wl_shm_pool_destroy(pool);
    close(fd);  // the pool holds its own
    m_pData = static_cast<uint8_t*>(data);
    m_size = static_cast<size_t>(size);
    m_format = format;
    m_width = width;
    m_height = height;
    m_stride = stride;
    return true;
  }
  void Release() {
    if (m_pBuffer != nullptr) wl_buffer_destroy(m_pBuffer);
    if (m_pData != nullptr) munmap(m_pData, m_size);
    m_pBuffer = nullptr;
    m_pData = nullptr;
  }
  wl_buffer* Buffer() const { return m_pBuffer; }
  const uint8_t* Data() const { return m_pData; }
  uint32_t Format() const { return m_format; }
  uint32_t Width() const { return m_width; }
  uint32_t Height() const { return m_height; }
  uint32_t Stride() const { return m_stride; }

 private:
  wl_buffer* m_pBuffer = nullptr;
  uint8_t* m_pData = nullptr;
  size_t m_size = 0;
  uint32_t m_format = 0;
  uint32_t m_width = 0;
  uint32_t m_height = 0;
  uint32_t m_stride = 0;
};

// One capture request and the events it got. The protocol wants a new frame
// object per capture; the record is reset and serves the next one, so a share
// allocates nothing here per frame.
struct Frame {
  zwlr_screencopy_frame_v1* frame = nullptr;  // owned; null between requests
  bool shmOffered = false;
  uint32_t format = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;
  bool buffersDone = false;  // every buffer kind announced: a copy may be sent
  bool copySent = false;
  bool ready = false;
  bool failed = false;
  uint32_t flags = 0;
  PictureTurn turn = PictureTurn::kNormal;  // the output's when asked
  Region damage;                            // keeps its capacity across requests
  bool damageOverflow = false;              // more rectangles came than are kept
  // An eventfd written when the copy is answered (ready or failed), by
  // whichever thread dispatches the answer; -1: none. Not the record's: kept
  // across Reset.
  int answered = -1;

  Frame() = default;
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  ~Frame() { Reset(); }

  // Destroys the frame object, if any: no event of it reaches the record
  // after that.
  void Reset() {
    if (frame != nullptr) zwlr_screencopy_frame_v1_destroy(frame);
    frame = nullptr;
    shmOffered = false;
    format = width = height = stride = 0;
    buffersDone = copySent = ready = failed = false;
    flags = 0;
    turn = PictureTurn::kNormal;
    damage.clear();
    damageOverflow = false;
  }
};

// Wakes a wait for the frame's answer. [whichever thread dispatches, with
// the backend's mutex held]
void NoteAnswered(const Frame& frame) {
  if (frame.answered < 0) return;
  const uint64_t one = 1;
  (void)!write(frame.answered, &one, sizeof one);
}

class WaylandBackend final : public SourceBackend {
 public:
  WaylandBackend(wl_display* display, BackendLog log, MonitorIds& ids)
      : m_pDisplay(display),
        m_log(std::move(log)),
        m_ids(ids),
        m_wakeEvent(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~WaylandBackend() override;

  // Binds the globals and learns the outputs. False with reason when the
  // compositor cannot be captured.
  bool Start(std::string& reason);

  const char* Name() const noexcept override { return "wayland"; }
  std::vector<DesktopInfo> Desktops() override;
  std::vector<SourceWindow> Windows() override { return {}; }
  bool DesktopPixelSize(int desktopId, int& width, int& height) override;
  bool HasWindow(int windowId) override;
  bool Icon(int, Picture&) override { return false; }
  GrabResult Grab(const ShareTarget& target, const GrabRequest& request, Picture& picture,
                  GrabReport& report) override;
  // Sleeps on the connection and the wake eventfd, without the mutex, until
  // the share's copy in flight is answered. [capture thread, between tracked
  // grabs]
  ChangeWait WaitForChange(const ChangeWatch& watch) noexcept override;
  // Writes the wake eventfd only. [any thread]
  void WakeChangeWait() noexcept override;
  std::string Lost() override {
    const int error = wl_display_get_error(m_pDisplay);
    return error == 0 ? std::string()
                      : fmt::format("compositor connection lost ({})", ErrorText(error));
  }

 private:
  // What a share keeps between grabs.
  struct Tracked {
    ShareTarget target;
    bool drawCursor = false;
    ShmBuffer buffer;
    Frame pending;         // the copy_with_damage in flight, into buffer; none before the first
    int pictureWidth = 0;  // the upright size the last frame was read at
    int pictureHeight = 0;
    PictureTurn turn = PictureTurn::kNormal;  // and the turn it was read with
  };
  // The share's output as last looked up, kept until the outputs change so
  // that a share's grab looks nothing up.
  struct ShareOutput {
    ShareTarget target;
    const Output* output = nullptr;  // null when none was found, or once removed
    uint64_t changes = 0;            // m_outputChanges at the lookup
  };

  static const wl_registry_listener s_registryListener;
  static const wl_output_listener s_outputListener;
  static const zxdg_output_v1_listener s_xdgOutputListener;
  static const zwlr_screencopy_frame_v1_listener s_frameListener;

  void OnGlobal(wl_registry* registry, uint32_t global, const char* interface, uint32_t version);
  void OnGlobalRemove(uint32_t global);
  void BindXdgOutputLocked(Output& output);
  void ReleaseOutput(Output& output);

  // Reads and dispatches the compositor's events until done() holds or the
  // deadline passes; false on the deadline or a broken connection.
  bool DispatchUntilLocked(const std::function<bool()>& done, Clock::time_point deadline);
  // What has come already, without waiting.
  void DispatchPendingLocked() {
    DispatchUntilLocked([] { return false; }, Clock::now());
  }
  // Every request sent so far answered, within the deadline.
  bool RoundtripLocked(Clock::time_point deadline);
  // Outputs with a name and a size, in the compositor's order; the rest get a
  // roundtrip first.
  std::vector<const Output*> ListedLocked();
  const Output* OutputOfLocked(int desktopId);
  // The share's output: looked up again only when the outputs changed since
  // the last look.
  const Output* ShareOutputLocked(const ShareTarget& target);

  // Asks for the output's next frame, into frame (reset first).
  void RequestLocked(zwlr_screencopy_manager_v1* manager, const Output& output, bool drawCursor,
                     Frame& frame);
  // Sends the frame's copy into buffer (made to fit first) once the
  // compositor said which buffers it takes. False with reason when it offers
  // no wl_shm format this backend reads.
  bool CopyLocked(Frame& frame, ShmBuffer& buffer, bool withDamage, std::string& reason);
  // The finished frame's pixels into picture; updated as the frame's damage,
  // or the whole picture.
  void ReadLocked(const Frame& frame, const ShmBuffer& buffer, bool wholePicture, Picture& picture,
                  Region& updated);

  // Where the share's copy in flight stands: kChanged once answered (or when
  // the grab that follows must say what went wrong), kTimedOut while it waits
  // in the compositor, kCannotTell when none is in flight. Sends the copy
  // once the compositor said which buffers it takes.
  ChangeWait TrackedStateLocked();

  GrabResult GrabOnceLocked(const Output& output, const GrabRequest& request, Picture& picture,
                            GrabReport& report);
  // A share's grab, of m_shareOutput.output (not null).
  GrabResult GrabTrackedLocked(const ShareTarget& target, const GrabRequest& request,
                               Picture& picture, GrabReport& report);
  void LogOnce(const std::string& key, int level, const std::string& message) {
    if (m_logged.insert(key).second) m_log(level, message);
  }

  wl_display* const m_pDisplay;
  const BackendLog m_log;
  MonitorIds& m_ids;

  std::mutex m_mutex;  // one request sequence at a time: lists, grabs, thumbnails
  wl_registry* m_pRegistry = nullptr;
  wl_shm* m_pShm = nullptr;
  // Shares and one-off grabs ask through managers of their own: the damage a
  // copy_with_damage reports is counted from the last copy of the same
  // manager, which a thumbnail must not reset.
  zwlr_screencopy_manager_v1* m_pScreencopy = nullptr;
  zwlr_screencopy_manager_v1* m_pScreencopyOnce = nullptr;
  uint32_t m_screencopyVersion = 0;
  zxdg_output_manager_v1* m_pXdgOutputs = nullptr;
  std::vector<std::unique_ptr<Output>> m_outputs;
  uint64_t m_outputChanges = 0;  // outputs added, removed, or done
  ShareOutput m_shareOutput;
  std::unique_ptr<Tracked> m_pTracked;
  ShmBuffer m_thumbnailBuffer;
  std::set<std::string> m_logged;

  // Written by the frame listener when the share's copy is answered and by
  // WakeChangeWait; read by WaitForChange alone. -1: no waiting, the share
  // is sampled. Owned; closed by the destructor.
  const int m_wakeEvent;
  std::atomic<bool> m_wakeAsked{false};  // WakeChangeWait wrote m_wakeEvent
};

const wl_registry_listener WaylandBackend::s_registryListener = {
    [](void* data, wl_registry* registry, uint32_t global, const char* interface,
       uint32_t version) {
      static_cast<WaylandBackend*>(data)->OnGlobal(registry, global, interface, version);
    },
    [](void* data, wl_registry*, uint32_t global) {
      static_cast<WaylandBackend*>(data)->OnGlobalRemove(global);
    },
};

const wl_output_listener WaylandBackend::s_outputListener = {
    // geometry: the position in the compositor's space, unless xdg-output
    // gives it; the transform
    [](void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char*,
       const char*, int32_t transform) {
      auto* output = static_cast<Output*>(data);
      if (!output->logicalPosition) {
        output->x = x;
        output->y = y;
      }
      // Eight values; one the protocol does not have is taken as none.
      output->turn =
          transform >= WL_OUTPUT_TRANSFORM_NORMAL && transform <= WL_OUTPUT_TRANSFORM_FLIPPED_270
              ? static_cast<PictureTurn>(transform)
              : PictureTurn::kNormal;
    },
    [](void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
      if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
      auto* output = static_cast<Output*>(data);
      output->width = width;
      output->height = height;
    },
    [](void* data, wl_output*) {
      auto* output = static_cast<Output*>(data);
      output->done = true;
      ++*output->changes;
    },
    [](void* data, wl_output*, int32_t factor) { static_cast<Output*>(data)->scale = factor; },
    // name (version 4): xdg-output's, where offered, is the same
    [](void* data, wl_output*, const char* name) {
      auto* output = static_cast<Output*>(data);
      if (output->xdgOutput == nullptr) output->name = name;
    },
    [](void*, wl_output*, const char*) {},
};

const zxdg_output_v1_listener WaylandBackend::s_xdgOutputListener = {
    [](void* data, zxdg_output_v1*, int32_t x, int32_t y) {
      auto* output = static_cast<Output*>(data);
      output->x = x;
      output->y = y;
      output->logicalPosition = true;
    },
    [](void* data, zxdg_output_v1*, int32_t width, int32_t height) {
      auto* output = static_cast<Output*>(data);
      output->logicalWidth = width;
      output->logicalHeight = height;
    },
    [](void*, zxdg_output_v1*) {},
    [](void* data, zxdg_output_v1*, const char* name) { static_cast<Output*>(data)->name = name; },
    [](void*, zxdg_output_v1*, const char*) {},
};

const zwlr_screencopy_frame_v1_listener WaylandBackend::s_frameListener = {
    [](void* data, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t width, uint32_t height,
       uint32_t stride) {
      auto* frame = static_cast<Frame*>(data);
      frame->shmOffered = true;
      frame->format = format;
      frame->width = width;
      frame->height = height;
      frame->stride = stride;
    },
    [](void* data, zwlr_screencopy_frame_v1*, uint32_t flags) {
      static_cast<Frame*>(data)->flags = flags;
    },
    [](void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {
      auto* frame = static_cast<Frame*>(data);
      frame->ready = true;
      NoteAnswered(*frame);
    },
    [](void* data, zwlr_screencopy_frame_v1*) {
      auto* frame = static_cast<Frame*>(data);
      frame->failed = true;
      NoteAnswered(*frame);
    },
    [](void* data, zwlr_screencopy_frame_v1*, uint32_t x, uint32_t y, uint32_t width,
       uint32_t height) {
      const auto clamp = [](uint32_t v) {
        return static_cast<int>(std::min<uint32_t>(v, 1u << 30));
      };
      Frame* frame = static_cast<Frame*>(data);
      // A compositor may send any number before ready; past a screenful of
      // small changes the whole picture is read instead.
      if (frame->damage.size() >= kMostDamageRects) {
        frame->damageOverflow = true;
        return;
      }
      frame->damage.push_back({clamp(x), clamp(y), clamp(width), clamp(height)});
    },
    [](void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {},
    [](void* data, zwlr_screencopy_frame_v1*) { static_cast<Frame*>(data)->buffersDone = true; },
};

WaylandBackend::~WaylandBackend() {
  m_pTracked.reset();
  m_thumbnailBuffer.Release();
  for (auto& output : m_outputs) ReleaseOutput(*output);
  if (m_pXdgOutputs != nullptr) zxdg_output_manager_v1_destroy(m_pXdgOutputs);
  if (m_pScreencopy != nullptr) zwlr_screencopy_manager_v1_destroy(m_pScreencopy);
  if (m_pScreencopyOnce != nullptr) zwlr_screencopy_manager_v1_destroy(m_pScreencopyOnce);
  if (m_pShm != nullptr) wl_shm_destroy(m_pShm);
  if (m_pRegistry != nullptr) wl_registry_destroy(m_pRegistry);
  wl_display_disconnect(m_pDisplay);
  if (m_wakeEvent >= 0) close(m_wakeEvent);
}

void WaylandBackend::OnGlobal(wl_registry* registry, uint32_t global, const char* interface,
                              uint32_t version) {
  const std::string name = interface;
  if (name == wl_shm_interface.name && m_pShm == nullptr) {
    m_pShm = static_cast<wl_shm*>(wl_registry_bind(registry, global, &wl_shm_interface, 1));
  } else if (name == zwlr_screencopy_manager_v1_interface.name && m_pScreencopy == nullptr) {
    m_screencopyVersion = std::min<uint32_t>(version, 3);
    m_pScreencopy = static_cast<zwlr_screencopy_manager_v1*>(wl_registry_bind(
        registry, global, &zwlr_screencopy_manager_v1_interface, m_screencopyVersion));
    m_pScreencopyOnce = static_cast<zwlr_screencopy_manager_v1*>(wl_registry_bind(
        registry, global, &zwlr_screencopy_manager_v1_interface, m_screencopyVersion));
  } else if (name == zxdg_output_manager_v1_interface.name && m_pXdgOutputs == nullptr) {
    m_pXdgOutputs = static_cast<zxdg_output_manager_v1*>(wl_registry_bind(
        registry, global, &zxdg_output_manager_v1_interface, std::min<uint32_t>(version, 3)));
    for (auto& output : m_outputs) BindXdgOutputLocked(*output);
  } else if (name == wl_output_interface.name) {
    auto output = std::make_unique<Output>();
    output->changes = &m_outputChanges;
    output->global = global;
    output->version = std::min<uint32_t>(version, 4);
    output->output = static_cast<wl_output*>(
        wl_registry_bind(registry, global, &wl_output_interface, output->version));
    wl_output_add_listener(output->output, &s_outputListener, output.get());
    BindXdgOutputLocked(*output);
    m_outputs.push_back(std::move(output));
    ++m_outputChanges;
  }
}

void WaylandBackend::BindXdgOutputLocked(Output& output) {
  if (m_pXdgOutputs == nullptr || output.xdgOutput != nullptr) return;
  output.xdgOutput = zxdg_output_manager_v1_get_xdg_output(m_pXdgOutputs, output.output);
  zxdg_output_v1_add_listener(output.xdgOutput, &s_xdgOutputListener, &output);
}

void WaylandBackend::OnGlobalRemove(uint32_t global) {
  const auto found = std::find_if(m_outputs.begin(), m_outputs.end(),
                                  [&](const auto& output) { return output->global == global; });
  if (found == m_outputs.end()) return;
  if (m_shareOutput.output == found->get()) m_shareOutput.output = nullptr;
  ReleaseOutput(**found);
  m_outputs.erase(found);
  ++m_outputChanges;
}

void WaylandBackend::ReleaseOutput(Output& output) {
  if (output.xdgOutput != nullptr) zxdg_output_v1_destroy(output.xdgOutput);
  if (output.version >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
    wl_output_release(output.output);
  } else {
    wl_output_destroy(output.output);
  }
  output.xdgOutput = nullptr;
  output.output = nullptr;
}

bool WaylandBackend::DispatchUntilLocked(const std::function<bool()>& done,
                                         Clock::time_point deadline) {
  for (;;) {
    if (wl_display_get_error(m_pDisplay) != 0) return false;
    while (wl_display_prepare_read(m_pDisplay) != 0) {
      if (wl_display_dispatch_pending(m_pDisplay) < 0) return false;
    }
    if (done()) {
      wl_display_cancel_read(m_pDisplay);
      return true;
    }
    if (wl_display_flush(m_pDisplay) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(m_pDisplay);
      return false;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd fd = {wl_display_get_fd(m_pDisplay), POLLIN, 0};
    const int ready = poll(&fd, 1, static_cast<int>(std::max<int64_t>(left, 0)));
    if (ready > 0) {
      if (wl_display_read_events(m_pDisplay) < 0) return false;
    } else {
      wl_display_cancel_read(m_pDisplay);
      if (ready < 0 && errno != EINTR) return false;
    }
    if (wl_display_dispatch_pending(m_pDisplay) < 0) return false;
    if (done()) return true;
    if (ready == 0 && Clock::now() >= deadline) return false;
  }
}

bool WaylandBackend::RoundtripLocked(Clock::time_point deadline) {
  bool answered = false;
  static const wl_callback_listener listener = {
      [](void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }};
  wl_callback* callback = wl_display_sync(m_pDisplay);
  wl_callback_add_listener(callback, &listener, &answered);
  const bool ok = DispatchUntilLocked([&] { return answered; }, deadline);
  wl_callback_destroy(callback);
  return ok;
}

bool WaylandBackend::Start(std::string& reason) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pRegistry = wl_display_get_registry(m_pDisplay);
  wl_registry_add_listener(m_pRegistry, &s_registryListener, this);
  const auto deadline = Clock::now() + kReplyDeadline;
  // The globals, then what each bound output says about itself.
  if (!RoundtripLocked(deadline) || !RoundtripLocked(deadline)) {
    reason = Lost().empty() ? "the compositor did not answer within a second" : Lost();
    return false;
  }
  if (m_pScreencopy == nullptr) {
    reason =
        "the compositor offers no wlr-screencopy (zwlr_screencopy_manager_v1); desktops without "
        "it are shared through the ScreenCast portal";
    return false;
  }
  if (m_pShm == nullptr) {
    reason = "the compositor offers no wl_shm";
    return false;
  }
  if (m_pXdgOutputs == nullptr) {
    m_log(3, "wayland: the compositor offers no xdg-output: positions from wl_output");
  }
  return true;
}

std::vector<const Output*> WaylandBackend::ListedLocked() {
  DispatchPendingLocked();
  const auto complete = [&] {
    return std::all_of(m_outputs.begin(), m_outputs.end(),
                       [](const auto& output) { return output->done && !output->name.empty(); });
  };
  // An output that came since the last look has not told its mode and name yet.
  if (!complete()) {
    RoundtripLocked(Clock::now() + kReplyDeadline);
    // Neither xdg-output nor wl_output 4 names it: the global's number does,
    // for as long as the compositor keeps the output.
    for (auto& output : m_outputs) {
      if (output->done && output->name.empty() && output->xdgOutput == nullptr &&
          output->version < 4) {
        output->name = fmt::format("wl_output {}", output->global);
      }
    }
  }
  std::vector<const Output*> listed;
  for (const auto& output : m_outputs) {
    if (output->done && !output->name.empty() && output->width > 0 && output->height > 0) {
      listed.push_back(output.get());
    }
  }
  return listed;
}

std::vector<DesktopInfo> WaylandBackend::Desktops() {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<DesktopInfo> desktops;
  for (const Output* output : ListedLocked()) {
    // In layout units, so that outputs side by side on screen do not overlap
    // in the list whatever their transform and scale.
    const int32_t scale = std::max<int32_t>(output->scale, 1);
    const bool logical = output->logicalWidth > 0 && output->logicalHeight > 0;
    desktops.push_back({m_ids.IdOf(output->name), output->x, output->y,
                        logical ? output->logicalWidth : output->UprightWidth() / scale,
                        logical ? output->logicalHeight : output->UprightHeight() / scale,
                        desktops.empty() ? 1 : 0, scale * 100});
  }
  return desktops;
}

bool WaylandBackend::DesktopPixelSize(int desktopId, int& width, int& height) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const Output* output = OutputOfLocked(desktopId);
  if (output == nullptr) return false;
  width = output->UprightWidth();
  height = output->UprightHeight();
  return true;
}

bool WaylandBackend::HasWindow(int windowId) {
  m_log(5, fmt::format("wayland: window {} cannot be shared: wlr-screencopy captures whole "
                       "outputs only; the ScreenCast portal can share windows",
                       windowId));
  return false;
}

const Output* WaylandBackend::OutputOfLocked(int desktopId) {
  const std::string name = m_ids.NameOf(desktopId);
  if (name.empty()) return nullptr;
  for (const Output* output : ListedLocked()) {
    if (output->name == name) return output;
  }
  return nullptr;
}

const Output* WaylandBackend::ShareOutputLocked(const ShareTarget& target) {
  DispatchPendingLocked();  // an output removed, added or changed since the last grab
  if (!(m_shareOutput.target == target) || m_shareOutput.changes != m_outputChanges) {
    m_shareOutput.output = OutputOfLocked(target.id);
    m_shareOutput.target = target;
    m_shareOutput.changes = m_outputChanges;
  }
  return m_shareOutput.output;
}

void WaylandBackend::RequestLocked(zwlr_screencopy_manager_v1* manager, const Output& output,
                                   bool drawCursor, Frame& frame) {
  frame.Reset();
  frame.frame =
      zwlr_screencopy_manager_v1_capture_output(manager, drawCursor ? 1 : 0, output.output);
  zwlr_screencopy_frame_v1_add_listener(frame.frame, &s_frameListener, &frame);
  frame.turn = output.turn;
  // Before version 3 the wl_shm buffer event is all there is.
  if (m_screencopyVersion < 3) frame.buffersDone = true;
}

bool WaylandBackend::CopyLocked(Frame& frame, ShmBuffer& buffer, bool withDamage,
                                std::string& reason) {
  if (!frame.shmOffered) {
    reason = "the compositor offers no wl_shm buffer for this output";
    return false;
  }
  switch (frame.format) {
    case WL_SHM_FORMAT_XRGB8888:
    case WL_SHM_FORMAT_ARGB8888:
    case WL_SHM_FORMAT_XBGR8888:
    case WL_SHM_FORMAT_ABGR8888:
      break;
    default:
      reason = fmt::format("the compositor offers wl_shm format 0x{:08x}, which is not read",
                           frame.format);
      return false;
  }
  if (!buffer.Fits(frame.format, frame.width, frame.height, frame.stride) &&
      !buffer.Make(m_pShm, frame.format, frame.width, frame.height, frame.stride, reason)) {
    return false;
  }
  if (withDamage && m_screencopyVersion >= 2) {
    zwlr_screencopy_frame_v1_copy_with_damage(frame.frame, buffer.Buffer());
  } else {
    zwlr_screencopy_frame_v1_copy(frame.frame, buffer.Buffer());
  }
  frame.copySent = true;
  wl_display_flush(m_pDisplay);
  return true;
}

void WaylandBackend::ReadLocked(const Frame& frame, const ShmBuffer& buffer, bool wholePicture,
                                Picture& picture, Region& updated) {
  const int width = static_cast<int>(buffer.Width());
  const int height = static_cast<int>(buffer.Height());
  const int oldWidth = picture.width;
  const int oldHeight = picture.height;
  // The rows as the output scans them out, then turned upright in the copy.
  const bool flipped = (frame.flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
  const int stride = static_cast<int>(buffer.Stride());
  const uint8_t* first = buffer.Data() + (flipped ? static_cast<size_t>(stride) * (height - 1) : 0);
  CopyUpright(first, flipped ? -stride : stride, width, height, frame.turn, picture);
  if (buffer.Format() == WL_SHM_FORMAT_XBGR8888 || buffer.Format() == WL_SHM_FORMAT_ABGR8888) {
    for (uint32_t& p : picture.pixels) {
      p = 0xFF000000u | (p & 0xFF00u) | ((p & 0xFFu) << 16) | ((p >> 16) & 0xFFu);
    }
  }
  const bool resized = picture.width != oldWidth || picture.height != oldHeight;
  updated.clear();
  if (wholePicture || resized || frame.damage.empty() || frame.damageOverflow) {
    updated.push_back({0, 0, picture.width, picture.height});
    return;
  }
  for (const PixelRect& rect : frame.damage) {
    const PixelRect inside = ClipRect(rect, width, height);
    if (inside.width < 1 || inside.height < 1) continue;
    const PixelRect read = {inside.left, flipped ? height - inside.top - inside.height : inside.top,
                            inside.width, inside.height};
    updated.push_back(UprightRect(read, width, height, frame.turn));
  }
}

GrabResult WaylandBackend::GrabOnceLocked(const Output& output, const GrabRequest& request,
                                          Picture& picture, GrabReport& report) {
  const auto deadline = Clock::now() + kReplyDeadline;
  Frame f;
  RequestLocked(m_pScreencopyOnce, output, request.drawCursor, f);
  if (!DispatchUntilLocked([&] { return f.buffersDone || f.failed; }, deadline) || f.failed) {
    return GrabResult::kNoFrame;
  }
  std::string why;
  if (!CopyLocked(f, m_thumbnailBuffer, false, why)) {
    LogOnce("copy:" + why, 5, "wayland: " + why);
    return GrabResult::kNoFrame;
  }
  if (!DispatchUntilLocked([&] { return f.ready || f.failed; }, deadline) || f.failed) {
    return GrabResult::kNoFrame;
  }
  ReadLocked(f, m_thumbnailBuffer, true, picture, report.updated);
  return GrabResult::kFrame;
}

GrabResult WaylandBackend::GrabTrackedLocked(const ShareTarget& target, const GrabRequest& request,
                                             Picture& picture, GrabReport& report) {
  const auto keptElsewhere = [&](const Tracked& t) {
    // Not the picture the last frame went into: another share's, or a new one.
    return t.buffer.Buffer() != nullptr &&
           (picture.width != t.pictureWidth || picture.height != t.pictureHeight);
  };
  if (m_pTracked == nullptr || !(m_pTracked->target == target) ||
      m_pTracked->drawCursor != request.drawCursor || keptElsewhere(*m_pTracked)) {
    // A new share (or the pointer switched): one whole frame now, then
    // frames on change.
    m_pTracked = std::make_unique<Tracked>();
    m_pTracked->target = target;
    m_pTracked->drawCursor = request.drawCursor;
    // Room for a usual frame's damage from the start; it grows if needed.
    m_pTracked->pending.damage.reserve(16);
    m_pTracked->pending.answered = m_wakeEvent;
  }
  Tracked& tracked = *m_pTracked;
  Frame& frame = tracked.pending;
  const bool first = frame.frame == nullptr;
  if (first) RequestLocked(m_pScreencopy, *m_shareOutput.output, request.drawCursor, frame);
  // The first frame is waited for; later ones are taken when they are there.
  const auto deadline = first ? Clock::now() + kReplyDeadline : Clock::now();
  DispatchUntilLocked([&] { return frame.buffersDone || frame.failed; }, deadline);
  if (frame.buffersDone && !frame.copySent && !frame.failed) {
    std::string why;
    if (!CopyLocked(frame, tracked.buffer, !first, why)) {
      LogOnce("copy:" + why, 5, "wayland: " + why);
      frame.Reset();
      return GrabResult::kNoFrame;
    }
  }
  if (frame.copySent) DispatchUntilLocked([&] { return frame.ready || frame.failed; }, deadline);
  if (frame.failed) {
    // The output changed mode, or is going away: the next grab asks again.
    m_pTracked.reset();
    return GrabResult::kNoFrame;
  }
  if (!frame.ready) return first ? GrabResult::kNoFrame : GrabResult::kUnchanged;
  // A new transform of the same size (90 to 270) moves every pixel.
  ReadLocked(frame, tracked.buffer, first || frame.turn != tracked.turn, picture, report.updated);
  tracked.pictureWidth = picture.width;
  tracked.pictureHeight = picture.height;
  tracked.turn = frame.turn;
  // The next copy waits in the compositor until something changes. The
  // events above may have removed the output: then the next grab says so.
  frame.Reset();
  if (m_shareOutput.output == nullptr) return GrabResult::kFrame;
  RequestLocked(m_pScreencopy, *m_shareOutput.output, request.drawCursor, frame);
  DispatchUntilLocked([&] { return frame.buffersDone || frame.failed; }, Clock::now());
  if (frame.buffersDone && !frame.failed) {
    std::string why;
    if (!CopyLocked(frame, tracked.buffer, true, why)) frame.Reset();
  }
  return GrabResult::kFrame;
}

ChangeWait WaylandBackend::TrackedStateLocked() {
  if (!Lost().empty()) return ChangeWait::kChanged;  // the grab that follows says so
  if (m_pTracked == nullptr) return ChangeWait::kCannotTell;
  if (m_shareOutput.output == nullptr) return ChangeWait::kChanged;
  if (m_pTracked->pending.frame == nullptr) return ChangeWait::kCannotTell;
  Frame& frame = m_pTracked->pending;
  if (frame.ready || frame.failed) return ChangeWait::kChanged;
  if (frame.buffersDone && !frame.copySent) {
    std::string why;
    if (!CopyLocked(frame, m_pTracked->buffer, true, why)) {
      frame.Reset();
      return ChangeWait::kCannotTell;
    }
  }
  return ChangeWait::kTimedOut;
}

ChangeWait WaylandBackend::WaitForChange(const ChangeWatch& watch) noexcept {
  if (m_wakeEvent < 0) return ChangeWait::kCannotTell;
  try {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      DispatchPendingLocked();
      const ChangeWait now = TrackedStateLocked();
      if (now != ChangeWait::kTimedOut) return now;
    }
    // The pointer needs no look of its own: the compositor draws it into the
    // frame and counts its moves as damage.
    const int descriptor = wl_display_get_fd(m_pDisplay);
    for (;;) {
      const Clock::time_point now = Clock::now();
      if (now >= watch.deadline) return ChangeWait::kTimedOut;
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(watch.deadline - now);
      // Another thread's list or thumbnail may read the answer off the
      // socket: its dispatch writes m_wakeEvent, so nothing is missed.
      pollfd watched[2] = {{m_wakeEvent, POLLIN, 0}, {descriptor, POLLIN, 0}};
      const int ready = poll(watched, 2, static_cast<int>(std::max<int64_t>(0, wait.count())));
      if (ready < 0 && errno != EINTR) return ChangeWait::kCannotTell;
      if (ready > 0 && (watched[0].revents & POLLIN) != 0) {
        uint64_t count = 0;
        (void)!read(m_wakeEvent, &count, sizeof count);
        if (m_wakeAsked.exchange(false)) return ChangeWait::kWoken;
      }
      std::lock_guard<std::mutex> lock(m_mutex);
      DispatchPendingLocked();
      const ChangeWait state = TrackedStateLocked();
      if (state != ChangeWait::kTimedOut) return state;
    }
  } catch (...) {
    // A dispatch that could not allocate: sample at the rate this time.
    return ChangeWait::kCannotTell;
  }
}

void WaylandBackend::WakeChangeWait() noexcept {
  if (m_wakeEvent < 0) return;
  m_wakeAsked = true;
  const uint64_t one = 1;
  (void)!write(m_wakeEvent, &one, sizeof one);
}

GrabResult WaylandBackend::Grab(const ShareTarget& target, const GrabRequest& request,
                                Picture& picture, GrabReport& report) {
  std::lock_guard<std::mutex> lock(m_mutex);
  GrabResult result = GrabResult::kSourceGone;
  if (Lost().empty() && target.kind == SourceKind::kDesktop) {
    if (request.tracked) {
      if (ShareOutputLocked(target) != nullptr) {
        result = GrabTrackedLocked(target, request, picture, report);
      }
    } else if (const Output* output = OutputOfLocked(target.id)) {
      result = GrabOnceLocked(*output, request, picture, report);
    }
  }
  if (!Lost().empty()) result = GrabResult::kSourceGone;
  if (result == GrabResult::kSourceGone) {
    if (request.tracked) {
      m_pTracked.reset();
      m_shareOutput = ShareOutput();
    }
    report.why = Lost();
    if (report.why.empty()) {
      report.why = target.kind == SourceKind::kDesktop
                       ? fmt::format("output {} was removed", m_ids.NameOf(target.id))
                       : "wlr-screencopy captures whole outputs only";
    }
  }
  return result;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) SourceBackend* VtCaptureWaylandOpen(
    const WaylandModuleContext* context, std::string* reason) noexcept {
  try {
    if (context == nullptr || context->version != kWaylandModuleVersion) {
      *reason = "the wayland module was built for another capture library";
      return nullptr;
    }
    const char* name = std::getenv("WAYLAND_DISPLAY");
    const std::string shown = name != nullptr && name[0] != '\0' ? name : "wayland-0";
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
      *reason = fmt::format("no Wayland compositor at \"{}\" ({})", shown, ErrorText(errno));
      return nullptr;
    }
    auto backend = std::make_unique<WaylandBackend>(display, *context->log, *context->ids);
    if (!backend->Start(*reason)) return nullptr;
    return backend.release();
  } catch (const std::exception& error) {
    *reason = fmt::format("the wayland backend failed to start: {}", error.what());
  } catch (...) {
    *reason = "the wayland backend failed to start";
  }
  return nullptr;
}

}  // namespace VANTRELL_SCREEN_CAPTURE
