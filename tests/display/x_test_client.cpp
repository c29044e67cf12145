/*
 * Drives an X server over one xcb connection for the display tests. The constructor connects and
 * keeps the first screen. Most calls send their request and then Sync, which blocks on a
 * GetInputFocus round trip, so the server has handled the request before the call returns.
 * Property calls intern their name and type atoms on each call. Monitor calls run an xrandr
 * process aimed at the same display string. Put creates one graphics context on first use, splits
 * pixel uploads into strips under the server's request limit, and only flushes.
 */
#include "tests/display/x_test_client.h"

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>

// Handed to posix_spawnp so xrandr runs with this process's environment.
extern char** environ;

namespace VANTRELL_TEST {

XTestClient::XTestClient(const std::string& display)
    : m_display(display), m_pConnection(xcb_connect(display.c_str(), nullptr)) {
  // The setup is read only when the connection works. The first root from the iterator is taken
  // whatever screen number display names, since xcb_connect was given no screen output, and
  // m_pScreen stays null on failure.
  if (xcb_connection_has_error(m_pConnection) == 0) {
    m_pScreen = xcb_setup_roots_iterator(xcb_get_setup(m_pConnection)).data;
  }
}

// Runs even after a failed connect: xcb_connect returns an error connection that must still be
// disconnected.
XTestClient::~XTestClient() { xcb_disconnect(m_pConnection); }

bool XTestClient::Connected() const {
  // Both checks are needed: a null screen means the setup was never read, and the error check
  // catches a connection that broke after a good start.
  return m_pScreen != nullptr && xcb_connection_has_error(m_pConnection) == 0;
}

// only_if_exists is 0, so the server creates any atom it lacks. A missing reply yields 0, and free
// on null does nothing.
uint32_t XTestClient::Atom(const std::string& name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      m_pConnection,
      xcb_intern_atom(m_pConnection, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
  const uint32_t atom = reply != nullptr ? reply->atom : 0;
  std::free(reply);
  return atom;
}

uint32_t XTestClient::CreateWindow(int x, int y, int width, int height, uint32_t rgb,
                                   const std::string& title) {
  // The id comes from the client's own range, with no round trip.
  const uint32_t window = xcb_generate_id(m_pConnection);
  const uint32_t values[] = {rgb};
  // A border-0 child of the root. rgb goes straight in as the background pixel, which the server
  // paints itself.
  xcb_create_window(m_pConnection, XCB_COPY_FROM_PARENT, window, m_pScreen->root,
                    static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(width),
                    static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    m_pScreen->root_visual, XCB_CW_BACK_PIXEL, values);
  // The title is set before the map, so the window already carries it when it first appears.
  if (!title.empty()) {
    SetProperty(window, "_NET_WM_NAME", "UTF8_STRING", 8, title.data(),
                static_cast<uint32_t>(title.size()));
  }
  xcb_map_window(m_pConnection, window);
  Sync();
  return window;
}

void XTestClient::SetProperty(uint32_t window, const std::string& name, const std::string& type,
                              uint8_t format, const void* data, uint32_t units) {
  // Replace mode. units counts elements of format bits, not bytes: a 5-byte title at format 8
  // gives 5, and N icon words at format 32 give N.
  xcb_change_property(m_pConnection, XCB_PROP_MODE_REPLACE, window, Atom(name), Atom(type), format,
                      units, data);
  Sync();
}

void XTestClient::SetIcon(uint32_t window, const std::vector<uint32_t>& words) {
  SetProperty(window, "_NET_WM_ICON", "CARDINAL", 32, words.data(),
              static_cast<uint32_t>(words.size()));
}

void XTestClient::DeleteProperty(uint32_t window, const std::string& name) {
  xcb_delete_property(m_pConnection, window, Atom(name));
  Sync();
}

uint32_t XTestClient::CreateChild(uint32_t parent, int x, int y, int width, int height,
                                  uint32_t rgb) {
  const uint32_t window = xcb_generate_id(m_pConnection);
  const uint32_t values[] = {rgb};
  xcb_create_window(m_pConnection, XCB_COPY_FROM_PARENT, window, parent, static_cast<int16_t>(x),
                    static_cast<int16_t>(y), static_cast<uint16_t>(width),
                    static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    m_pScreen->root_visual, XCB_CW_BACK_PIXEL, values);
  xcb_map_window(m_pConnection, window);
  Sync();
  return window;
}

// Dereferences the screen, so call it only when Connected is true.
uint32_t XTestClient::Root() const { return m_pScreen->root; }

// Through xrandr: libxcb 1.15's SetMonitor request breaks the connection
// (XCB_CONN_CLOSED_REQ_LEN_EXCEED) on this system.
bool XTestClient::AddMonitor(const std::string& name, int x, int y, int width, int height) {
  // Physical size in millimetres is a quarter of the pixels: 800x600 at 0,0 gives
  // "800/200x600/150+0+0".
  const std::string geometry =
      fmt::format("{}/{}x{}/{}+{}+{}", width, width / 4, height, height / 4, x, y);
  return RunXrandr({"--setmonitor", name, geometry, "none"});
}

// xrandr's result is dropped.
void XTestClient::DeleteMonitor(const std::string& name) { RunXrandr({"--delmonitor", name}); }

bool XTestClient::RunXrandr(std::vector<std::string> arguments) {
  // -d aims xrandr at the same display string this connection used.
  std::vector<std::string> all{"xrandr", "-d", m_display};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv points into all's strings, which must stay alive until the spawn returns.
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  // A spawn failure reports false without waiting.
  if (posix_spawnp(&child, "xrandr", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  Sync();
  // Only a normal exit with status 0 counts as success; an xrandr ended by a signal gives false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void XTestClient::Move(uint32_t window, int x, int y) {
  // A negative coordinate keeps its two's-complement bits, and the server reads x and y as signed
  // 16-bit values.
  const uint32_t values[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
  xcb_configure_window(m_pConnection, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
  Sync();
}

void XTestClient::Resize(uint32_t window, int width, int height) {
  const uint32_t values[] = {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
  xcb_configure_window(m_pConnection, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                       values);
  Sync();
}

void XTestClient::Raise(uint32_t window) {
  // Without a sibling in the mask, ABOVE puts the window at the top of its siblings.
  const uint32_t values[] = {XCB_STACK_MODE_ABOVE};
  xcb_configure_window(m_pConnection, window, XCB_CONFIG_WINDOW_STACK_MODE, values);
  Sync();
}

void XTestClient::Destroy(uint32_t window) {
  xcb_destroy_window(m_pConnection, window);
  Sync();
}

void XTestClient::Fill(uint32_t window, uint32_t rgb) {
  const uint32_t pixel = rgb;
  // Only the stored background changes here; the clear below makes it visible.
  xcb_change_window_attributes(m_pConnection, window, XCB_CW_BACK_PIXEL, &pixel);
  // Width and height 0 clear to the window's full extent, and exposures 0 means no Expose events
  // are generated.
  xcb_clear_area(m_pConnection, 0, window, 0, 0, 0, 0);
  Sync();
}

void XTestClient::Put(uint32_t window, int x, int y, int width, int rows, const uint32_t* pixels) {
  // One context, made on the root with default values, kept for the connection's life and shared
  // by every window Put draws to.
  if (m_gc == 0) {
    m_gc = xcb_generate_id(m_pConnection);
    xcb_create_gc(m_pConnection, m_gc, m_pScreen->root, 0, nullptr);
  }
  // The largest request is in 4-byte units; a PutImage's header takes 6.
  const uint32_t longest = xcb_get_maximum_request_length(m_pConnection);
  // Each pixel takes one 4-byte unit, and subtracting 8 leaves room beyond the 6-unit header. With
  // a limit of 65535 and width 800: 65527 / 800 = 81 rows per strip. The max keeps at least one
  // row when a row alone exceeds the limit.
  const int perStrip = std::max(1, static_cast<int>((longest - 8) / static_cast<uint32_t>(width)));
  for (int row = 0; row < rows; row += perStrip) {
    // The last strip takes what remains: 200 rows at 81 per strip go as 81, 81 and 38.
    const int strip = std::min(perStrip, rows - row);
    // The byte count is width × strip × 4, and the source starts row × width pixels in, so pixels
    // must be tightly packed 32-bit values.
    xcb_put_image(m_pConnection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, m_gc,
                  static_cast<uint16_t>(width), static_cast<uint16_t>(strip),
                  static_cast<int16_t>(x), static_cast<int16_t>(y + row), 0, m_pScreen->root_depth,
                  static_cast<uint32_t>(width) * static_cast<uint32_t>(strip) * 4,
                  reinterpret_cast<const uint8_t*>(pixels + static_cast<std::size_t>(row) * width));
  }
  // Flush only, with no round trip; a caller that needs the image on screen calls Sync.
  xcb_flush(m_pConnection);
}

void XTestClient::GrabServer() {
  xcb_grab_server(m_pConnection);
  // The Sync makes the grab take effect before this returns, so later checks run while other
  // clients are held.
  Sync();
}

void XTestClient::UngrabServer() {
  xcb_ungrab_server(m_pConnection);
  Sync();
}

void XTestClient::Sync() {
  // The reply matters only as proof of the round trip; it is freed, and a null reply from a broken
  // connection is ignored.
  std::free(xcb_get_input_focus_reply(m_pConnection, xcb_get_input_focus(m_pConnection), nullptr));
}

}  // namespace VANTRELL_TEST
