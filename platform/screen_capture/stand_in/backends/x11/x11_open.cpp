// Opening the X11 backend: the XCB libraries once for the process, the
// display and its screen, the check that the root visual is 32-bit B, G, R, X,
// then Start: the extensions there, the atoms.
//
// Threads and lock: OpenX11Backend runs on the thread that chooses the
// backend at Initialize; Start runs before the backend is handed to any other thread, so
// neither takes m_mutex (BeginLocked's deadline still bounds the waits).
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/screen_capture/stand_in/backends/x11/x11_backend.h"
#include "platform/screen_capture/stand_in/backends/x11/x11_connect.h"
#include "platform/screen_capture/stand_in/backends/x11/xcb_backend.h"
#include "platform/screen_capture/stand_in/engine/backend_table.h"

namespace VANTRELL_SCREEN_CAPTURE {
namespace {

// Loads the XCB libraries at most once per process through call_once; every later call returns the
// same outcome and copies the first attempt's failure text into reason, so a load that failed is
// never tried again.
XcbLibrary* LoadLibraryOnce(std::string& reason) {
  static std::once_flag once;
  static XcbLibrary library;
  static bool loaded = false;
  static std::string failure;
  std::call_once(once, [] { loaded = library.Load(failure); });
  reason = failure;
  return loaded ? &library : nullptr;
}

// A null id means the loaded library has no such extension. Otherwise libxcb's cached
// QueryExtension reply is read, which Start makes sure has already arrived.
bool ExtensionPresent(const XcbLibrary& x, xcb_connection_t* connection, xcb_extension_t* id) {
  if (id == nullptr) return false;
  const xcb_query_extension_reply_t* data = x.xcb_get_extension_data(connection, id);
  return data != nullptr && data->present != 0;
}

}  // namespace

namespace x11 {

// Runs as a single request sequence under one BeginLocked deadline. It returns false with a reason
// when the connection is lost or any reply came too late. Otherwise it sets the capability flags
// and atoms and logs them.
bool XcbBackend::Start(std::string& reason) {
  BeginLocked();
  xcb_connection_t* c = m_pConnection;
  // libxcb waits for an extension's QueryExtension reply without a deadline
  // (on its first request too): all are asked at once here, and a later
  // request's answer under the deadline says they have come.
  for (xcb_extension_t* id :
       {m_x.shmId, m_x.randrId, m_x.compositeId, m_x.xfixesId, m_x.damageId}) {
    if (id != nullptr) m_x.xcb_prefetch_extension_data(c, id);
  }
  // X answers requests in order, so once this GetInputFocus reply has come, every prefetched
  // QueryExtension reply before it has come too.
  std::free(AwaitLocked(m_x.xcb_get_input_focus(c).sequence, nullptr));
  if (m_gaveUp || !Lost().empty()) {
    // A broken connection's own message takes precedence over the "does not answer" text.
    reason = Lost().empty() ? fmt::format("display \"{}\" does not answer", m_displayName) : Lost();
    return false;
  }
  if (m_x.hasRandr && ExtensionPresent(m_x, c, m_x.randrId)) {
    Reply<xcb_randr_query_version_reply_t> version(static_cast<xcb_randr_query_version_reply_t*>(
        AwaitLocked((m_x.xcb_randr_query_version(c, 1, 5)).sequence, nullptr)));
    // Needs RandR 1.5 or later: a reply of 1.4 gives false, 1.5 or 2.0 gives true.
    m_randr = version != nullptr && (version->major_version > 1 ||
                                     (version->major_version == 1 && version->minor_version >= 5));
  }
  if (m_x.hasComposite && ExtensionPresent(m_x, c, m_x.compositeId)) {
    Reply<xcb_composite_query_version_reply_t> version(
        static_cast<xcb_composite_query_version_reply_t*>(
            AwaitLocked((m_x.xcb_composite_query_version(c, 0, 4)).sequence, nullptr)));
    // Needs Composite 0.2 or any later major version: 0.1 gives false, 0.4 or 1.0 gives true.
    m_composite = version != nullptr && (version->major_version > 0 || version->minor_version >= 2);
  }
  if (m_x.hasXfixes && ExtensionPresent(m_x, c, m_x.xfixesId)) {
    Reply<xcb_xfixes_query_version_reply_t> version(static_cast<xcb_xfixes_query_version_reply_t*>(
        AwaitLocked((m_x.xcb_xfixes_query_version(c, 5, 0)).sequence, nullptr)));
    m_xfixes = version != nullptr && version->major_version >= 1;
  }
  // Damage is checked only once XFixes 1.0 or later was accepted. The XFixes event base is stored
  // only in this branch, so it keeps its earlier value whenever this branch is skipped.
  if (m_xfixes && m_x.hasDamage && ExtensionPresent(m_x, c, m_x.damageId)) {
    Reply<xcb_damage_query_version_reply_t> version(static_cast<xcb_damage_query_version_reply_t*>(
        AwaitLocked((m_x.xcb_damage_query_version(c, 1, 1)).sequence, nullptr)));
    m_damage = version != nullptr && (version->major_version > 1 ||
                                      (version->major_version == 1 && version->minor_version >= 1));
    const xcb_query_extension_reply_t* xfixes = m_x.xcb_get_extension_data(c, m_x.xfixesId);
    m_xfixesFirstEvent = xfixes != nullptr ? xfixes->first_event : 0;
  }
  if (m_x.hasShm && ExtensionPresent(m_x, c, m_x.shmId)) {
    Reply<xcb_shm_query_version_reply_t> version(static_cast<xcb_shm_query_version_reply_t*>(
        AwaitLocked((m_x.xcb_shm_query_version(c)).sequence, nullptr)));
    // Any version reply turns MIT-SHM on; EnsureShmLocked turns it off later if a segment cannot
    // be made or attached.
    m_shm = version != nullptr;
  }
  const char* shmSwitch = std::getenv("VT_SCREEN_CAPTURE_SHM");
  // Only the exact value "0" switches MIT-SHM off; any other value leaves it as detected.
  if (m_shm && shmSwitch != nullptr && std::strcmp(shmSwitch, "0") == 0) {
    m_shm = false;
    m_log(3, "x11: MIT-SHM switched off by VT_SCREEN_CAPTURE_SHM=0: plain image requests");
  }
  m_atoms.clientList = Atom("_NET_CLIENT_LIST");
  m_atoms.netWmName = Atom("_NET_WM_NAME");
  m_atoms.utf8String = Atom("UTF8_STRING");
  m_atoms.compoundText = Atom("COMPOUND_TEXT");
  m_atoms.wmState = Atom("WM_STATE");
  m_atoms.netWmIcon = Atom("_NET_WM_ICON");
  m_atoms.netWmPid = Atom("_NET_WM_PID");
  // Once the deadline has passed, AwaitLocked discards each reply, so the atoms above come back as
  // XCB_ATOM_NONE; the checks here catch that. Lost is checked first so a broken connection
  // reports its own reason.
  if (!Lost().empty()) {
    reason = Lost();
    return false;
  }
  if (m_gaveUp) {
    // Half the extensions or atoms unknown would hold for the backend's life.
    reason = fmt::format("display \"{}\" does not answer", m_displayName);
    return false;
  }
  m_log(3,
        fmt::format("x11: MIT-SHM {}, RandR 1.5 {}, Composite {}, XFixes {}, Damage {}{}",
                    m_shm ? "yes" : "no", m_randr ? "yes" : "no", m_composite ? "yes" : "no",
                    m_xfixes ? "yes" : "no", m_damage ? "yes" : "no",
                    m_x.missing.empty() ? std::string() : "; libraries not found: " + m_x.missing));
  // This only writes a log line; the backend still opens.
  if (std::getenv("WAYLAND_DISPLAY") != nullptr) {
    m_log(4, "x11: a Wayland session: only XWayland windows and pictures are visible here");
  }
  return true;
}

}  // namespace x11

std::shared_ptr<SourceBackend> OpenX11Backend(const BackendContext& context, std::string& reason) {
  const BackendLog& log = context.log;
  XcbLibrary* x = LoadLibraryOnce(reason);
  if (x == nullptr) return nullptr;
  const char* display = std::getenv("DISPLAY");
  // An empty DISPLAY fails the same way as an unset one.
  if (display == nullptr || display[0] == '\0') {
    reason = "DISPLAY is not set";
    return nullptr;
  }
  int screenNumber = 0;
  xcb_connection_t* connection =
      x11::ConnectWithDeadline(*x, display, x11::kConnectDeadline, screenNumber, reason);
  if (connection == nullptr) return nullptr;
  const xcb_setup_t* setup = x->xcb_get_setup(connection);
  xcb_screen_iterator_t screens = x->xcb_setup_roots_iterator(setup);
  // Steps through the screens up to index screenNumber and stops early if they run out. For
  // example, screen 2 on a display with one screen leaves rem at 0, which the check below rejects.
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) x->xcb_screen_next(&screens);
  if (screens.rem <= 0 || screens.data == nullptr) {
    // Each failure after connecting disconnects here, because the caller receives only null and
    // has nothing to close.
    x->xcb_disconnect(connection);
    reason = fmt::format("display \"{}\" has no screen {}", display, screenNumber);
    return nullptr;
  }
  const xcb_screen_t& screen = *screens.data;
  // The root visual must be 32 bits a pixel with 8-bit masks: B, G, R, X bytes.
  uint8_t bitsPerPixel = 0;
  const xcb_format_t* formats = x->xcb_setup_pixmap_formats(setup);
  // Takes bits per pixel from the last pixmap format whose depth matches the root's. If no format
  // matches, it stays 0 and the check below fails.
  for (int i = 0; i < x->xcb_setup_pixmap_formats_length(setup); ++i) {
    if (formats[i].depth == screen.root_depth) bitsPerPixel = formats[i].bits_per_pixel;
  }
  const xcb_visualtype_t* visual = nullptr;
  // The outer loop stops as soon as the root visual has been found.
  for (auto depths = x->xcb_screen_allowed_depths_iterator(&screen); depths.rem > 0 && !visual;
       x->xcb_depth_next(&depths)) {
    const xcb_visualtype_t* visuals = x->xcb_depth_visuals(depths.data);
    for (int i = 0; i < x->xcb_depth_visuals_length(depths.data); ++i) {
      if (visuals[i].visual_id == screen.root_visual) visual = &visuals[i];
    }
  }
  // A depth-24 root visual stored at 32 bits a pixel with masks ff0000/ff00/ff passes; a 16-bit
  // 565 visual fails on both its size and its masks.
  if (visual == nullptr || bitsPerPixel != 32 || visual->red_mask != 0xFF0000u ||
      visual->green_mask != 0xFF00u || visual->blue_mask != 0xFFu) {
    reason = fmt::format(
        "display \"{}\" has a depth-{} root visual of {} bits a pixel with masks {:x}/{:x}/{:x}; "
        "only 32 bits a pixel with 8-bit masks (ff0000/ff00/ff) are read",
        display, screen.root_depth, bitsPerPixel, visual != nullptr ? visual->red_mask : 0,
        visual != nullptr ? visual->green_mask : 0, visual != nullptr ? visual->blue_mask : 0);
    x->xcb_disconnect(connection);
    return nullptr;
  }
  auto backend = std::make_unique<x11::XcbBackend>(*x, connection, screen, display, log);
  if (!backend->Start(reason)) return nullptr;
  // The unique_ptr converts to the shared_ptr return type, and ownership moves to the caller.
  return backend;
}

}  // namespace VANTRELL_SCREEN_CAPTURE
