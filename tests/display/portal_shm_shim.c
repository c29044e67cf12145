// TEST-ONLY: never installed, never packaged. Preloaded into
// xdg-desktop-portal-wlr in the test sessions (LD_PRELOAD).
//
// xdg-desktop-portal-wlr 0.7 refuses to cast unless each wlr-screencopy frame
// announces a linux_dmabuf buffer, which a compositor without a GPU never
// does, although a wl_shm copy would serve. This library wraps the listener
// the portal backend sets on every zwlr_screencopy_frame_v1 (version 3 and
// up): each wl_shm "buffer" event is passed on and then repeated as a
// "linux_dmabuf" event of the same format and size. With no GBM device the
// portal backend then offers PipeWire only MemFd buffers, which it fills by
// wl_shm copies.
//
// It also lets a test end the portal's screen-cast sessions as a compositor
// would: xdg-desktop-portal-wlr 0.7 never does, so a client's handling of the
// portal session's Closed signal could not be tested otherwise. The library
// notes every object the service exports with the portal backend's Session
// interface and adds, on the service's own bus connection, a method
// org.vantrell.Test.CloseSessions at /org/vantrell/test: it emits the backend
// session's Closed signal on each, from the service itself, which
// xdg-desktop-portal passes on to the session's client. It answers with the
// number of sessions signalled.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <systemd/sd-bus.h>
#include <wayland-client-core.h>

// zwlr_screencopy_frame_v1's events, in the protocol's order.
enum { kEventBuffer = 0, kEventLinuxDmabuf = 5, kEventCount = 7 };

typedef void (*Handler)(void);
typedef void (*BufferHandler)(void*, void*, uint32_t, uint32_t, uint32_t, uint32_t);
typedef void (*DmabufHandler)(void*, void*, uint32_t, uint32_t, uint32_t);

// The portal backend uses one static listener for all its frames.
static const Handler* s_original;
static Handler s_wrapped[kEventCount];

// wl_shm format codes are DRM fourccs, except the first two.
static uint32_t DrmFormat(uint32_t shmFormat) {
  if (shmFormat == 0) return 0x34325241; /* ARGB8888, 'AR24' */
  if (shmFormat == 1) return 0x34325258; /* XRGB8888, 'XR24' */
  return shmFormat;
}

static void OnBuffer(void* data, void* frame, uint32_t format, uint32_t width, uint32_t height,
                     uint32_t stride) {
  ((BufferHandler)s_original[kEventBuffer])(data, frame, format, width, height, stride);
  if (s_original[kEventLinuxDmabuf] != NULL) {
    ((DmabufHandler)s_original[kEventLinuxDmabuf])(data, frame, DrmFormat(format), width, height);
  }
}

int wl_proxy_add_listener(struct wl_proxy* proxy, void (**implementation)(void), void* data) {
  typedef int (*AddListener)(struct wl_proxy*, void (**)(void), void*);
  static AddListener next;
  if (next == NULL) next = (AddListener)dlsym(RTLD_NEXT, "wl_proxy_add_listener");
  if (strcmp(wl_proxy_get_class(proxy), "zwlr_screencopy_frame_v1") == 0 &&
      wl_proxy_get_version(proxy) >= 3) {
    s_original = (const Handler*)implementation;
    memcpy(s_wrapped, implementation, sizeof(s_wrapped));
    s_wrapped[kEventBuffer] = (Handler)OnBuffer;
    implementation = s_wrapped;
  }
  return next(proxy, implementation, data);
}

// The service's single-threaded event loop calls everything below.
enum { kMaxSessions = 64, kMaxPath = 256 };
static const char kSessionInterface[] = "org.freedesktop.impl.portal.Session";
static char s_sessions[kMaxSessions][kMaxPath];
static int s_sessionCount;

static int CloseSessions(sd_bus_message* call, void* data, sd_bus_error* error) {
  (void)data;
  (void)error;
  sd_bus* bus = sd_bus_message_get_bus(call);
  uint32_t signalled = 0;
  for (int i = 0; i < s_sessionCount; ++i) {
    if (sd_bus_emit_signal(bus, s_sessions[i], kSessionInterface, "Closed", "") >= 0) ++signalled;
  }
  s_sessionCount = 0;
  return sd_bus_reply_method_return(call, "u", signalled);
}

static const sd_bus_vtable s_testVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("CloseSessions", "", "u", CloseSessions, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

int sd_bus_add_object_vtable(sd_bus* bus, sd_bus_slot** slot, const char* path,
                             const char* interface, const sd_bus_vtable* vtable, void* userdata) {
  typedef int (*AddVtable)(sd_bus*, sd_bus_slot**, const char*, const char*, const sd_bus_vtable*,
                           void*);
  static AddVtable next;
  static int testObjectAdded;
  if (next == NULL) next = (AddVtable)dlsym(RTLD_NEXT, "sd_bus_add_object_vtable");
  const int result = next(bus, slot, path, interface, vtable, userdata);
  if (result >= 0 && strcmp(interface, kSessionInterface) == 0) {
    if (s_sessionCount < kMaxSessions && strlen(path) < kMaxPath) {
      snprintf(s_sessions[s_sessionCount++], kMaxPath, "%s", path);
    }
    if (!testObjectAdded) {
      testObjectAdded =
          next(bus, NULL, "/org/vantrell/test", "org.vantrell.Test", s_testVtable, NULL) >= 0;
    }
  }
  return result;
}
