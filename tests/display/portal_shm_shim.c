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
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <string.h>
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
