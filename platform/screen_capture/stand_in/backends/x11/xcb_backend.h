// The X11 backend's class and the small types its files share. The class's
// work is kept by job, one file each:
//   x11_connection.cpp      request sequences and their deadline, atoms,
//                           properties, the log
//   x11_catalogue.cpp       monitors, top-level windows, titles, icons
//   x11_image_reader.cpp    a drawable's pixels: MIT-SHM, else plain GetImage
//   x11_change_tracker.cpp  Damage and cursor notices of the watched window
//   x11_frame_composer.cpp  one grab's picture: what changed, ignored windows'
//                           fills, the cursor
//   x11_share_target.cpp    what a share points at (monitor or window) as the
//                           area a grab reads
//   x11_connect.cpp         connecting to the server under a deadline
//   x11_open.cpp            opening the display: the visual check, the
//                           extensions, the atoms
// Only those files include this header; the backend's face is x11_backend.h.
//
// Threads and lock: host threads, the thumbnail worker thread and one share's
// capture thread may call the backend at once (source_backend.h). m_mutex
// keeps one request sequence at a time: each public entry takes it and calls
// BeginLocked; a member whose name ends in Locked expects it held. Start, the
// constructor and the destructor run while no other thread has the backend.
#pragma once

#include <fmt/format.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/screen_capture/stand_in/backends/x11/xcb_library.h"
#include "platform/screen_capture/stand_in/shared/ignore_matcher.h"
#include "platform/screen_capture/stand_in/shared/source_backend.h"
#include "platform/screen_capture/stand_in/shared/source_ids.h"

namespace VANTRELL_SCREEN_CAPTURE {
namespace x11 {

// Monitor names to desktop ids, for every X11 backend of the process
// (x11_catalogue.cpp).
MonitorIds& Ids();

// X error codes this backend tells apart.
constexpr uint8_t kBadWindow = 3;
constexpr uint8_t kBadPixmap = 4;
constexpr uint8_t kBadMatch = 8;
constexpr uint8_t kBadDrawable = 9;

// How long connecting (the setup reply too) may take.
constexpr std::chrono::milliseconds kConnectDeadline{1000};

inline bool isGoneCode(uint8_t code) {
  return code == kBadWindow || code == kBadPixmap || code == kBadDrawable;
}

// How a request the backend waited on ended. Only kRefused says anything
// about the source (BadWindow and the like: it is gone); kLate says nothing,
// so a grab gives no frame and the share goes on.
enum class Answer { kAnswered, kRefused, kLate };

struct FreeDeleter {
  void operator()(void* pointer) const noexcept { std::free(pointer); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;
using Error = Reply<xcb_generic_error_t>;

struct Rect {
  int64_t left = 0;
  int64_t top = 0;
  int64_t width = 0;
  int64_t height = 0;
};

class XcbBackend final : public SourceBackend {
 public:
  XcbBackend(const XcbLibrary& x, xcb_connection_t* connection, const xcb_screen_t& screen,
             std::string displayName, BackendLog log)
      : m_x(x),
        m_pConnection(connection),
        m_root(screen.root),
        m_displayName(std::move(displayName)),
        m_log(std::move(log)),
        m_wakeEvent(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

  ~XcbBackend() override {
    StopWatchingLocked();
    ReleaseShm();
    m_x.xcb_disconnect(m_pConnection);
    if (m_wakeEvent >= 0) close(m_wakeEvent);
  }

  // Queries the extensions and names the atoms. False with reason when the
  // display is unusable.
  bool Start(std::string& reason);

  const char* Name() const noexcept override { return "x11"; }
  std::vector<DesktopInfo> Desktops() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!BeginLocked()) return {};
    return MonitorsLocked();
  }
  std::vector<SourceWindow> Windows() override;
  bool HasWindow(int windowId) override;
  bool Icon(int windowId, Picture& icon) override;
  GrabResult Grab(const ShareTarget& target, const GrabRequest& request, Picture& picture,
                  GrabReport& report) override;
  ChangeWait WaitForChange(const ChangeWatch& watch) noexcept override;
  void WakeChangeWait() noexcept override;
  // Releases what the share made on the server: the damage object, the
  // region and the cursor selection, its window's redirection. [capture
  // thread, its last call]
  void ShareEnded() noexcept override;
  std::string Lost() override {
    const int error = m_x.xcb_connection_has_error(m_pConnection);
    return error == 0 ? std::string()
                      : fmt::format("display connection closed (XCB error {})", error);
  }

 private:
  struct Atoms {
    xcb_atom_t clientList = XCB_ATOM_NONE;
    xcb_atom_t netWmName = XCB_ATOM_NONE;
    xcb_atom_t utf8String = XCB_ATOM_NONE;
    xcb_atom_t compoundText = XCB_ATOM_NONE;
    xcb_atom_t wmState = XCB_ATOM_NONE;
    xcb_atom_t netWmIcon = XCB_ATOM_NONE;
    xcb_atom_t netWmPid = XCB_ATOM_NONE;
  };

  xcb_atom_t Atom(const char* name);
  // Every request sequence (a list, a grab, an icon) starts here: its replies
  // are awaited until one deadline, about a second away (a quarter of that
  // while the server has not answered since a reply came late). False when
  // the server has left so much unread that nothing more is sent: the
  // sequence then gives up at once (no list, no frame) without a request.
  bool BeginLocked();
  // False when a server that stopped answering has left more than a bound of
  // what was sent unread: a further write could wait for ever.
  bool RoomToSendLocked();
  // Flushes when RoomToSendLocked: never waits on a stopped server.
  void FlushLocked();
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
  // count 32-bit units of a property from offset (in units), and how many
  // bytes follow them; type XCB_ATOM_NONE when absent or not answered.
  struct PropertyPart {
    xcb_atom_t type = XCB_ATOM_NONE;
    uint8_t format = 0;
    std::string bytes;
    uint32_t bytesAfter = 0;
  };
  PropertyPart PropertyPartLocked(xcb_window_t window, xcb_atom_t property, uint32_t offset,
                                  uint32_t count);
  // The monitors; answered (when not null) says whether the server answered
  // every request of the list, so that a missing monitor is missing.
  std::vector<DesktopInfo> MonitorsLocked(bool* answered = nullptr);
  Rect RootRectLocked();
  std::vector<xcb_window_t> TopLevelsLocked();
  std::vector<xcb_window_t> RealTopLevelsLocked(const std::vector<xcb_window_t>& listed);
  bool HasWmStateLocked(xcb_window_t window);
  xcb_window_t FindClientLocked(xcb_window_t window, int depth);
  // Position in root coordinates and size when kAnswered; kRefused when the
  // window is gone.
  Answer WindowRectLocked(xcb_window_t window, Rect& rect, bool& viewable);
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
    int watchedX = 0;
    int watchedY = 0;
    bool desktop = false;
  };
  // The part of rect (root coordinates) that lies on the root, as an area
  // read from the root; false when none does.
  bool OnRootLocked(const Rect& rect, Area& area);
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
  // Reads what the server sent without waiting: true when a damage or cursor
  // notice was among it (the cursor notice is kept for the next grab).
  bool NoticeArrivedLocked();
  // Whether the pointer is no longer where the share's last grab drew it.
  bool PointerMovedLocked();
  void LogOnce(const std::string& key, int level, const std::string& message);

  const XcbLibrary& m_x;
  xcb_connection_t* const m_pConnection;
  const xcb_window_t m_root;
  const std::string m_displayName;  // as $DISPLAY named it
  const BackendLog m_log;
  Atoms m_atoms;

  std::mutex m_mutex;  // one request sequence at a time: lists, grabs, thumbnails
  bool m_randr = false;
  bool m_composite = false;
  bool m_xfixes = false;
  bool m_shm = false;  // false once attaching failed
  uint32_t m_shmSegment = 0;
  uint8_t* m_pShm = nullptr;
  size_t m_shmSize = 0;
  // Windows redirected for the share, true when this connection did it (an
  // automatic redirection lasts as long as the window); false when another
  // client had redirected it by hand.
  std::map<xcb_window_t, bool> m_redirected;
  // The id each window grab names the window's pixmap by, freed at the end of
  // that grab: a new id a frame would use up the client's range in a day at
  // 30 fps, and libxcb then asks the server for more and waits without a
  // deadline. 0 until the first window grab.
  xcb_pixmap_t m_framePixmap = 0;
  // The window a thumbnail's grab redirected, undone after that grab.
  xcb_window_t m_grabRedirected = XCB_WINDOW_NONE;
  std::set<std::string> m_logged;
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
    std::vector<IgnoredWindow> ignored;
    PixelRect cursor;  // where the pointer was blended, picture coordinates
    Region ignoredRects;
  };
  bool m_damage = false;           // Damage 1.1 and XFixes 2 regions are there
  uint8_t m_xfixesFirstEvent = 0;  // XFixes event codes start here
  xcb_window_t m_watched = XCB_WINDOW_NONE;
  uint32_t m_damageId = 0;             // damage object on m_watched
  uint32_t m_damageRegion = 0;         // XFixes region the damage is moved into
  bool m_tracking = false;             // m_tracked describes the share's picture
  bool m_cursorNotified = false;       // the pointer image changed since the share's grab
  bool m_pointerDrawn = false;         // the share's last grab drew the pointer at:
  int m_pointerX = 0, m_pointerY = 0;  // its root position then
  const int m_wakeEvent;               // an eventfd that ends a wait for change; -1: none
  ShareTarget m_missing;               // a shared monitor not listed since m_missingSince
  std::chrono::steady_clock::time_point m_missingSince;
  Tracking m_tracked;
};

}  // namespace x11
}  // namespace VANTRELL_SCREEN_CAPTURE
