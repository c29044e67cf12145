/*
 * Captures X11 monitors and windows through XCB functions reached via a process-wide XcbLibrary.
 * OpenX11Backend connects to DISPLAY, accepts only a root visual of 32-bit B, G, R, X pixels, and
 * calls Start, which probes RandR, Composite, XFixes, Damage and MIT-SHM and interns the atoms it
 * reads. Each public call takes m_mutex and then calls BeginLocked, so all requests in that
 * sequence share one deadline enforced by AwaitLocked. Grab goes through GrabDesktopLocked or
 * GrabWindowLocked into GrabAreaLocked, which, for tracked grabs with Damage, reads only what
 * changed plus where the pointer and grey fills were and are. Pixels come through a shared memory
 * segment when the server attaches one, else through plain image replies.
 */
#include "platform/screen_capture/stand_in/backends/x11/x11_backend.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/screen_capture/stand_in/backends/x11/x11_text.h"
#include "platform/screen_capture/stand_in/backends/x11/xcb_library.h"
#include "platform/screen_capture/stand_in/engine/backend_table.h"
#include "platform/screen_capture/stand_in/shared/ignore_matcher.h"
#include "platform/screen_capture/stand_in/shared/picture_ops.h"
#include "platform/screen_capture/stand_in/shared/source_ids.h"

namespace VANTRELL_SCREEN_CAPTURE {
namespace {

// What ignored windows leave in a desktop frame.
constexpr uint32_t kIgnoredFill = 0xFF808080u;
// Side in pixels of the square picture that Icon scales every chosen icon into.
constexpr int kIconSide = 32;
// Both caps are the long_length of a property request, so an oversized title or icon written by a
// client is cut at the cap rather than making one reply arbitrarily large.
constexpr uint32_t kMaxTitleWords = 4096;     // 16 KiB of title
constexpr uint32_t kMaxIconWords = 1u << 20;  // 4 MiB of icons
// How far below a root child FindClientLocked descends looking for WM_STATE: the child itself,
// then up to four levels of its descendants.
constexpr int kMaxClientSearchDepth = 4;
// How long a shared monitor may be missing from the layout before its share
// ends.
// How long a request sequence waits for the display server's replies.
constexpr auto kReplyDeadline = std::chrono::milliseconds(1000);
// BeginLocked uses this instead of kReplyDeadline while m_late is set, so a server that stopped
// answering costs each later sequence a quarter second, not a full one.
constexpr auto kBusyReplyDeadline = std::chrono::milliseconds(250);
// Counted from the first tracked grab that finds the monitor missing: GrabDesktopLocked answers
// kNoFrame before it passes and kSourceGone after.
constexpr auto kMonitorGoneAfter = std::chrono::seconds(1);
// The desktop's name when RandR lists no monitors: the whole root.
constexpr const char* kWholeRoot = "the whole screen";

// Monitor names to desktop ids, for every X11 backend of the process.
MonitorIds& Ids() {
  // Function-local static built on first use: one map shared by every XcbBackend and outliving
  // each of them.
  static MonitorIds ids;
  return ids;
}

// X error codes this backend tells apart.
constexpr uint8_t kBadWindow = 3;
constexpr uint8_t kBadPixmap = 4;
constexpr uint8_t kBadMatch = 8;
constexpr uint8_t kBadDrawable = 9;

// Errors meaning the named window, pixmap or drawable no longer exists; callers turn them into
// kSourceGone. BadMatch is not among them: FetchLocked treats it as a failed read of a source that
// still exists.
bool isGoneCode(uint8_t code) {
  return code == kBadWindow || code == kBadPixmap || code == kBadDrawable;
}

// libxcb hands out replies, errors and events allocated with malloc, so they are released with
// free; Reply wraps them so every early return frees them.
struct FreeDeleter {
  void operator()(void* pointer) const noexcept { std::free(pointer); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;
using Error = Reply<xcb_generic_error_t>;

// Loads the XCB entry points once per process under std::call_once; every later call gets the same
// library or null, and reason is always replaced by whatever text the first load left in failure.
XcbLibrary* LoadLibraryOnce(std::string& reason) {
  static std::once_flag once;
  static XcbLibrary library;
  static bool loaded = false;
  static std::string failure;
  std::call_once(once, [] { loaded = library.Load(failure); });
  reason = failure;
  return loaded ? &library : nullptr;
}

// Fields are 64-bit so sums such as left + width of 16-bit X coordinates and sizes cannot overflow
// while clipping.
struct Rect {
  int64_t left = 0;
  int64_t top = 0;
  int64_t width = 0;
  int64_t height = 0;
};

// Owns one XCB connection. Public members lock m_mutex and call BeginLocked; every member ending
// in Locked assumes the mutex is held and a sequence deadline is set.
class XcbBackend final : public SourceBackend {
 public:
  // The connection becomes the backend's: the destructor disconnects it. m_x refers to the static
  // XcbLibrary from LoadLibraryOnce, which lives for the whole process.
  XcbBackend(const XcbLibrary& x, xcb_connection_t* connection, const xcb_screen_t& screen,
             BackendLog log)
      : m_x(x), m_pConnection(connection), m_root(screen.root), m_log(std::move(log)) {}

  // Ends the damage watch and detaches shared memory first, because both send requests on the
  // connection that is closed last.
  ~XcbBackend() override {
    StopWatchingLocked();
    ReleaseShm();
    m_x.xcb_disconnect(m_pConnection);
  }

  // Queries the extensions and names the atoms. False with reason when the
  // display is unusable.
  bool Start(std::string& reason);

  const char* Name() const noexcept override { return "x11"; }
  // Asks the server afresh on every call; nothing of the layout is cached apart from atom names.
  std::vector<DesktopInfo> Desktops() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    BeginLocked();
    return MonitorsLocked();
  }
  std::vector<SourceWindow> Windows() override;
  bool HasWindow(int windowId) override;
  bool Icon(int windowId, Picture& icon) override;
  GrabResult Grab(const ShareTarget& target, const GrabRequest& request, Picture& picture,
                  GrabReport& report) override;
  // A nonzero XCB error is permanent for the connection; an empty string means it still works.
  // Grab checks this before and after each grab.
  std::string Lost() override {
    const int error = m_x.xcb_connection_has_error(m_pConnection);
    return error == 0 ? std::string()
                      : fmt::format("display connection closed (XCB error {})", error);
  }

 private:
  // Filled once by Start. An atom stays XCB_ATOM_NONE when interning got no reply, and
  // PropertyLocked then answers empty for it.
  struct Atoms {
    xcb_atom_t clientList = XCB_ATOM_NONE;
    xcb_atom_t netWmName = XCB_ATOM_NONE;
    xcb_atom_t utf8String = XCB_ATOM_NONE;
    xcb_atom_t compoundText = XCB_ATOM_NONE;
    xcb_atom_t wmState = XCB_ATOM_NONE;
    xcb_atom_t netWmIcon = XCB_ATOM_NONE;
    xcb_atom_t netWmPid = XCB_ATOM_NONE;
  };

  // Interns with only_if_exists 0, so the server creates the atom if it does not exist yet;
  // XCB_ATOM_NONE when no reply came.
  xcb_atom_t Atom(const char* name);
  // Every request sequence (a list, a grab, an icon) starts here: its replies
  // are awaited until one deadline, about a second away (a quarter of that
  // while the server has not answered since a reply came late).
  void BeginLocked();
  // The reply to request sequence, or null: when the server answered with an
  // error (in error, owned by the caller, if error is not null), when the
  // connection broke, or when the deadline passed (the reply is then dropped
  // when it comes, and the rest of the sequence gives up at once).
  void* AwaitLocked(unsigned int sequence, xcb_generic_error_t** error);
  // The error a checked request gave, or null; answered false when the server
  // did not get to it in time.
  xcb_generic_error_t* CheckLocked(xcb_void_cookie_t cookie, bool& answered);
  // An atom's name; "" when the server has none for it.
  std::string AtomNameLocked(xcb_atom_t atom);
  // A property's bytes (at most maxWords 32-bit units); empty when absent.
  std::string PropertyLocked(xcb_window_t window, xcb_atom_t property, xcb_atom_t& type,
                             uint8_t& format, uint32_t maxWords);
  std::vector<DesktopInfo> MonitorsLocked();
  // The root's size at (0, 0); a zero rectangle when no reply came.
  Rect RootRectLocked();
  // Windows to list: the window manager's _NET_CLIENT_LIST when it is there, else the viewable
  // children of the root.
  std::vector<xcb_window_t> TopLevelsLocked();
  std::vector<xcb_window_t> RealTopLevelsLocked(const std::vector<xcb_window_t>& listed);
  bool HasWmStateLocked(xcb_window_t window);
  // A descendant of window (or window itself) carrying WM_STATE, searched up to depth levels down;
  // XCB_WINDOW_NONE when none is found.
  xcb_window_t FindClientLocked(xcb_window_t window, int depth);
  // Position in root coordinates and size; false when the window is gone.
  bool WindowRectLocked(xcb_window_t window, Rect& rect, bool& viewable);
  std::u16string TitleLocked(xcb_window_t window);
  bool DescribeLocked(xcb_window_t window, const std::vector<DesktopInfo>& desktops,
                      SourceWindow& out);
  // Fetches w × h pixels at (x, y) of drawable: data then points at rows of
  // w × 4 bytes (B, G, R, X), valid until the next fetch. False with gone set
  // when the drawable no longer exists.
  bool FetchLocked(xcb_drawable_t drawable, int x, int y, int width, int height,
                   const uint8_t*& data, bool& gone);
  bool EnsureShmLocked(size_t size);
  void ReleaseShm();

  // What one grab reads: width × height pixels of drawable from (x, y); the
  // picture's top-left pixel lies at origin on the root, and at (watchedX,
  // watchedY) of watched, the window whose damage tells what changed (none:
  // every grab reads everything).
  struct Area {
    xcb_drawable_t drawable = XCB_NONE;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    Rect origin;
    xcb_window_t watched = XCB_WINDOW_NONE;
    // Subtracted from damage rectangles, which arrive in watched's own coordinates, to put them in
    // picture coordinates.
    int watchedX = 0;
    int watchedY = 0;
    // Only desktop areas get ignored windows painted over.
    bool desktop = false;
  };
  GrabResult GrabDesktopLocked(const ShareTarget& target, const GrabRequest& request,
                               Picture& picture, GrabReport& report);
  GrabResult GrabWindowLocked(const ShareTarget& target, const GrabRequest& request,
                              Picture& picture, GrabReport& report);
  GrabResult GrabAreaLocked(const ShareTarget& target, const Area& area, const GrabRequest& request,
                            Picture& picture, GrabReport& report);
  // The ignored windows' rectangles, in picture coordinates (unclipped).
  Region IgnoredRectsLocked(const IgnoreMatcher& ignored, const Rect& origin);
  // Damage of the tracked window since the last call, moved to picture
  // coordinates and clipped to width × height; the damage is cleared.
  Region TakeDamageLocked(const Area& area);
  // Starts watching window for damage (and the pointer image), ending what
  // was watched before.
  void WatchLocked(xcb_window_t window);
  void StopWatchingLocked();
  // Reads queued events; true when one said the pointer image changed.
  bool DrainEventsLocked();
  void LogOnce(const std::string& key, int level, const std::string& message);

  // Borrowed from LoadLibraryOnce's static library.
  const XcbLibrary& m_x;
  xcb_connection_t* const m_pConnection;
  const xcb_window_t m_root;
  const BackendLog m_log;
  Atoms m_atoms;

  std::mutex m_mutex;  // one request sequence at a time: lists, grabs, thumbnails
  bool m_randr = false;
  bool m_composite = false;
  bool m_xfixes = false;
  bool m_shm = false;  // false once attaching failed
  // Server-side id of the attached segment; with m_pShm and m_shmSize it is zero or null whenever
  // no segment is attached.
  uint32_t m_shmSegment = 0;
  uint8_t* m_pShm = nullptr;
  size_t m_shmSize = 0;
  // Windows this connection has already asked Composite to redirect; entries are never removed, so
  // each window is redirected once per backend.
  std::set<xcb_window_t> m_redirected;
  // Keys LogOnce has already used.
  std::set<std::string> m_logged;
  // Atom names the server gave; an atom keeps its name while the server runs.
  std::map<xcb_atom_t, std::string> m_atomNames;
  std::chrono::steady_clock::time_point m_deadline;  // of the running request sequence
  bool m_late = false;    // a reply came too late and the server has not answered since
  bool m_gaveUp = false;  // the running sequence passed its deadline
  Reply<xcb_get_image_reply_t> m_plainImage;  // the last plain fetch's pixels

  // What the share's previous tracked grab showed. [capture thread]
  struct Tracking {
    ShareTarget target;
    Rect origin;
    int width = 0;
    int height = 0;
    bool drawCursor = false;
    // The request's ignore list as the last tracked grab saw it, compared byte for byte by
    // SameIgnored.
    std::vector<IgnoredWindow> ignored;
    PixelRect cursor;  // where the pointer was blended, picture coordinates
    // Grey rectangles painted by the last tracked grab, read again when they may have moved.
    Region ignoredRects;
  };
  bool m_damage = false;           // Damage 1.1 and XFixes 2 regions are there
  uint8_t m_xfixesFirstEvent = 0;  // XFixes event codes start here
  xcb_window_t m_watched = XCB_WINDOW_NONE;
  uint32_t m_damageId = 0;        // damage object on m_watched
  uint32_t m_damageRegion = 0;    // XFixes region the damage is moved into
  bool m_tracking = false;        // m_tracked describes the share's picture
  bool m_cursorNotified = false;  // the pointer image changed since the share's grab
  ShareTarget m_missing;          // a shared monitor not listed since m_missingSince
  std::chrono::steady_clock::time_point m_missingSince;
  Tracking m_tracked;
};

// False for a null id, meaning the extension's library was not found; otherwise the server's
// present flag.
bool ExtensionPresent(const XcbLibrary& x, xcb_connection_t* connection, xcb_extension_t* id) {
  if (id == nullptr) return false;
  const xcb_query_extension_reply_t* data = x.xcb_get_extension_data(connection, id);
  return data != nullptr && data->present != 0;
}

// Runs before the backend is handed out, without the mutex. One deadline covers every version
// query and atom: after a timeout the remaining extensions stay off and atoms stay XCB_ATOM_NONE,
// yet Start still succeeds unless the connection broke.
bool XcbBackend::Start(std::string& reason) {
  BeginLocked();
  xcb_connection_t* c = m_pConnection;
  if (m_x.hasRandr && ExtensionPresent(m_x, c, m_x.randrId)) {
    Reply<xcb_randr_query_version_reply_t> version(static_cast<xcb_randr_query_version_reply_t*>(
        AwaitLocked((m_x.xcb_randr_query_version(c, 1, 5)).sequence, nullptr)));
    // GetMonitors needs RandR 1.5: a server answering 1.6 or 2.0 passes, 1.4 does not.
    m_randr = version != nullptr && (version->major_version > 1 ||
                                     (version->major_version == 1 && version->minor_version >= 5));
  }
  if (m_x.hasComposite && ExtensionPresent(m_x, c, m_x.compositeId)) {
    Reply<xcb_composite_query_version_reply_t> version(
        static_cast<xcb_composite_query_version_reply_t*>(
            AwaitLocked((m_x.xcb_composite_query_version(c, 0, 4)).sequence, nullptr)));
    // NameWindowPixmap needs Composite 0.2: 0.4 or 1.0 passes, 0.1 does not.
    m_composite = version != nullptr && (version->major_version > 0 || version->minor_version >= 2);
  }
  if (m_x.hasXfixes && ExtensionPresent(m_x, c, m_x.xfixesId)) {
    Reply<xcb_xfixes_query_version_reply_t> version(static_cast<xcb_xfixes_query_version_reply_t*>(
        AwaitLocked((m_x.xcb_xfixes_query_version(c, 5, 0)).sequence, nullptr)));
    // Any XFixes 1 or later turns on the cursor image read in GrabAreaLocked and allows the Damage
    // probe below.
    m_xfixes = version != nullptr && version->major_version >= 1;
  }
  // Damage is only used with XFixes, because TakeDamageLocked moves damage into an XFixes region;
  // the first XFixes event code is kept so DrainEventsLocked can recognise cursor notices.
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
    // Any reply to the version query counts; the version numbers are not checked.
    m_shm = version != nullptr;
  }
  const char* shmSwitch = std::getenv("VT_SCREEN_CAPTURE_SHM");
  // Only the exact value "0" switches MIT-SHM off; any other value leaves it on.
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
  // Lost covers only a broken connection; timeouts during the probes do not fail Start.
  if (!Lost().empty()) {
    reason = Lost();
    return false;
  }
  m_log(3,
        fmt::format("x11: MIT-SHM {}, RandR 1.5 {}, Composite {}, XFixes {}, Damage {}{}",
                    m_shm ? "yes" : "no", m_randr ? "yes" : "no", m_composite ? "yes" : "no",
                    m_xfixes ? "yes" : "no", m_damage ? "yes" : "no",
                    m_x.missing.empty() ? std::string() : "; libraries not found: " + m_x.missing));
  if (std::getenv("WAYLAND_DISPLAY") != nullptr) {
    m_log(4, "x11: a Wayland session: only XWayland windows and pictures are visible here");
  }
  return true;
}

// Only names that arrived are cached; a missing reply gives "" and the next call asks again.
std::string XcbBackend::AtomNameLocked(xcb_atom_t atom) {
  const auto known = m_atomNames.find(atom);
  if (known != m_atomNames.end()) return known->second;
  Reply<xcb_get_atom_name_reply_t> reply(static_cast<xcb_get_atom_name_reply_t*>(
      AwaitLocked((m_x.xcb_get_atom_name(m_pConnection, atom)).sequence, nullptr)));
  if (reply == nullptr) return {};
  std::string name(m_x.xcb_get_atom_name_name(reply.get()),
                   static_cast<size_t>(m_x.xcb_get_atom_name_name_length(reply.get())));
  m_atomNames.emplace(atom, name);  // an atom keeps its name while the server runs
  return name;
}

void XcbBackend::BeginLocked() {
  // Example: after a late reply m_late is true, so the sequence ends 250 ms from now; once a reply
  // comes on time it is a second again.
  m_deadline = std::chrono::steady_clock::now() + (m_late ? kBusyReplyDeadline : kReplyDeadline);
  m_gaveUp = false;
}

// Flushes first so the request actually reaches the server, then loops: take the reply if it is
// there, stop on a broken connection or a passed deadline, else wait for the socket to become
// readable.
void* XcbBackend::AwaitLocked(unsigned int sequence, xcb_generic_error_t** error) {
  if (error != nullptr) *error = nullptr;
  // Once the sequence gave up, each further reply is discarded unread, so a list or grab ends
  // without waiting again.
  if (m_gaveUp) {
    m_x.xcb_discard_reply(m_pConnection, sequence);
    return nullptr;
  }
  m_x.xcb_flush(m_pConnection);
  const int descriptor = m_x.xcb_get_file_descriptor(m_pConnection);
  for (;;) {
    void* reply = nullptr;
    xcb_generic_error_t* failure = nullptr;
    // Nonzero means the server answered this sequence, with a reply or with an error; either way
    // the server is answering, so m_late is cleared.
    if (m_x.xcb_poll_for_reply(m_pConnection, sequence, &reply, &failure) != 0) {
      if (error != nullptr) {
        *error = failure;
      } else {
        std::free(failure);
      }
      m_late = false;
      return reply;
    }
    // Null without setting m_gaveUp: callers learn of the break through Lost.
    if (m_x.xcb_connection_has_error(m_pConnection) != 0) return nullptr;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        m_deadline - std::chrono::steady_clock::now());
    // The reply is discarded so XCB frees it when it arrives; the warning is logged once per run
    // of late replies, since m_late stays set until an answer comes.
    if (left.count() <= 0) {
      m_x.xcb_discard_reply(m_pConnection, sequence);
      m_gaveUp = true;
      if (!m_late) {
        m_log(4,
              "x11: the display server did not answer in time (grabbed by another client?): "
              "no frame, lists as far as they got");
      }
      m_late = true;
      return nullptr;
    }
    pollfd readable{descriptor, POLLIN, 0};
    // Waits until the deadline plus 1 ms, at most a second: with 600 ms left it waits up to 601
    // ms; either way the loop checks for the reply again.
    poll(&readable, 1, static_cast<int>(std::min<int64_t>(left.count() + 1, 1000)));
  }
}

// GetInputFocus serves as a round trip: replies come in order, so once it is answered any error
// for the earlier checked request is already queued and the poll below finds it without waiting.
xcb_generic_error_t* XcbBackend::CheckLocked(xcb_void_cookie_t cookie, bool& answered) {
  // A request with no reply is done once a later one is answered.
  std::free(AwaitLocked(m_x.xcb_get_input_focus(m_pConnection).sequence, nullptr));
  // False when the sequence gave up or the connection broke; the checked request's result is then
  // discarded and null returned.
  answered = !m_gaveUp && m_x.xcb_connection_has_error(m_pConnection) == 0;
  if (!answered) {
    m_x.xcb_discard_reply(m_pConnection, cookie.sequence);
    return nullptr;
  }
  void* reply = nullptr;
  xcb_generic_error_t* error = nullptr;
  m_x.xcb_poll_for_reply(m_pConnection, cookie.sequence, &reply, &error);
  std::free(reply);
  return error;
}

xcb_atom_t XcbBackend::Atom(const char* name) {
  Reply<xcb_intern_atom_reply_t> reply(static_cast<xcb_intern_atom_reply_t*>(AwaitLocked(
      (m_x.xcb_intern_atom(m_pConnection, 0, static_cast<uint16_t>(std::strlen(name)), name))
          .sequence,
      nullptr)));
  return reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

void XcbBackend::LogOnce(const std::string& key, int level, const std::string& message) {
  // The set remembers each key, so a message is logged the first time its key is seen and never
  // again for this backend.
  if (m_logged.insert(key).second) m_log(level, message);
}

// Reads from offset 0 without deleting, of any type. type and format are reset first, so callers
// can test type even when nothing came back: XCB_ATOM_NONE means no such property or no reply.
std::string XcbBackend::PropertyLocked(xcb_window_t window, xcb_atom_t property, xcb_atom_t& type,
                                       uint8_t& format, uint32_t maxWords) {
  type = XCB_ATOM_NONE;
  format = 0;
  if (property == XCB_ATOM_NONE) return {};
  Reply<xcb_get_property_reply_t> reply(static_cast<xcb_get_property_reply_t*>(
      AwaitLocked((m_x.xcb_get_property(m_pConnection, 0, window, property,
                                        XCB_GET_PROPERTY_TYPE_ANY, 0, maxWords))
                      .sequence,
                  nullptr)));
  if (reply == nullptr) return {};
  type = reply->type;
  format = reply->format;
  const int length = m_x.xcb_get_property_value_length(reply.get());
  // A present but empty property gives "" while type and format are still set.
  if (length <= 0) return {};
  const auto* value = static_cast<const char*>(m_x.xcb_get_property_value(reply.get()));
  return std::string(value, static_cast<size_t>(length));
}

Rect XcbBackend::RootRectLocked() {
  Reply<xcb_get_geometry_reply_t> geometry(static_cast<xcb_get_geometry_reply_t*>(
      AwaitLocked((m_x.xcb_get_geometry(m_pConnection, m_root)).sequence, nullptr)));
  if (geometry == nullptr) return {};
  return {0, 0, geometry->width, geometry->height};
}

// Asks for active monitors only. Each monitor's id comes from Ids() by its RandR name, so the same
// output keeps its id across calls.
std::vector<DesktopInfo> XcbBackend::MonitorsLocked() {
  std::vector<DesktopInfo> desktops;
  if (m_randr) {
    Reply<xcb_randr_get_monitors_reply_t> reply(static_cast<xcb_randr_get_monitors_reply_t*>(
        AwaitLocked((m_x.xcb_randr_get_monitors(m_pConnection, m_root, 1)).sequence, nullptr)));
    if (reply != nullptr) {
      for (auto it = m_x.xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
           m_x.xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t& monitor = *it.data;
        // Monitors with no area are left out.
        if (monitor.width == 0 || monitor.height == 0) continue;
        const std::string name = AtomNameLocked(monitor.name);
        if (name.empty()) continue;  // its name is gone with it
        desktops.push_back({Ids().IdOf(name), monitor.x, monitor.y, monitor.width, monitor.height,
                            monitor.primary != 0 ? 1 : 0, 100});
      }
    }
  }
  // Also taken when RandR is there but listed nothing usable or did not answer in time.
  if (desktops.empty()) {
    // No RandR monitors: the root is the one desktop.
    const Rect root = RootRectLocked();
    if (root.width > 0 && root.height > 0) {
      desktops.push_back({Ids().IdOf(kWholeRoot), 0, 0, static_cast<int32_t>(root.width),
                          static_cast<int32_t>(root.height), 1, 100});
    }
  }
  // RandR may mark none primary: the first one is then.
  if (!desktops.empty() && std::none_of(desktops.begin(), desktops.end(),
                                        [](const DesktopInfo& d) { return d.isPrimary == 1; })) {
    desktops.front().isPrimary = 1;
  }
  return desktops;
}

std::vector<xcb_window_t> XcbBackend::RealTopLevelsLocked(const std::vector<xcb_window_t>& listed) {
  // Whatever a client wrote into the list: each window once, never the root,
  // only windows that exist, show pixels and are top-level (a child of the
  // root, or a managed client inside a manager's frame).
  std::vector<xcb_window_t> unique;
  // Seeded with the root and XCB_WINDOW_NONE so both are dropped with the duplicates.
  std::set<xcb_window_t> seen{m_root, XCB_WINDOW_NONE};
  for (xcb_window_t window : listed) {
    if (seen.insert(window).second) unique.push_back(window);
  }
  // All requests are sent before any reply is awaited, so the whole list costs about one round
  // trip rather than two per window.
  std::vector<xcb_get_window_attributes_cookie_t> attributes;
  std::vector<xcb_query_tree_cookie_t> trees;
  for (xcb_window_t window : unique) {
    attributes.push_back(m_x.xcb_get_window_attributes(m_pConnection, window));
    trees.push_back(m_x.xcb_query_tree(m_pConnection, window));
  }
  std::vector<xcb_window_t> windows;
  for (size_t i = 0; i < unique.size(); ++i) {
    Reply<xcb_get_window_attributes_reply_t> attribute(
        static_cast<xcb_get_window_attributes_reply_t*>(
            AwaitLocked((attributes[i]).sequence, nullptr)));
    Reply<xcb_query_tree_reply_t> tree(
        static_cast<xcb_query_tree_reply_t*>(AwaitLocked((trees[i]).sequence, nullptr)));
    // InputOnly windows have no pixels to show; a missing reply drops the window.
    if (attribute == nullptr || tree == nullptr ||
        attribute->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) {
      continue;
    }
    // A window that is not a root child is kept only when it carries WM_STATE, which costs one
    // more round trip.
    if (tree->parent == m_root || HasWmStateLocked(unique[i])) windows.push_back(unique[i]);
  }
  return windows;
}

bool XcbBackend::HasWmStateLocked(xcb_window_t window) {
  xcb_atom_t type = XCB_ATOM_NONE;
  uint8_t format = 0;
  // Only two words are asked for: the presence of any type is all that counts.
  PropertyLocked(window, m_atoms.wmState, type, format, 2);
  return type != XCB_ATOM_NONE;
}

xcb_window_t XcbBackend::FindClientLocked(xcb_window_t window, int depth) {
  if (HasWmStateLocked(window)) return window;
  if (depth <= 0) return XCB_WINDOW_NONE;
  Reply<xcb_query_tree_reply_t> tree(static_cast<xcb_query_tree_reply_t*>(
      AwaitLocked((m_x.xcb_query_tree(m_pConnection, window)).sequence, nullptr)));
  if (tree == nullptr) return XCB_WINDOW_NONE;
  const xcb_window_t* children = m_x.xcb_query_tree_children(tree.get());
  const int count = m_x.xcb_query_tree_children_length(tree.get());
  // Children come back in stacking order, bottom first, so searching from the end finds the
  // topmost client first.
  for (int i = count - 1; i >= 0; --i) {
    const xcb_window_t found = FindClientLocked(children[i], depth - 1);
    if (found != XCB_WINDOW_NONE) return found;
  }
  return XCB_WINDOW_NONE;
}

std::vector<xcb_window_t> XcbBackend::TopLevelsLocked() {
  std::vector<xcb_window_t> windows;
  xcb_atom_t type = XCB_ATOM_NONE;
  uint8_t format = 0;
  // Up to 65536 window ids; anything else than WINDOW items of format 32 falls back to the root's
  // children.
  const std::string list = PropertyLocked(m_root, m_atoms.clientList, type, format, 65536);
  if (type == XCB_ATOM_WINDOW && format == 32) {
    // A trailing part of under four bytes is dropped.
    std::vector<xcb_window_t> listed(list.size() / 4);
    std::memcpy(listed.data(), list.data(), listed.size() * 4);
    return RealTopLevelsLocked(listed);
  }
  // No window manager keeping the list: the root's children as they stack.
  Reply<xcb_query_tree_reply_t> tree(static_cast<xcb_query_tree_reply_t*>(
      AwaitLocked((m_x.xcb_query_tree(m_pConnection, m_root)).sequence, nullptr)));
  if (tree == nullptr) return windows;
  const xcb_window_t* children = m_x.xcb_query_tree_children(tree.get());
  const int count = m_x.xcb_query_tree_children_length(tree.get());
  for (int i = 0; i < count; ++i) {
    Reply<xcb_get_window_attributes_reply_t> attributes(
        static_cast<xcb_get_window_attributes_reply_t*>(AwaitLocked(
            (m_x.xcb_get_window_attributes(m_pConnection, children[i])).sequence, nullptr)));
    // Only viewable, window-manager-handled, InputOutput root children count; each child costs its
    // own round trip here.
    if (attributes == nullptr || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
        attributes->override_redirect != 0 || attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) {
      continue;
    }
    const xcb_window_t client = FindClientLocked(children[i], kMaxClientSearchDepth);
    // A frame is replaced by the client found inside it, else listed itself.
    windows.push_back(client != XCB_WINDOW_NONE ? client : children[i]);
  }
  return windows;
}

// Sends all three requests before awaiting, so one round trip answers them; false when any of the
// three replies is missing.
bool XcbBackend::WindowRectLocked(xcb_window_t window, Rect& rect, bool& viewable) {
  const auto attributesCookie = m_x.xcb_get_window_attributes(m_pConnection, window);
  const auto geometryCookie = m_x.xcb_get_geometry(m_pConnection, window);
  // Translating (0, 0) of the window gives its top-left in root coordinates, whatever its parents.
  const auto positionCookie = m_x.xcb_translate_coordinates(m_pConnection, window, m_root, 0, 0);
  Reply<xcb_get_window_attributes_reply_t> attributes(
      static_cast<xcb_get_window_attributes_reply_t*>(
          AwaitLocked((attributesCookie).sequence, nullptr)));
  Reply<xcb_get_geometry_reply_t> geometry(
      static_cast<xcb_get_geometry_reply_t*>(AwaitLocked((geometryCookie).sequence, nullptr)));
  Reply<xcb_translate_coordinates_reply_t> position(static_cast<xcb_translate_coordinates_reply_t*>(
      AwaitLocked((positionCookie).sequence, nullptr)));
  if (attributes == nullptr || geometry == nullptr || position == nullptr) return false;
  // Viewable needs the window and all its ancestors mapped; an unmapped or iconified window is
  // not.
  viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  rect = {position->dst_x, position->dst_y, geometry->width, geometry->height};
  return true;
}

// Prefers _NET_WM_NAME in UTF-8; otherwise WM_NAME decoded by its type: STRING as ISO 8859-1,
// UTF8_STRING, or COMPOUND_TEXT. The decoders clear valid when bytes do not decode.
std::u16string XcbBackend::TitleLocked(xcb_window_t window) {
  xcb_atom_t type = XCB_ATOM_NONE;
  uint8_t format = 0;
  bool valid = true;
  std::string bytes = PropertyLocked(window, m_atoms.netWmName, type, format, kMaxTitleWords);
  std::u16string title;
  if (type == m_atoms.utf8String && format == 8) {
    title = Utf8ToUtf16(bytes, &valid);
  } else {
    bytes = PropertyLocked(window, XCB_ATOM_WM_NAME, type, format, kMaxTitleWords);
    if (type == XCB_ATOM_NONE) return {};
    if (format != 8) {
      m_log(4, fmt::format("x11: window 0x{:x}: WM_NAME of format {} skipped", window, format));
      return {};
    }
    if (type == XCB_ATOM_STRING) {
      title = Latin1ToUtf16(bytes);
    } else if (type == m_atoms.utf8String) {
      title = Utf8ToUtf16(bytes, &valid);
    } else if (type == m_atoms.compoundText) {
      title = CompoundTextToUtf16(bytes, &valid);
    } else {
      m_log(4, fmt::format("x11: window 0x{:x}: WM_NAME of an unknown encoding skipped", window));
      return {};
    }
  }
  if (!valid) {
    m_log(4, fmt::format("x11: window 0x{:x}: title has bytes that do not decode; shown as U+FFFD",
                         window));
  }
  return title;
}

bool XcbBackend::DescribeLocked(xcb_window_t window, const std::vector<DesktopInfo>& desktops,
                                SourceWindow& out) {
  Rect rect;
  bool viewable = false;
  if (!WindowRectLocked(window, rect, viewable)) return false;
  // X window ids fit 29 bits, so the cast keeps them intact.
  out.windowId = static_cast<int32_t>(window);
  out.left = static_cast<int32_t>(rect.left);
  out.top = static_cast<int32_t>(rect.top);
  out.width = static_cast<int32_t>(rect.width);
  out.height = static_cast<int32_t>(rect.height);
  out.title = TitleLocked(window);
  xcb_atom_t type = XCB_ATOM_NONE;
  uint8_t format = 0;
  const std::string pid = PropertyLocked(window, m_atoms.netWmPid, type, format, 1);
  // _NET_WM_PID is one CARDINAL; its four bytes are copied in the process's own byte order, as XCB
  // delivers them.
  if (type == XCB_ATOM_CARDINAL && format == 32 && pid.size() == 4) {
    std::memcpy(&out.processId, pid.data(), 4);
  }
  // WM_CLASS: instance NUL class NUL, in ISO 8859-1.
  const std::string wmClass = PropertyLocked(window, XCB_ATOM_WM_CLASS, type, format, 256);
  if (type == XCB_ATOM_STRING && format == 8) {
    // Example: "xterm\0XTerm\0" gives end 5, className "XTerm\0", cut at its NUL to "XTerm"; with
    // no NUL at all appName is left as it was.
    const size_t end = wmClass.find('\0');
    const std::string className =
        end == std::string::npos ? std::string() : wmClass.substr(end + 1);
    out.appName = Latin1ToUtf16(className.substr(0, className.find('\0')));
  }
  // The desktop holding the window's centre, else the first.
  const int64_t cx = rect.left + rect.width / 2;
  const int64_t cy = rect.top + rect.height / 2;
  out.desktopId = desktops.empty() ? 0 : desktops.front().desktopId;
  for (const DesktopInfo& d : desktops) {
    if (cx >= d.left && cx < int64_t{d.left} + d.width && cy >= d.top &&
        cy < int64_t{d.top} + d.height) {
      out.desktopId = d.desktopId;
      break;
    }
  }
  return true;
}

std::vector<SourceWindow> XcbBackend::Windows() {
  std::lock_guard<std::mutex> lock(m_mutex);
  BeginLocked();
  // Desktops come first so each window's desktopId can be chosen; one deadline covers the whole
  // list, so a slow server gives only the windows whose replies came.
  const std::vector<DesktopInfo> desktops = MonitorsLocked();
  std::vector<SourceWindow> windows;
  for (xcb_window_t window : TopLevelsLocked()) {
    SourceWindow described;
    if (DescribeLocked(window, desktops, described)) windows.push_back(std::move(described));
  }
  return windows;
}

// True only when the id is among the current top-level windows, with the same filters as Windows.
bool XcbBackend::HasWindow(int windowId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  BeginLocked();
  const std::vector<xcb_window_t> windows = TopLevelsLocked();
  return std::find(windows.begin(), windows.end(), static_cast<xcb_window_t>(windowId)) !=
         windows.end();
}

bool XcbBackend::Icon(int windowId, Picture& icon) {
  std::lock_guard<std::mutex> lock(m_mutex);
  BeginLocked();
  xcb_atom_t type = XCB_ATOM_NONE;
  uint8_t format = 0;
  const std::string bytes = PropertyLocked(static_cast<xcb_window_t>(windowId), m_atoms.netWmIcon,
                                           type, format, kMaxIconWords);
  // An absent or unanswered property gives false without a log line.
  if (bytes.empty()) return false;
  if (type != XCB_ATOM_CARDINAL || format != 32) {
    m_log(4, fmt::format("x11: window 0x{:x}: _NET_WM_ICON is not CARDINAL/32, skipped", windowId));
    return false;
  }
  std::vector<uint32_t> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), words.size() * 4);
  IconChoice choice;
  // PickIcon chooses one whole icon from the width, height, pixels sequence and gives its size and
  // the offset of its first pixel.
  if (!PickIcon(words.data(), words.size(), choice)) {
    m_log(4, fmt::format("x11: window 0x{:x}: _NET_WM_ICON holds no whole icon ({} words)",
                         windowId, words.size()));
    return false;
  }
  // Straight (not premultiplied) ARGB, over white.
  Picture full;
  full.Resize(static_cast<int>(choice.width), static_cast<int>(choice.height));
  for (size_t i = 0; i < full.pixels.size(); ++i) {
    const uint32_t p = words[choice.offset + i];
    const uint32_t a = p >> 24;
    uint32_t out = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
      const uint32_t c = (p >> shift) & 0xFF;
      // Each channel is blended over white: colour 0 at alpha 128 gives (0 × 128 + 255 × 127) /
      // 255 = 127; the result is always opaque.
      out |= ((c * a + 255 * (255 - a)) / 255) << shift;
    }
    full.pixels[i] = out;
  }
  ScalePicture(full, kIconSide, kIconSide, icon);
  return true;
}

// The segment only grows: a request that fits uses the current one, a larger one replaces it. The
// server writes images into it, so it is attached read-write.
bool XcbBackend::EnsureShmLocked(size_t size) {
  if (!m_shm) return false;
  if (m_shmSize >= size) return true;
  ReleaseShm();
  // Private to this process, readable and writable only by its user.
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
  // Busy server: a detach is sent in case the attach still happens, the local mapping is dropped,
  // and m_shm stays true so a later grab tries again.
  if (!answered) {
    // The server is busy: try again with a later grab.
    m_x.xcb_shm_detach(m_pConnection, segment);
    shmdt(address);
    return false;
  }
  // A refusal or a broken connection turns MIT-SHM off for good on this backend.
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
  // The detach is flushed before the local mapping goes; the segment was marked for removal at
  // attach, so it is freed once both sides are detached.
  m_x.xcb_shm_detach(m_pConnection, m_shmSegment);
  m_x.xcb_flush(m_pConnection);
  shmdt(m_pShm);
  m_pShm = nullptr;
  m_shmSize = 0;
}

// Tries shared memory first. A vanished drawable, a BadMatch or a broken connection ends there; a
// missing or short reply or another error falls back to a plain GetImage request.
bool XcbBackend::FetchLocked(xcb_drawable_t drawable, int x, int y, int width, int height,
                             const uint8_t*& data, bool& gone) {
  gone = false;
  data = nullptr;
  // Example: 1920 × 1080 pixels need 8,294,400 bytes of segment.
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
    // size is what the server wrote; less than the requested bytes means the image is not whole.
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
  // The reply is kept in m_plainImage so data stays valid after returning, until the next plain
  // fetch replaces it.
  m_plainImage.reset(static_cast<xcb_get_image_reply_t*>(AwaitLocked(
      (m_x.xcb_get_image(m_pConnection, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable,
                         static_cast<int16_t>(x), static_cast<int16_t>(y),
                         static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u))
          .sequence,
      &raw)));
  Error error(raw);
  if (m_plainImage == nullptr) {
    // After the sequence gave up the request is discarded and this gives a plain false, neither
    // gone nor a frame.
    gone = !Lost().empty() || (error != nullptr && isGoneCode(error->error_code));
    return false;
  }
  const int length = m_x.xcb_get_image_data_length(m_plainImage.get());
  // Logged once per backend under its key, whatever the sizes.
  if (length < 0 || static_cast<size_t>(length) < bytes) {
    LogOnce(
        "short-image", 4,
        fmt::format("x11: image of {} bytes for {} × {} pixels skipped", length, width, height));
    return false;
  }
  data = m_x.xcb_get_image_data(m_plainImage.get());
  return true;
}

// Targets are the matcher's handles plus, when it matches by name, each top-level window whose
// process id and title match. Only viewable windows give rectangles.
Region XcbBackend::IgnoredRectsLocked(const IgnoreMatcher& ignored, const Rect& origin) {
  std::vector<xcb_window_t> targets(ignored.Handles().begin(), ignored.Handles().end());
  if (ignored.MatchesByName()) {
    // Described against no desktops: desktopId is not used here.
    const std::vector<DesktopInfo> desktops;
    for (xcb_window_t window : TopLevelsLocked()) {
      SourceWindow described;
      if (!DescribeLocked(window, desktops, described)) continue;
      if (ignored.MatchesName(described.processId, described.title)) targets.push_back(window);
    }
  }
  Region rects;
  for (xcb_window_t window : targets) {
    Rect rect;
    bool viewable = false;
    if (!WindowRectLocked(window, rect, viewable) || !viewable) continue;
    // Example: a window at (2000, 100) over a monitor whose origin is (1920, 0) gives a rectangle
    // at (80, 100).
    rects.push_back({static_cast<int>(rect.left - origin.left),
                     static_cast<int>(rect.top - origin.top), static_cast<int>(rect.width),
                     static_cast<int>(rect.height)});
  }
  return rects;
}

void XcbBackend::WatchLocked(xcb_window_t window) {
  StopWatchingLocked();
  // The first watch creates the XFixes region that every damage subtract reuses and asks for
  // cursor-change events on the root; both stay for the backend's life.
  if (m_damageRegion == 0) {
    m_damageRegion = m_x.xcb_generate_id(m_pConnection);
    m_x.xcb_xfixes_create_region(m_pConnection, m_damageRegion, 0, nullptr);
    m_x.xcb_xfixes_select_cursor_input(m_pConnection, m_root,
                                       XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
  }
  m_damageId = m_x.xcb_generate_id(m_pConnection);
  // NON_EMPTY reporting sends one event when damage appears; the damage itself is read by
  // TakeDamageLocked.
  m_x.xcb_damage_create(m_pConnection, m_damageId, window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
  m_watched = window;
}

void XcbBackend::StopWatchingLocked() {
  // A window's damage object goes with the window: destroying it again gives
  // an error event, which DrainEventsLocked reads and drops.
  if (m_damageId != 0) m_x.xcb_damage_destroy(m_pConnection, m_damageId);
  m_damageId = 0;
  m_watched = XCB_WINDOW_NONE;
  // Clearing m_tracking makes the next tracked grab read the whole area.
  m_tracking = false;
}

bool XcbBackend::DrainEventsLocked() {
  bool cursorChanged = false;
  while (xcb_generic_event_t* event = m_x.xcb_poll_for_event(m_pConnection)) {
    // The top bit marks events sent by a client, so it is masked off; every other event, damage
    // notices and errors included, is freed unread.
    const uint8_t type = event->response_type & 0x7F;
    if (m_xfixesFirstEvent != 0 && type == m_xfixesFirstEvent + XCB_XFIXES_CURSOR_NOTIFY) {
      cursorChanged = true;
    }
    std::free(event);
  }
  return cursorChanged;
}

Region XcbBackend::TakeDamageLocked(const Area& area) {
  // Subtracting with no repair region moves all accumulated damage into m_damageRegion and empties
  // the damage object.
  m_x.xcb_damage_subtract(m_pConnection, m_damageId, XCB_NONE, m_damageRegion);
  Reply<xcb_xfixes_fetch_region_reply_t> reply(static_cast<xcb_xfixes_fetch_region_reply_t*>(
      AwaitLocked((m_x.xcb_xfixes_fetch_region(m_pConnection, m_damageRegion)).sequence, nullptr)));
  Region damaged;
  if (reply == nullptr) {
    // No answer: all of it may have changed.
    damaged.push_back({0, 0, area.width, area.height});
    return damaged;
  }
  const xcb_rectangle_t* rects = m_x.xcb_xfixes_fetch_region_rectangles(reply.get());
  const int count = m_x.xcb_xfixes_fetch_region_rectangles_length(reply.get());
  for (int i = 0; i < count; ++i) {
    // Example: a desktop area at x 1920 with damage on the root at (2000, 50, 100, 20) gives (80,
    // 50, 100, 20), then clipped to the area.
    const PixelRect rect = ClipRect(
        {rects[i].x - area.watchedX, rects[i].y - area.watchedY, rects[i].width, rects[i].height},
        area.width, area.height);
    if (rect.width > 0) damaged.push_back(rect);
  }
  return damaged;
}

namespace {

bool SameRect(const PixelRect& a, const PixelRect& b) {
  return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height;
}

bool SameRegion(const Region& a, const Region& b) {
  // Same count and equal rectangles in the same order.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), SameRect);
}

bool SameIgnored(const std::vector<IgnoredWindow>& a, const std::vector<IgnoredWindow>& b) {
  // Same count and the same bytes in the same order; two empty lists are the same.
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(IgnoredWindow)) == 0);
}

}  // namespace

GrabResult XcbBackend::GrabAreaLocked(const ShareTarget& target, const Area& area,
                                      const GrabRequest& request, Picture& picture,
                                      GrabReport& report) {
  // Only tracked grabs with Damage and a window to watch read partially; a tracked grab that
  // cannot watch ends the old watch so its tracking state is never reused.
  const bool watch = request.tracked && m_damage && area.watched != XCB_WINDOW_NONE;
  if (request.tracked && !watch) StopWatchingLocked();
  // Events are read by any grab, the cursor notice kept for the share's.
  m_cursorNotified = DrainEventsLocked() || m_cursorNotified;
  // Only a watching grab consumes the cursor notice; other grabs keep it set for the share's next
  // grab.
  const bool cursorNotified = watch && m_cursorNotified;
  if (watch) m_cursorNotified = false;
  const IgnoreMatcher ignored(*request.ignored);
  // Grey fills are only for desktop areas, and only when something is ignored.
  const Region ignoredRects =
      area.desktop && !ignored.Empty() ? IgnoredRectsLocked(ignored, area.origin) : Region{};
  Reply<xcb_xfixes_get_cursor_image_reply_t> cursor;
  PixelRect cursorRect;
  if (request.drawCursor && m_xfixes) {
    cursor.reset(static_cast<xcb_xfixes_get_cursor_image_reply_t*>(
        AwaitLocked((m_x.xcb_xfixes_get_cursor_image(m_pConnection)).sequence, nullptr)));
    const uint64_t pixels = cursor != nullptr ? uint64_t{cursor->width} * cursor->height : 0;
    // length: 4-byte units after the header.
    if (pixels == 0 || cursor->length < pixels) {
      cursor.reset();
    } else {
      // The pointer position minus its hotspot gives the image's top-left on the root: at (2000,
      // 300) with hotspot (4, 4) and origin (1920, 0) it is (76, 296).
      cursorRect = {static_cast<int>(cursor->x - cursor->xhot - area.origin.left),
                    static_cast<int>(cursor->y - cursor->yhot - area.origin.top), cursor->width,
                    cursor->height};
    }
  }

  bool whole = true;
  Region changed;
  if (watch) {
    // Switching to another watched window ends the old watch, which also clears m_tracking.
    if (m_watched != area.watched) WatchLocked(area.watched);
    // A whole read is needed when anything that shaped the last picture differs, including the
    // size of the picture passed in: partial reads assume picture still holds the previous frame.
    whole = !m_tracking || !(m_tracked.target == target) || picture.width != area.width ||
            picture.height != area.height || m_tracked.origin.left != area.origin.left ||
            m_tracked.origin.top != area.origin.top || m_tracked.drawCursor != request.drawCursor ||
            !SameIgnored(m_tracked.ignored, *request.ignored);
    // Taken before the read: what changes in between is read now and again next time.
    changed = TakeDamageLocked(area);
  }
  if (!whole) {
    const bool damaged = !changed.empty();
    // The pointer and the grey fills are drawn over the screen's pixels: where
    // they were and where they are now is read again when anything moved.
    if (request.drawCursor &&
        (damaged || cursorNotified || !SameRect(cursorRect, m_tracked.cursor))) {
      // The old rectangle is read again to remove the pointer drawn there, the new one to draw it
      // over fresh pixels.
      changed.push_back(m_tracked.cursor);
      changed.push_back(cursorRect);
    }
    // Same for grey fills: where they were is read again and where they are is painted again.
    if (damaged || !SameRegion(ignoredRects, m_tracked.ignoredRects)) {
      changed.insert(changed.end(), m_tracked.ignoredRects.begin(), m_tracked.ignoredRects.end());
      changed.insert(changed.end(), ignoredRects.begin(), ignoredRects.end());
    }
    Region clipped;
    for (const PixelRect& rect : changed) {
      const PixelRect r = ClipRect(rect, area.width, area.height);
      if (r.width > 0) clipped.push_back(r);
    }
    changed = std::move(clipped);
    // Nothing changed inside the area: the picture and tracking state are left as they were.
    if (changed.empty()) return GrabResult::kUnchanged;
  }

  bool gone = false;
  const uint8_t* data = nullptr;
  if (whole) {
    if (!FetchLocked(area.drawable, area.x, area.y, area.width, area.height, data, gone)) {
      // A failed read clears m_tracking so the next grab reads the whole area.
      m_tracking = false;
      return gone ? GrabResult::kSourceGone : GrabResult::kNoFrame;
    }
    CopyOpaque(data, area.width * 4, area.width, area.height, picture);
    report.updated = WholePicture(picture);
  } else {
    // One read of the rectangle around the changes; only the changes are copied.
    const PixelRect box = BoundingBox(changed);
    // Example: changes (10, 10, 5, 5) and (100, 40, 10, 10) give a box of (10, 10, 100, 40): one
    // fetch of 4000 pixels, of which 125 are copied.
    if (!FetchLocked(area.drawable, area.x + box.left, area.y + box.top, box.width, box.height,
                     data, gone)) {
      m_tracking = false;
      return gone ? GrabResult::kSourceGone : GrabResult::kNoFrame;
    }
    CopyOpaqueRegion(data, box.width * 4, box.left, box.top, changed, picture);
    report.updated = std::move(changed);
  }
  // Painted on every frame, since the read just put screen pixels back underneath.
  for (const PixelRect& rect : ignoredRects) {
    FillRect(picture, rect.left, rect.top, rect.width, rect.height, kIgnoredFill);
  }
  if (cursor != nullptr) {
    BlendPremultiplied(picture, cursorRect.left, cursorRect.top,
                       m_x.xcb_xfixes_get_cursor_image_cursor_image(cursor.get()), cursor->width,
                       cursor->height);
  }
  // Only watching grabs record what the picture shows; untracked grabs never touch it.
  if (watch) {
    m_tracking = true;
    m_tracked.target = target;
    m_tracked.origin = area.origin;
    m_tracked.drawCursor = request.drawCursor;
    m_tracked.ignored = *request.ignored;
    m_tracked.cursor = cursor != nullptr ? cursorRect : PixelRect{};
    m_tracked.ignoredRects = ignoredRects;
  }
  return GrabResult::kFrame;
}

GrabResult XcbBackend::GrabDesktopLocked(const ShareTarget& target, const GrabRequest& request,
                                         Picture& picture, GrabReport& report) {
  // The monitor is looked up by id in a fresh layout on every grab.
  const std::vector<DesktopInfo> desktops = MonitorsLocked();
  const auto found = std::find_if(desktops.begin(), desktops.end(),
                                  [&](const DesktopInfo& d) { return d.desktopId == target.id; });
  if (found == desktops.end()) {
    // A layout change may take a monitor away and set it again (RandR replaces
    // a monitor that way): a share waits a moment, showing nothing, before it
    // takes the monitor for removed. Its id never names another monitor.
    if (!request.tracked) return GrabResult::kSourceGone;
    const auto now = std::chrono::steady_clock::now();
    // The wait starts at the first miss of this target and restarts when another target goes
    // missing: missed at t, a grab at t + 0.5 s gives kNoFrame, one at t + 1 s gives kSourceGone.
    if (!(m_missing == target)) {
      m_missing = target;
      m_missingSince = now;
    }
    return now - m_missingSince >= kMonitorGoneAfter ? GrabResult::kSourceGone
                                                     : GrabResult::kNoFrame;
  }
  // Found again: a later miss starts a new wait.
  if (request.tracked) m_missing = ShareTarget{};
  // A monitor may reach past the root while the layout changes: read what is there.
  const Rect root = RootRectLocked();
  // Example: a monitor at (-100, 0, 1920, 1080) on a 3000 × 1080 root reads x 0 to 1820, an area
  // 1820 wide.
  const int64_t x0 = std::max<int64_t>(found->left, 0);
  const int64_t y0 = std::max<int64_t>(found->top, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{found->left} + found->width, root.width);
  const int64_t y1 = std::min<int64_t>(int64_t{found->top} + found->height, root.height);
  if (x1 <= x0 || y1 <= y0) return GrabResult::kNoFrame;
  Area area;
  area.drawable = m_root;
  area.x = static_cast<int>(x0);
  area.y = static_cast<int>(y0);
  area.width = static_cast<int>(x1 - x0);
  area.height = static_cast<int>(y1 - y0);
  area.origin = {x0, y0, x1 - x0, y1 - y0};
  // Damage on the root comes in root coordinates, hence watchedX and watchedY equal to the area's
  // offset.
  area.watched = m_root;
  area.watchedX = area.x;
  area.watchedY = area.y;
  area.desktop = true;
  return GrabAreaLocked(target, area, request, picture, report);
}

GrabResult XcbBackend::GrabWindowLocked(const ShareTarget& target, const GrabRequest& request,
                                        Picture& picture, GrabReport& report) {
  const auto window = static_cast<xcb_window_t>(target.id);
  Rect rect;
  bool viewable = false;
  if (!WindowRectLocked(window, rect, viewable)) return GrabResult::kSourceGone;
  if (!viewable) return GrabResult::kNoFrame;  // unmapped or minimised: no pixels
  // An empty window gives no frame but stays shared.
  if (rect.width < 1 || rect.height < 1) return GrabResult::kNoFrame;
  Reply<xcb_get_geometry_reply_t> geometry(static_cast<xcb_get_geometry_reply_t*>(
      AwaitLocked((m_x.xcb_get_geometry(m_pConnection, window)).sequence, nullptr)));
  if (geometry == nullptr) return GrabResult::kSourceGone;
  // Pixels are read as 32-bit B, G, R, X words, so only depths 24 and 32 are captured; logged once
  // per window.
  if (geometry->depth != 24 && geometry->depth != 32) {
    LogOnce(fmt::format("depth-{:x}", window), 4,
            fmt::format("x11: window 0x{:x} has depth {}: not captured", window, geometry->depth));
    return GrabResult::kNoFrame;
  }
  if (m_composite) {
    // Automatic redirection keeps the server drawing the window on screen while its pixmap holds
    // the whole window, covered parts too. Any answer but a gone code marks it redirected.
    if (m_redirected.count(window) == 0) {
      bool answered = false;
      Error error(CheckLocked(m_x.xcb_composite_redirect_window_checked(
                                  m_pConnection, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC),
                              answered));
      if (!answered) return GrabResult::kNoFrame;
      if (error != nullptr && isGoneCode(error->error_code)) return GrabResult::kSourceGone;
      // BadAccess: another client redirects it by hand; its pixmap is still there.
      m_redirected.insert(window);
    }
    // Named for each frame: a resize or a new mapping makes a new pixmap.
    const xcb_pixmap_t pixmap = m_x.xcb_generate_id(m_pConnection);
    bool answered = false;
    Error error(CheckLocked(
        m_x.xcb_composite_name_window_pixmap_checked(m_pConnection, window, pixmap), answered));
    if (!answered) {
      m_x.xcb_free_pixmap(m_pConnection, pixmap);
      return GrabResult::kNoFrame;
    }
    if (error == nullptr) {
      Area area;
      area.drawable = pixmap;
      // The named pixmap includes the border, so reading starts border_width in; watchedX and
      // watchedY stay 0 since window damage is in the window's own coordinates.
      area.x = geometry->border_width;
      area.y = geometry->border_width;
      area.width = geometry->width;
      area.height = geometry->height;
      area.origin = rect;
      area.watched = window;
      const GrabResult result = GrabAreaLocked(target, area, request, picture, report);
      // The pixmap is freed after every grab and named anew on the next.
      m_x.xcb_free_pixmap(m_pConnection, pixmap);
      // kNoFrame from the pixmap, or an error that is not a gone code, falls through to reading
      // the root unless the connection broke.
      if (result != GrabResult::kNoFrame) return result;
      if (!Lost().empty()) return GrabResult::kSourceGone;
    } else if (isGoneCode(error->error_code)) {
      return GrabResult::kSourceGone;
    }
  }
  // Without Composite: the window's visible area on the root, clipped to it.
  const Rect root = RootRectLocked();
  const int64_t x0 = std::max<int64_t>(rect.left, 0);
  const int64_t y0 = std::max<int64_t>(rect.top, 0);
  const int64_t x1 = std::min(rect.left + rect.width, root.width);
  const int64_t y1 = std::min(rect.top + rect.height, root.height);
  if (x1 <= x0 || y1 <= y0) return GrabResult::kNoFrame;
  Area area;
  area.drawable = m_root;
  area.x = static_cast<int>(x0);
  area.y = static_cast<int>(y0);
  area.width = static_cast<int>(x1 - x0);
  area.height = static_cast<int>(y1 - y0);
  area.origin = {x0, y0, x1 - x0, y1 - y0};
  return GrabAreaLocked(target, area, request, picture, report);
}

GrabResult XcbBackend::Grab(const ShareTarget& target, const GrabRequest& request, Picture& picture,
                            GrabReport& report) {
  std::lock_guard<std::mutex> lock(m_mutex);
  BeginLocked();
  // A broken connection reports the source gone without trying.
  GrabResult result = GrabResult::kSourceGone;
  if (Lost().empty()) {
    result = target.kind == SourceKind::kDesktop
                 ? GrabDesktopLocked(target, request, picture, report)
                 : GrabWindowLocked(target, request, picture, report);
  }
  // Checked again after the grab, so a connection that broke midway also ends the share.
  if (!Lost().empty()) result = GrabResult::kSourceGone;
  if (result == GrabResult::kSourceGone) {
    // A gone source ends the watch so its tracking state cannot match a later share.
    if (request.tracked) StopWatchingLocked();
    report.why = Lost();
    if (report.why.empty()) {
      // With the connection still up, the reason names the monitor by its name in Ids() or the
      // window by its hex id.
      report.why = target.kind == SourceKind::kDesktop
                       ? fmt::format("monitor {} was removed", Ids().NameOf(target.id))
                       : fmt::format("window 0x{:x} is gone", static_cast<uint32_t>(target.id));
    }
  }
  return result;
}

}  // namespace

std::shared_ptr<SourceBackend> OpenX11Backend(const BackendContext& context, std::string& reason) {
  const BackendLog& log = context.log;
  XcbLibrary* x = LoadLibraryOnce(reason);
  if (x == nullptr) return nullptr;
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || display[0] == '\0') {
    reason = "DISPLAY is not set";
    return nullptr;
  }
  int screenNumber = 0;
  // xcb_connect returns a connection object even when it fails, which must still be passed to
  // xcb_disconnect; screenNumber comes from DISPLAY.
  xcb_connection_t* connection = x->xcb_connect(display, &screenNumber);
  if (x->xcb_connection_has_error(connection) != 0) {
    x->xcb_disconnect(connection);
    reason = fmt::format("display \"{}\" cannot be opened", display);
    return nullptr;
  }
  const xcb_setup_t* setup = x->xcb_get_setup(connection);
  xcb_screen_iterator_t screens = x->xcb_setup_roots_iterator(setup);
  // Steps the roots iterator to the screen DISPLAY named; too few screens leave rem at 0.
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) x->xcb_screen_next(&screens);
  if (screens.rem <= 0 || screens.data == nullptr) {
    x->xcb_disconnect(connection);
    reason = fmt::format("display \"{}\" has no screen {}", display, screenNumber);
    return nullptr;
  }
  const xcb_screen_t& screen = *screens.data;
  // The root visual must be 32 bits a pixel with 8-bit masks: B, G, R, X bytes.
  uint8_t bitsPerPixel = 0;
  const xcb_format_t* formats = x->xcb_setup_pixmap_formats(setup);
  for (int i = 0; i < x->xcb_setup_pixmap_formats_length(setup); ++i) {
    // The pixmap format for the root depth gives its bits per pixel; the last match wins.
    if (formats[i].depth == screen.root_depth) bitsPerPixel = formats[i].bits_per_pixel;
  }
  const xcb_visualtype_t* visual = nullptr;
  for (auto depths = x->xcb_screen_allowed_depths_iterator(&screen); depths.rem > 0 && !visual;
       x->xcb_depth_next(&depths)) {
    const xcb_visualtype_t* visuals = x->xcb_depth_visuals(depths.data);
    for (int i = 0; i < x->xcb_depth_visuals_length(depths.data); ++i) {
      if (visuals[i].visual_id == screen.root_visual) visual = &visuals[i];
    }
  }
  // Any other layout is refused: a 16-bit root or one with other masks cannot be read as B, G, R,
  // X bytes.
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
  auto backend = std::make_unique<XcbBackend>(*x, connection, screen, log);
  // On failure the unique_ptr destroys the backend, and its destructor disconnects.
  if (!backend->Start(reason)) return nullptr;
  // Converted to the shared_ptr that the backend table expects.
  return backend;
}

}  // namespace VANTRELL_SCREEN_CAPTURE
