// TEST-ONLY: see test_compositor.h.
#include "tests/display/test_compositor.h"

#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-server.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "wlr-screencopy-unstable-v1-server-protocol.h"
#include "xdg-output-unstable-v1-server-protocol.h"

namespace VANTRELL_TEST {

// Forward-declared so CaptureFrame can point back to the shared state.
struct TestCompositorState;

namespace {

// One advertised wl_output; outputs sit in a row, so x is its left edge.
struct Output {
  std::string name;
  int32_t x = 0;
  int32_t width = 0;
  int32_t height = 0;
  wl_global* global = nullptr;  // null once removed
};

// One capture request. Owned by its frame resource: freed with it.
struct CaptureFrame {
  // Used by DestroyFrame to unlist the frame and by Copy to count requests.
  TestCompositorState* compositor = nullptr;
  wl_resource* resource = nullptr;
  const Output* output = nullptr;  // null: the output was removed
  // Copied when the capture is requested, so a later SetScript does not change a frame already in
  // flight.
  CompositorScript script;
  // A copy_with_damage waiting for a change: the client's buffer by id, so a
  // buffer the client destroyed meanwhile is found missing, not dangling.
  bool waiting = false;
  uint32_t bufferId = 0;
};

}  // namespace

// Shared by the test thread and the compositor thread: the test side only queues commands and sets
// the script; Wayland objects are touched on the compositor thread.
struct TestCompositorState {
  wl_display* display = nullptr;
  wl_event_loop* loop = nullptr;
  // An eventfd the event loop watches; writing to it makes the loop run the queued commands.
  int wakeFd = -1;
  wl_event_source* wakeSource = nullptr;
  std::thread thread;
  std::string folder;
  // Read and written on the compositor thread only; the destructor changes it through Run.
  bool running = true;  // [compositor thread]

  std::mutex mutex;  // guards the fields below
  std::vector<std::function<void()>> commands;
  CompositorScript script;

  // Counted on the compositor thread and read by Copies on the test thread without the mutex.
  std::atomic<int> copies{0};
  // [compositor thread] only:
  std::vector<std::unique_ptr<Output>> outputs;  // kept to the end: resources point here
  // Raw pointers owned by their resources; DestroyFrame removes each one before deleting it.
  std::vector<CaptureFrame*> frames;

  // Runs work on the compositor's thread and waits for it to be done.
  void Run(std::function<void()> work) {
    // The queued command refers to these locals and to work by reference; the wait below keeps
    // them alive until it has set done.
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      commands.push_back([&] {
        work();
        std::lock_guard<std::mutex> doneLock(doneMutex);
        done = true;
        doneSignal.notify_one();
      });
    }
    const uint64_t one = 1;
    // Writing 1 adds to the eventfd counter; several Runs queued before the loop wakes are all
    // drained by one read.
    if (write(wakeFd, &one, sizeof(one)) < 0) return;
    std::unique_lock<std::mutex> doneLock(doneMutex);
    // The predicate covers a notify that comes before the wait starts and spurious wakeups.
    doneSignal.wait(doneLock, [&] { return done; });
  }

  void Answer(CaptureFrame& frame, wl_resource* buffer, bool withDamage);
};

namespace {

using State = TestCompositorState;

// Fills every row up to the buffer's width with the colour made opaque, e.g. 0x336699 becomes
// 0xFF336699; bytes between width*4 and the stride stay untouched.
void FillBuffer(wl_resource* buffer, uint32_t colour) {
  wl_shm_buffer* shm = wl_shm_buffer_get(buffer);
  // Begin and end access bracket the reads and writes of the client's shared memory, as libwayland
  // requires.
  wl_shm_buffer_begin_access(shm);
  auto* data = static_cast<uint8_t*>(wl_shm_buffer_get_data(shm));
  const int32_t stride = wl_shm_buffer_get_stride(shm);
  const int32_t width = wl_shm_buffer_get_width(shm);
  for (int32_t y = 0; y < wl_shm_buffer_get_height(shm); ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    std::fill(row, row + width, 0xFF000000u | colour);
  }
  wl_shm_buffer_end_access(shm);
}

// A nonzero script width overrides width, height and stride together; otherwise the output's size
// with stride width*4. With scale 2 a 1920x1080 output is sent as 3840x2160, stride 15360.
void SendBuffer(wl_resource* frame, const CompositorScript& script, const Output& output,
                uint32_t scale) {
  const uint32_t width = script.width != 0 ? script.width : static_cast<uint32_t>(output.width);
  const uint32_t height = script.width != 0 ? script.height : static_cast<uint32_t>(output.height);
  const uint32_t stride = script.width != 0 ? script.stride : width * 4;
  zwlr_screencopy_frame_v1_send_buffer(frame, script.format, width * scale, height * scale,
                                       stride * scale);
}

// The resource's destructor: the frame is unlisted before it is freed, so Change and RemoveOutput
// never meet a freed pointer.
void DestroyFrame(wl_resource* resource) {
  auto* frame = static_cast<CaptureFrame*>(wl_resource_get_user_data(resource));
  auto& frames = frame->compositor->frames;
  frames.erase(std::remove(frames.begin(), frames.end(), frame), frames.end());
  delete frame;
}

void Copy(wl_resource* resource, wl_resource* buffer, bool withDamage) {
  auto* frame = static_cast<CaptureFrame*>(wl_resource_get_user_data(resource));
  // Counts every copy request, including those answered with failed.
  ++frame->compositor->copies;
  // A removed output or a buffer that is not wl_shm fails at once.
  if (frame->output == nullptr || frame->output->global == nullptr ||
      wl_shm_buffer_get(buffer) == nullptr) {
    zwlr_screencopy_frame_v1_send_failed(resource);
    return;
  }
  if (withDamage) {
    // Answered on the next change, as a compositor with nothing new to show.
    frame->waiting = true;
    // The id is looked up again in Change, see CaptureFrame.
    frame->bufferId = wl_resource_get_id(buffer);
    return;
  }
  frame->compositor->Answer(*frame, buffer, false);
}

// Ordered as the protocol's requests: copy, destroy, copy_with_damage.
const struct zwlr_screencopy_frame_v1_interface kFrameRequests = {
    [](wl_client*, wl_resource* resource, wl_resource* buffer) { Copy(resource, buffer, false); },
    [](wl_client*, wl_resource* resource) { wl_resource_destroy(resource); },
    [](wl_client*, wl_resource* resource, wl_resource* buffer) { Copy(resource, buffer, true); },
};

// Serves both capture requests; the overlay-cursor flag and any region are ignored.
void Capture(wl_client* client, wl_resource* manager, uint32_t id, wl_resource* outputResource) {
  auto* state = static_cast<State*>(wl_resource_get_user_data(manager));
  wl_resource* resource = wl_resource_create(client, &zwlr_screencopy_frame_v1_interface,
                                             wl_resource_get_version(manager), id);
  if (resource == nullptr) {
    wl_client_post_no_memory(client);
    return;
  }
  auto* frame = new CaptureFrame;
  frame->compositor = state;
  frame->resource = resource;
  frame->output = static_cast<const Output*>(wl_resource_get_user_data(outputResource));
  {
    // The script is read under the mutex because SetScript writes it from the test thread.
    std::lock_guard<std::mutex> lock(state->mutex);
    frame->script = state->script;
  }
  state->frames.push_back(frame);
  // Set after the frame is listed, so DestroyFrame always finds it to remove.
  wl_resource_set_implementation(resource, &kFrameRequests, frame, DestroyFrame);
  if (frame->output == nullptr || frame->output->global == nullptr) {
    zwlr_screencopy_frame_v1_send_failed(resource);
    return;
  }
  // The buffer description is sent on creation; buffer_done follows only for version 3 clients.
  SendBuffer(resource, frame->script, *frame->output, 1);
  if (wl_resource_get_version(resource) >= ZWLR_SCREENCOPY_FRAME_V1_BUFFER_DONE_SINCE_VERSION) {
    zwlr_screencopy_frame_v1_send_buffer_done(resource);
  }
}

const struct zwlr_screencopy_manager_v1_interface kScreencopyRequests = {
    [](wl_client* client, wl_resource* manager, uint32_t id, int32_t, wl_resource* output) {
      Capture(client, manager, id, output);
    },
    [](wl_client* client, wl_resource* manager, uint32_t id, int32_t, wl_resource* output, int32_t,
       int32_t, int32_t, int32_t) { Capture(client, manager, id, output); },
    [](wl_client*, wl_resource* resource) { wl_resource_destroy(resource); },
};

const struct wl_output_interface kOutputRequests = {
    [](wl_client*, wl_resource* resource) { wl_resource_destroy(resource); },
};

const struct zxdg_output_v1_interface kXdgOutputRequests = {
    [](wl_client*, wl_resource* resource) { wl_resource_destroy(resource); },
};

const struct zxdg_output_manager_v1_interface kXdgOutputManagerRequests = {
    [](wl_client*, wl_resource* resource) { wl_resource_destroy(resource); },
    [](wl_client* client, wl_resource* manager, uint32_t id, wl_resource* outputResource) {
      wl_resource* resource = wl_resource_create(client, &zxdg_output_v1_interface,
                                                 wl_resource_get_version(manager), id);
      if (resource == nullptr) {
        wl_client_post_no_memory(client);
        return;
      }
      wl_resource_set_implementation(resource, &kXdgOutputRequests, nullptr, nullptr);
      const auto* output = static_cast<const Output*>(wl_resource_get_user_data(outputResource));
      // Logical positions follow the row layout: y is always 0.
      zxdg_output_v1_send_logical_position(resource, output->x, 0);
      zxdg_output_v1_send_logical_size(resource, output->width, output->height);
      if (wl_resource_get_version(resource) >= ZXDG_OUTPUT_V1_NAME_SINCE_VERSION) {
        zxdg_output_v1_send_name(resource, output->name.c_str());
      }
      // Version 3 ends its description with wl_output.done instead.
      if (wl_resource_get_version(resource) < 3) zxdg_output_v1_send_done(resource);
      // Sent on the wl_output itself, which ends the description for version 3 clients.
      wl_output_send_done(outputResource);
    },
};

// Binds at most version 4 and sends only the events that version supports.
void BindOutput(wl_client* client, void* data, uint32_t version, uint32_t id) {
  auto* output = static_cast<Output*>(data);
  wl_resource* resource =
      wl_resource_create(client, &wl_output_interface, static_cast<int>(std::min(version, 4u)), id);
  if (resource == nullptr) {
    wl_client_post_no_memory(client);
    return;
  }
  wl_resource_set_implementation(resource, &kOutputRequests, output, nullptr);
  // A fixed 300x200 mm physical size with make and model "test".
  wl_output_send_geometry(resource, output->x, 0, 300, 200, WL_OUTPUT_SUBPIXEL_UNKNOWN, "test",
                          "test", WL_OUTPUT_TRANSFORM_NORMAL);
  // Refresh is in mHz: 60000 is 60 Hz.
  wl_output_send_mode(resource, WL_OUTPUT_MODE_CURRENT, output->width, output->height, 60000);
  if (wl_resource_get_version(resource) >= WL_OUTPUT_SCALE_SINCE_VERSION) {
    wl_output_send_scale(resource, 1);
  }
  if (wl_resource_get_version(resource) >= WL_OUTPUT_NAME_SINCE_VERSION) {
    wl_output_send_name(resource, output->name.c_str());
  }
  if (wl_resource_get_version(resource) >= WL_OUTPUT_DONE_SINCE_VERSION) {
    wl_output_send_done(resource);
  }
}

}  // namespace

// Fills the buffer, sends flags 0, damage when asked (the whole output when the script lists
// none), then ready with a zero timestamp; bufferAfterReady adds a buffer event at scale 2 after
// ready.
void TestCompositorState::Answer(CaptureFrame& frame, wl_resource* buffer, bool withDamage) {
  FillBuffer(buffer, frame.script.colour);
  zwlr_screencopy_frame_v1_send_flags(frame.resource, 0);
  if (withDamage) {
    if (frame.script.damage.empty()) {
      zwlr_screencopy_frame_v1_send_damage(frame.resource, 0, 0,
                                           static_cast<uint32_t>(frame.output->width),
                                           static_cast<uint32_t>(frame.output->height));
    }
    for (const auto& rect : frame.script.damage) {
      zwlr_screencopy_frame_v1_send_damage(frame.resource, rect.x, rect.y, rect.width, rect.height);
    }
  }
  zwlr_screencopy_frame_v1_send_ready(frame.resource, 0, 0, 0);
  if (frame.script.bufferAfterReady) SendBuffer(frame.resource, frame.script, *frame.output, 2);
}

TestCompositor::TestCompositor() : m_pState(std::make_unique<TestCompositorState>()) {}

// running is changed through Run so the loop thread sees it after its current dispatch and leaves
// the loop.
TestCompositor::~TestCompositor() {
  TestCompositorState& state = *m_pState;
  if (state.thread.joinable()) {
    state.Run([&] { state.running = false; });
    state.thread.join();
  }
  // The wake source goes before the display that owns the event loop.
  if (state.wakeSource != nullptr) wl_event_source_remove(state.wakeSource);
  if (state.display != nullptr) {
    // Destroying the clients destroys their resources, so DestroyFrame frees leftover frames while
    // the outputs still exist.
    wl_display_destroy_clients(state.display);
    wl_display_destroy(state.display);
  }
  if (state.wakeFd >= 0) close(state.wakeFd);
  // The socket is unlinked first, since rmdir only removes an empty folder.
  if (!m_socket.empty()) unlink(m_socket.c_str());
  if (!state.folder.empty()) rmdir(state.folder.c_str());
}

bool TestCompositor::Start(int outputs, int width, int height) {
  TestCompositorState& state = *m_pState;
  char folder[] = "/tmp/vt-test-compositor-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    m_error = std::string("mkdtemp: ") + std::strerror(errno);
    return false;
  }
  state.folder = folder;
  m_socket = state.folder + "/wayland-test";
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The zeroed address keeps the last byte as terminator; a longer path would be cut.
  std::strncpy(address.sun_path, m_socket.c_str(), sizeof(address.sun_path) - 1);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(fd, 16) != 0) {
    m_error = std::string("socket: ") + std::strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  state.display = wl_display_create();
  state.loop = wl_display_get_event_loop(state.display);
  // The display takes over the listening socket; clients connect by m_socket's path.
  if (wl_display_add_socket_fd(state.display, fd) != 0 || wl_display_init_shm(state.display) != 0) {
    m_error = "libwayland-server would not take the socket or wl_shm";
    return false;
  }
  for (int i = 0; i < outputs; ++i) {
    auto output = std::make_unique<Output>();
    output->name = "TEST-" + std::to_string(i + 1);
    // Outputs lie left to right: with width 1920, TEST-2 starts at x 1920.
    output->x = i * width;
    output->width = width;
    output->height = height;
    output->global =
        wl_global_create(state.display, &wl_output_interface, 4, output.get(), BindOutput);
    state.outputs.push_back(std::move(output));
  }
  wl_global_create(
      state.display, &zxdg_output_manager_v1_interface, 3, &state,
      [](wl_client* client, void*, uint32_t version, uint32_t id) {
        wl_resource* resource = wl_resource_create(client, &zxdg_output_manager_v1_interface,
                                                   static_cast<int>(std::min(version, 3u)), id);
        // Returning the void call just leaves the lambda.
        if (resource == nullptr) return wl_client_post_no_memory(client);
        wl_resource_set_implementation(resource, &kXdgOutputManagerRequests, nullptr, nullptr);
      });
  // The state becomes the manager resource's user data, which Capture reads back.
  wl_global_create(state.display, &zwlr_screencopy_manager_v1_interface, 3, &state,
                   [](wl_client* client, void* data, uint32_t version, uint32_t id) {
                     wl_resource* resource =
                         wl_resource_create(client, &zwlr_screencopy_manager_v1_interface,
                                            static_cast<int>(std::min(version, 3u)), id);
                     if (resource == nullptr) return wl_client_post_no_memory(client);
                     wl_resource_set_implementation(resource, &kScreencopyRequests, data, nullptr);
                   });
  state.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  state.wakeSource = wl_event_loop_add_fd(
      state.loop, state.wakeFd, WL_EVENT_READABLE,
      [](int wake, uint32_t, void* data) {
        auto* s = static_cast<TestCompositorState*>(data);
        uint64_t count = 0;
        // The read resets the counter; if it fails, e.g. nothing pending, no command runs.
        if (read(wake, &count, sizeof(count)) < 0) return 0;
        std::vector<std::function<void()>> commands;
        {
          std::lock_guard<std::mutex> lock(s->mutex);
          // Commands run outside the lock, so one may take the mutex itself, as Capture does;
          // commands queued meanwhile wait for the next wakeup, which their own write makes.
          commands.swap(s->commands);
        }
        for (auto& command : commands) command();
        return 0;
      },
      &state);
  // Each round flushes events queued by the previous one before blocking; running is checked after
  // every dispatch.
  state.thread = std::thread([&state] {
    while (state.running) {
      wl_display_flush_clients(state.display);
      wl_event_loop_dispatch(state.loop, -1);
    }
  });
  return true;
}

// Affects only captures requested after this call.
void TestCompositor::SetScript(const CompositorScript& script) {
  std::lock_guard<std::mutex> lock(m_pState->mutex);
  m_pState->script = script;
}

void TestCompositor::Change() {
  TestCompositorState& state = *m_pState;
  state.Run([&] {
    // Iterates over a copy so the loop does not depend on changes to frames while answering.
    const std::vector<CaptureFrame*> frames = state.frames;
    for (CaptureFrame* frame : frames) {
      if (!frame->waiting) continue;
      frame->waiting = false;
      // Null when the client has destroyed the buffer since copy_with_damage.
      wl_resource* buffer =
          wl_client_get_object(wl_resource_get_client(frame->resource), frame->bufferId);
      if (buffer == nullptr || wl_shm_buffer_get(buffer) == nullptr ||
          frame->output->global == nullptr) {
        zwlr_screencopy_frame_v1_send_failed(frame->resource);
      } else {
        state.Answer(*frame, buffer, true);
      }
    }
  });
}

// index counts from 0, so index 0 is TEST-1; at() throws on the compositor thread for a bad index.
void TestCompositor::RemoveOutput(int index) {
  TestCompositorState& state = *m_pState;
  state.Run([&] {
    Output& output = *state.outputs.at(static_cast<size_t>(index));
    // A second removal of the same output does nothing.
    if (output.global == nullptr) return;
    // Existing wl_output resources stay; their user data still points at the kept Output, so later
    // captures on them fail instead of reading freed memory.
    wl_global_destroy(output.global);
    output.global = nullptr;
    // A capture waiting on the output fails, as a compositor's would.
    for (CaptureFrame* frame : state.frames) {
      if (frame->waiting && frame->output == &output) {
        frame->waiting = false;
        zwlr_screencopy_frame_v1_send_failed(frame->resource);
      }
    }
  });
}

// Includes failed copies and copy_with_damage requests still waiting.
int TestCompositor::Copies() const { return m_pState->copies.load(); }

}  // namespace VANTRELL_TEST
