#include "platform/screen_capture/stand_in/backends/portal/pipewire_stream.h"

#include <errno.h>
#include <fmt/format.h>
#include <pipewire/pipewire.h>
#include <poll.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <system_error>

#include "platform/screen_capture/stand_in/backends/portal/stream_params.h"
#include "platform/screen_capture/stand_in/shared/picture_ops.h"
#include "platform/screen_capture/stand_in/shared/pixel_layout.h"

namespace VANTRELL_SCREEN_CAPTURE {

struct PipeWireStream::State {
  pw_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  pw_registry* registry = nullptr;
  uint32_t node = 0;
  spa_hook coreListener{};
  spa_hook registryListener{};
  pw_registry_events registryEvents{};
  spa_hook streamListener{};
  pw_core_events coreEvents{};
  pw_stream_events streamEvents{};

  // Owned by the capture thread, which alone iterates loop: the stream's
  // state, param, buffer and registry events arrive there.
  uint32_t format = SPA_VIDEO_FORMAT_UNKNOWN;  // the negotiated format
  int width = 0;
  int height = 0;
  std::string failed;  // why the stream ended; "" while it runs
  PixelRect lastCrop;
  PictureTurn lastTurn = PictureTurn::kNormal;

  // process runs on PipeWire's data thread, or on the capture thread while
  // it iterates loop (PipeWire runs an invoke in place on a loop nobody has
  // entered): it leaves the newest buffer dequeued here and gives the older
  // ones back. A renegotiation frees every buffer, always inside the capture
  // thread's pw_loop_iterate: param_changed gives the held one back first,
  // remove_buffer forgets it. TakeFrame copies it outside pw_loop_iterate.
  std::mutex mutex;
  pw_buffer* held = nullptr;  // guarded by mutex
  // Damage of frames not shown yet, in stream pixels; guarded by mutex. A
  // share that takes no frames for a while (paused) must not make it grow:
  // past kMaxPendingDamage rectangles the whole picture counts as changed.
  static constexpr size_t kMaxPendingDamage = 64;
  Region pendingDamage;
  bool pendingWhole = true;
  // An eventfd process writes when it holds a new buffer, for WaitForFrame
  // when process runs on PipeWire's data thread; -1: none (the loop is
  // iterated in short slices instead). Owned; closed by the destructor.
  int heldNotice = -1;

  void OnStateChanged(pw_stream_state state, const char* error);
  void OnParamChanged(uint32_t id, const spa_pod* param);
  void OnProcess();
  void OnRemoveBuffer(pw_buffer* buffer);
  // Gives the held buffer back to the stream. [with mutex held]
  void Release();
  void CollectDamage(const spa_buffer& buffer);
  // The held buffer into picture; what changed into updated. False with
  // refused saying why when the buffer does not hold what it says. [capture
  // thread, outside pw_loop_iterate, with mutex held]
  bool Copy(const spa_buffer& buffer, Picture& picture, Region& updated, std::string& refused);
  // Copy's path for a turned picture: the crop's rows from first, stride
  // bytes apart, turned upright into picture. [as Copy]
  bool CopyTurned(const uint8_t* first, int stride, const PixelRect& crop, PictureTurn turn,
                  Picture& picture, Region& updated);
};

namespace {

std::string ErrorText(int error) { return std::system_category().message(error); }

// Pixels from a row of the stream's format into 0xFFRRGGBB.
void CopyPixels(const uint8_t* source, uint32_t format, int count, uint32_t* target) {
  const auto* in = reinterpret_cast<const uint32_t*>(source);
  if (format == SPA_VIDEO_FORMAT_RGBx || format == SPA_VIDEO_FORMAT_RGBA) {
    for (int x = 0; x < count; ++x) {
      const uint32_t p = in[x];
      target[x] = 0xFF000000u | (p & 0xFF00u) | ((p & 0xFFu) << 16) | ((p >> 16) & 0xFFu);
    }
  } else {
    for (int x = 0; x < count; ++x) target[x] = in[x] | 0xFF000000u;
  }
}

// rect moved by (-dx, -dy) and clipped to width × height; false when nothing is left.
bool ClipRect(PixelRect rect, int dx, int dy, int width, int height, PixelRect& clipped) {
  const int64_t left = std::max<int64_t>(int64_t{rect.left} - dx, 0);
  const int64_t top = std::max<int64_t>(int64_t{rect.top} - dy, 0);
  const int64_t right = std::min<int64_t>(int64_t{rect.left} - dx + rect.width, width);
  const int64_t bottom = std::min<int64_t>(int64_t{rect.top} - dy + rect.height, height);
  if (right <= left || bottom <= top) return false;
  clipped = {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
             static_cast<int>(bottom - top)};
  return true;
}

}  // namespace

void PipeWireStream::State::OnStateChanged(pw_stream_state state, const char* error) {
  if (!failed.empty()) return;
  if (state == PW_STREAM_STATE_ERROR) {
    failed = fmt::format("the PipeWire stream failed: {}", error != nullptr ? error : "unknown");
  } else if (state == PW_STREAM_STATE_UNCONNECTED) {
    failed = "the PipeWire stream was disconnected";
  }
}

void PipeWireStream::State::OnParamChanged(uint32_t id, const spa_pod* param) {
  if (id != SPA_PARAM_Format || param == nullptr) return;
  uint32_t negotiated = 0;
  uint32_t w = 0;
  uint32_t h = 0;
  if (VtStreamParseFormat(param, &negotiated, &w, &h) != 0 || w == 0 || h == 0 ||
      w > kMaxPictureSide || h > kMaxPictureSide) {
    failed = "the PipeWire stream offered a format that is not raw video";
    return;
  }
  format = negotiated;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  {
    std::lock_guard<std::mutex> lock(mutex);
    // A buffer of the old format goes back now: the new buffers replace it.
    Release();
    pendingDamage.clear();
    pendingWhole = true;
  }
  uint8_t buffer[1024];
  const spa_pod* params[4] = {};
  const uint32_t count = VtStreamBufferParams(buffer, sizeof(buffer), params);
  pw_stream_update_params(stream, params, count);
}

void PipeWireStream::State::CollectDamage(const spa_buffer& buffer) {
  if (pendingWhole) return;
  const spa_meta* meta = spa_buffer_find_meta(&buffer, SPA_META_VideoDamage);
  if (meta == nullptr || meta->data == nullptr) {
    pendingWhole = true;
    return;
  }
  const auto* regions = static_cast<const spa_meta_region*>(meta->data);
  const size_t count = meta->size / sizeof(spa_meta_region);
  size_t taken = 0;
  for (size_t i = 0; i < count; ++i) {
    const spa_region& r = regions[i].region;
    if (r.size.width == 0 || r.size.height == 0) break;  // the list's end
    if (pendingDamage.size() == kMaxPendingDamage) {
      pendingWhole = true;
      pendingDamage.clear();
      return;
    }
    pendingDamage.push_back({r.position.x, r.position.y,
                             static_cast<int>(std::min<uint32_t>(r.size.width, 1u << 30)),
                             static_cast<int>(std::min<uint32_t>(r.size.height, 1u << 30))});
    ++taken;
  }
  // A frame that names no change still came for a reason.
  if (taken == 0) pendingWhole = true;
}

bool PipeWireStream::State::Copy(const spa_buffer& buffer, Picture& target, Region& updated,
                                 std::string& refused) {
  if (buffer.n_datas < 1 || buffer.datas == nullptr || format == SPA_VIDEO_FORMAT_UNKNOWN) {
    return false;
  }
  const spa_data& data = buffer.datas[0];
  if (data.data == nullptr || data.chunk == nullptr) return false;
  // The producer can write the chunk while it is read: each value once.
  spa_chunk chunk;
  std::memcpy(&chunk, data.chunk, sizeof(chunk));
  if (chunk.size == 0 || (chunk.flags & SPA_CHUNK_FLAG_CORRUPTED) != 0) return false;
  // Every row of the negotiated size inside the bytes the chunk says it
  // filled, and those inside the mapped buffer; in 64 bits, under the caps.
  const uint64_t filled = uint64_t{chunk.offset} + chunk.size;
  if (chunk.stride < 0 || filled > data.maxsize) {
    refused = fmt::format("chunk offset {}, size {}, stride {} in a buffer of {} bytes",
                          chunk.offset, chunk.size, chunk.stride, data.maxsize);
    return false;
  }
  const int64_t stride = chunk.stride > 0 ? chunk.stride : int64_t{width} * 4;
  refused = PixelLayoutProblem(static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                               static_cast<uint64_t>(stride), chunk.offset, filled);
  if (!refused.empty()) return false;
  // The producer's crop, where it sends one inside the frame.
  PixelRect crop{0, 0, width, height};
  const auto* cropMeta = static_cast<const spa_meta_region*>(
      spa_buffer_find_meta_data(&buffer, SPA_META_VideoCrop, sizeof(spa_meta_region)));
  spa_region r{};
  // Producer memory as the chunk is: read once.
  if (cropMeta != nullptr) std::memcpy(&r, &cropMeta->region, sizeof(r));
  if (r.size.width > 0 && r.size.height > 0) {
    PixelRect inside;
    if (ClipRect({r.position.x, r.position.y,
                  static_cast<int>(std::min<uint32_t>(r.size.width, 1u << 30)),
                  static_cast<int>(std::min<uint32_t>(r.size.height, 1u << 30))},
                 0, 0, width, height, inside)) {
      crop = inside;
    }
  }
  // The crop lies inside width x height, whose rows were checked above.
  const uint8_t* base = static_cast<const uint8_t*>(data.data) + chunk.offset;
  // How the producer turned the picture (the output's transform), read once
  // like the crop; a value outside the eight is taken as none.
  uint32_t transform = SPA_META_TRANSFORMATION_None;
  const auto* transformMeta = static_cast<const spa_meta_videotransform*>(
      spa_buffer_find_meta_data(&buffer, SPA_META_VideoTransform, sizeof(spa_meta_videotransform)));
  if (transformMeta != nullptr)
    std::memcpy(&transform, &transformMeta->transform, sizeof(transform));
  const PictureTurn turn = transform <= SPA_META_TRANSFORMATION_Flipped270
                               ? static_cast<PictureTurn>(transform)
                               : PictureTurn::kNormal;
  if (turn != PictureTurn::kNormal) {
    return CopyTurned(
        base + static_cast<size_t>(stride) * crop.top + static_cast<size_t>(crop.left) * 4,
        static_cast<int>(stride), crop, turn, target, updated);
  }

  const bool resized = target.width != crop.width || target.height != crop.height ||
                       crop.left != lastCrop.left || crop.top != lastCrop.top || lastTurn != turn;
  lastCrop = crop;
  lastTurn = turn;
  // Into the caller's region, whose capacity a running share keeps.
  updated.clear();
  if (resized || pendingWhole) {
    target.Resize(crop.width, crop.height);
    updated.push_back({0, 0, crop.width, crop.height});
  } else {
    for (const PixelRect& rect : pendingDamage) {
      PixelRect clipped;
      if (ClipRect(rect, crop.left, crop.top, crop.width, crop.height, clipped)) {
        updated.push_back(clipped);
      }
    }
  }
  for (const PixelRect& rect : updated) {
    for (int y = rect.top; y < rect.top + rect.height; ++y) {
      const uint8_t* row = base + static_cast<size_t>(stride) * static_cast<size_t>(crop.top + y) +
                           static_cast<size_t>(crop.left + rect.left) * 4;
      CopyPixels(row, format, rect.width,
                 target.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(crop.width) +
                     rect.left);
    }
  }
  pendingDamage.clear();
  pendingWhole = false;
  return true;
}

bool PipeWireStream::State::CopyTurned(const uint8_t* first, int stride, const PixelRect& crop,
                                       PictureTurn turn, Picture& target, Region& updated) {
  const bool swap = SwapsSides(turn);
  const int uprightWidth = swap ? crop.height : crop.width;
  const int uprightHeight = swap ? crop.width : crop.height;
  const bool whole = target.width != uprightWidth || target.height != uprightHeight ||
                     crop.left != lastCrop.left || crop.top != lastCrop.top || lastTurn != turn ||
                     pendingWhole;
  lastCrop = crop;
  lastTurn = turn;
  // The whole crop, turned as it is copied; what changed, turned along.
  CopyUpright(first, stride, crop.width, crop.height, turn, target);
  if (format == SPA_VIDEO_FORMAT_RGBx || format == SPA_VIDEO_FORMAT_RGBA) {
    for (uint32_t& p : target.pixels) {
      p = 0xFF000000u | (p & 0xFF00u) | ((p & 0xFFu) << 16) | ((p >> 16) & 0xFFu);
    }
  }
  updated.clear();
  if (whole) {
    updated.push_back({0, 0, uprightWidth, uprightHeight});
  } else {
    for (const PixelRect& rect : pendingDamage) {
      PixelRect clipped;
      if (ClipRect(rect, crop.left, crop.top, crop.width, crop.height, clipped)) {
        updated.push_back(UprightRect(clipped, crop.width, crop.height, turn));
      }
    }
  }
  pendingDamage.clear();
  pendingWhole = false;
  return true;
}

void PipeWireStream::State::OnProcess() {
  // Only the newest frame is shown; the damage of the ones before it counts.
  std::lock_guard<std::mutex> lock(mutex);
  bool fresh = false;
  while (pw_buffer* next = pw_stream_dequeue_buffer(stream)) {
    Release();
    held = next;
    fresh = true;
    if (next->buffer != nullptr) CollectDamage(*next->buffer);
  }
  if (fresh && heldNotice >= 0) {
    const uint64_t one = 1;
    (void)!write(heldNotice, &one, sizeof one);
  }
}

void PipeWireStream::State::OnRemoveBuffer(pw_buffer* buffer) {
  // Freed right after this returns: never touched or queued again.
  std::lock_guard<std::mutex> lock(mutex);
  if (buffer != held) return;
  held = nullptr;
  pendingDamage.clear();
  pendingWhole = true;
}

void PipeWireStream::State::Release() {
  if (held == nullptr) return;
  pw_stream_queue_buffer(stream, held);
  held = nullptr;
}

PipeWireStream::PipeWireStream() : m_pState(std::make_unique<State>()) {}

std::unique_ptr<PipeWireStream> PipeWireStream::Connect(int fd, uint32_t node,
                                                        std::string& reason) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { pw_init(nullptr, nullptr); });
  std::unique_ptr<PipeWireStream> result(new PipeWireStream());
  State& s = *result->m_pState;
  s.heldNotice = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  s.loop = pw_loop_new(nullptr);
  if (s.loop == nullptr) {
    reason = "pw_loop_new failed: " + ErrorText(errno);
    close(fd);
    return nullptr;
  }
  s.context = pw_context_new(s.loop, nullptr, 0);
  if (s.context == nullptr) {
    reason =
        "pw_context_new failed: PipeWire's modules for this architecture "
        "(libpipewire-0.3-modules) are missing";
    close(fd);
    return nullptr;
  }
  pw_loop_enter(s.loop);
  s.core = pw_context_connect_fd(s.context, fd, nullptr, 0);
  if (s.core == nullptr) {
    reason = "PipeWire refused the portal's remote: " + ErrorText(errno);
    pw_loop_leave(s.loop);
    return nullptr;
  }
  s.coreEvents.version = PW_VERSION_CORE_EVENTS;
  s.coreEvents.error = [](void* data, uint32_t id, int, int res, const char* message) {
    auto* state = static_cast<State*>(data);
    if (id == PW_ID_CORE && state->failed.empty()) {
      state->failed =
          fmt::format("PipeWire: {} ({})", message != nullptr ? message : "error", ErrorText(-res));
    }
  };
  pw_core_add_listener(s.core, &s.coreListener, &s.coreEvents, &s);
  // A producer that goes away only pauses the stream: its node's removal
  // says it ended.
  s.node = node;
  s.pendingDamage.reserve(State::kMaxPendingDamage);
  s.registry = pw_core_get_registry(s.core, PW_VERSION_REGISTRY, 0);
  if (s.registry != nullptr) {
    s.registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
    s.registryEvents.global_remove = [](void* data, uint32_t id) {
      auto* state = static_cast<State*>(data);
      if (id == state->node && state->failed.empty()) {
        state->failed = "the screen-cast stream's source went away";
      }
    };
    pw_registry_add_listener(s.registry, &s.registryListener, &s.registryEvents, &s);
  }
  s.stream = pw_stream_new(s.core, "vt-screen-capture",
                           pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                             "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  if (s.stream == nullptr) {
    reason = "pw_stream_new failed: " + ErrorText(errno);
    pw_loop_leave(s.loop);
    return nullptr;
  }
  s.streamEvents.version = PW_VERSION_STREAM_EVENTS;
  s.streamEvents.state_changed = [](void* data, pw_stream_state, pw_stream_state state,
                                    const char* error) {
    static_cast<State*>(data)->OnStateChanged(state, error);
  };
  s.streamEvents.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
    static_cast<State*>(data)->OnParamChanged(id, param);
  };
  s.streamEvents.process = [](void* data) { static_cast<State*>(data)->OnProcess(); };
  s.streamEvents.remove_buffer = [](void* data, pw_buffer* buffer) {
    static_cast<State*>(data)->OnRemoveBuffer(buffer);
  };
  pw_stream_add_listener(s.stream, &s.streamListener, &s.streamEvents, &s);
  uint8_t buffer[1024];
  const spa_pod* params[1] = {};
  const uint32_t count = VtStreamFormatParams(buffer, sizeof(buffer), params);
  const int connected = pw_stream_connect(
      s.stream, PW_DIRECTION_INPUT, node,
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params,
      count);
  pw_loop_leave(s.loop);
  if (connected < 0) {
    reason = "pw_stream_connect failed: " + ErrorText(-connected);
    return nullptr;
  }
  return result;
}

PipeWireStream::~PipeWireStream() {
  State& s = *m_pState;
  if (s.loop != nullptr) pw_loop_enter(s.loop);
  if (s.stream != nullptr) {
    spa_hook_remove(&s.streamListener);
    pw_stream_destroy(s.stream);
  }
  if (s.registry != nullptr) {
    spa_hook_remove(&s.registryListener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(s.registry));
  }
  if (s.core != nullptr) {
    spa_hook_remove(&s.coreListener);
    pw_core_disconnect(s.core);
  }
  if (s.context != nullptr) pw_context_destroy(s.context);
  if (s.loop != nullptr) {
    pw_loop_leave(s.loop);
    pw_loop_destroy(s.loop);
  }
  if (s.heldNotice >= 0) close(s.heldNotice);
}

PipeWireStream::Take PipeWireStream::TakeFrame(Picture& picture, Region& updated,
                                               Clock::time_point deadline, std::string& why) {
  State& s = *m_pState;
  why.clear();
  const auto frameHeld = [&] {
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.held != nullptr;
  };
  // The stream's events; then, until the deadline, a frame is waited for in
  // short slices, as process brings it.
  pw_loop_enter(s.loop);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const int dispatched =
        pw_loop_iterate(s.loop, static_cast<int>(std::clamp<int64_t>(left, 0, 5)));
    if (dispatched < 0 && dispatched != -EINTR) {
      s.failed = "the PipeWire loop failed: " + ErrorText(-dispatched);
    }
    if (!s.failed.empty() || frameHeld() || (dispatched == 0 && Clock::now() >= deadline)) break;
  }
  pw_loop_leave(s.loop);
  if (!s.failed.empty()) {
    why = s.failed;
    return Take::kFailed;
  }
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.held == nullptr) return Take::kNone;
  // Dequeued, and no pw_loop_iterate until it is queued again: no
  // renegotiation can free it meanwhile.
  const bool copied = s.held->buffer != nullptr && s.Copy(*s.held->buffer, picture, updated, why);
  s.Release();
  return copied ? Take::kFrame : Take::kNone;
}

PipeWireStream::Waited PipeWireStream::WaitForFrame(Clock::time_point deadline, int wake) {
  State& s = *m_pState;
  const int loopFd = pw_loop_get_fd(s.loop);
  for (;;) {
    // What the loop has ready: the stream's events, and process when it runs
    // in this loop.
    pw_loop_enter(s.loop);
    const int dispatched = pw_loop_iterate(s.loop, 0);
    pw_loop_leave(s.loop);
    if (dispatched < 0 && dispatched != -EINTR && s.failed.empty()) {
      s.failed = "the PipeWire loop failed: " + ErrorText(-dispatched);
    }
    if (!s.failed.empty()) return Waited::kFrame;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      if (s.held != nullptr) return Waited::kFrame;
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return Waited::kTimedOut;
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    // Without the notice, process on the data thread is looked for often.
    if (s.heldNotice < 0) wait = std::min<int64_t>(wait, 5);
    pollfd watched[3] = {{wake, POLLIN, 0}, {loopFd, POLLIN, 0}, {s.heldNotice, POLLIN, 0}};
    const int ready = poll(watched, s.heldNotice >= 0 ? 3 : 2, static_cast<int>(wait));
    if (ready < 0 && errno != EINTR) return Waited::kFrame;  // the grab that follows tells
    if (ready > 0 && (watched[2].revents & POLLIN) != 0) {
      uint64_t count = 0;
      (void)!read(s.heldNotice, &count, sizeof count);
    }
    if (ready > 0 && (watched[0].revents & POLLIN) != 0) return Waited::kWoken;
  }
}

int PipeWireStream::Width() const { return m_pState->width; }
int PipeWireStream::Height() const { return m_pState->height; }

}  // namespace VANTRELL_SCREEN_CAPTURE
