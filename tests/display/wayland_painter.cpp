// A small Wayland client for the tests: one xdg-shell window (app_id
// "vt-test-painter", which the test session floats, centred on its output)
// of width × height filled with one colour. Each line "RRGGBB" on standard
// input repaints it; "painted" on standard output says the compositor has the
// new picture. With "quadrants" the colour fills the top-left quarter only;
// the others are green (20C040), magenta (E020C0) and white, clockwise: a
// picture shown turned or mirrored says so. Usage: wayland_painter WIDTH
// HEIGHT RRGGBB [quadrants] (WAYLAND_DISPLAY set).
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "xdg-shell-client-protocol.h"

namespace {

// Holds the globals bound from the registry and whether the first configure has been acknowledged;
// main waits on that flag before it attaches any buffer.
struct Painter {
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wmBase = nullptr;
  bool configured = false;
};

// Binds wl_compositor at version 4, and wl_shm and xdg_wm_base at version 1; other globals are
// ignored, and a global's removal does nothing.
const wl_registry_listener kRegistry = {
    [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
      auto* p = static_cast<Painter*>(data);
      if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
        p->compositor = static_cast<wl_compositor*>(
            wl_registry_bind(registry, name, &wl_compositor_interface, 4));
      } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
        p->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
      } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
        p->wmBase =
            static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
      }
    },
    [](void*, wl_registry*, uint32_t) {},
};
// Each ping is answered with a pong, as xdg-shell asks of a client that is still responding.
const xdg_wm_base_listener kWmBase = {
    [](void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); }};
// Every configure is acknowledged; setting the flag ends the dispatch loop in main, so no buffer
// is attached before the first configure.
const xdg_surface_listener kXdgSurface = {[](void* data, xdg_surface* surface, uint32_t serial) {
  xdg_surface_ack_configure(surface, serial);
  static_cast<Painter*>(data)->configured = true;
}};
// All toplevel events are ignored: the size is pinned by the min and max sizes set in main.
const xdg_toplevel_listener kToplevel = {
    [](void*, xdg_toplevel*, int32_t, int32_t, wl_array*) {},
    [](void*, xdg_toplevel*) {},
    [](void*, xdg_toplevel*, int32_t, int32_t) {},
    [](void*, xdg_toplevel*, wl_array*) {},
};

}  // namespace

int main(int argc, char** argv) {
  // Accepts exactly three arguments, or four when the fourth is "quadrants"; anything else prints
  // the usage and exits with 2.
  if (argc != 4 && !(argc == 5 && std::strcmp(argv[4], "quadrants") == 0)) {
    std::fprintf(stderr, "usage: wayland_painter WIDTH HEIGHT RRGGBB [quadrants]\n");
    return 2;
  }
  const bool quadrants = argc == 5;
  const int width = std::atoi(argv[1]);
  const int height = std::atoi(argv[2]);
  uint32_t colour = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 16));
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::perror("wl_display_connect");
    return 1;
  }
  Painter p;
  wl_registry_add_listener(wl_display_get_registry(display), &kRegistry, &p);
  // One roundtrip delivers the registry's initial globals, so the check below sees all three or
  // reports them missing.
  wl_display_roundtrip(display);
  if (p.compositor == nullptr || p.shm == nullptr || p.wmBase == nullptr) {
    std::fprintf(stderr, "missing globals\n");
    return 1;
  }
  xdg_wm_base_add_listener(p.wmBase, &kWmBase, nullptr);
  wl_surface* surface = wl_compositor_create_surface(p.compositor);
  xdg_surface* xdgSurface = xdg_wm_base_get_xdg_surface(p.wmBase, surface);
  xdg_surface_add_listener(xdgSurface, &kXdgSurface, &p);
  xdg_toplevel* toplevel = xdg_surface_get_toplevel(xdgSurface);
  xdg_toplevel_add_listener(toplevel, &kToplevel, nullptr);
  xdg_toplevel_set_app_id(toplevel, "vt-test-painter");
  // Equal min and max sizes ask the compositor for a window of exactly width × height.
  xdg_toplevel_set_min_size(toplevel, width, height);
  xdg_toplevel_set_max_size(toplevel, width, height);
  // This first commit carries no buffer; it makes the compositor send the first configure.
  wl_surface_commit(surface);
  // Stops once configured, or when dispatch fails and returns -1.
  while (!p.configured && wl_display_dispatch(display) >= 0) {
  }
  // XRGB8888 takes four bytes a pixel with no padding: 320×240 gives a stride of 1280 and a pool
  // of 307200 bytes.
  const int stride = width * 4;
  const size_t size = static_cast<size_t>(stride) * height;
  const int fd = memfd_create("wayland-painter", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) return 1;
  auto* pixels =
      static_cast<uint32_t*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  wl_shm_pool* pool = wl_shm_create_pool(p.shm, fd, static_cast<int32_t>(size));
  wl_buffer* buffer =
      wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
  std::string line;
  for (;;) {
    // Repaints the whole buffer each turn. With width 320, x 160 and above is the right half;
    // top-right is green, bottom-right white, bottom-left magenta.
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const bool right = x >= width / 2;
        const bool bottom = y >= height / 2;
        uint32_t rgb = colour;
        if (quadrants && (right || bottom)) {
          rgb = !bottom ? 0x20C040u : (right ? 0xFFFFFFu : 0xE020C0u);
        }
        // Sets the unused top byte to 0xFF; XRGB8888 ignores it.
        pixels[static_cast<size_t>(y) * width + x] = 0xFF000000u | rgb;
      }
    }
    // The same buffer is attached again each time, and the whole surface is damaged.
    wl_surface_attach(surface, buffer, 0, 0);
    wl_surface_damage(surface, 0, 0, width, height);
    wl_surface_commit(surface);
    // The roundtrip makes the compositor handle the commit before "painted" is printed; endl
    // flushes it so the reader sees it at once.
    if (wl_display_roundtrip(display) < 0) return 1;
    std::cout << "painted" << std::endl;
    // End of standard input ends the loop; the client disconnects and exits with 0.
    if (!std::getline(std::cin, line)) break;
    // A line with no hex digits parses as 0, which paints black.
    colour = static_cast<uint32_t>(std::strtoul(line.c_str(), nullptr, 16));
  }
  wl_display_disconnect(display);
  return 0;
}
