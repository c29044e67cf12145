// The X11 backend's catalogue: the monitors (RandR, else the whole root) and
// their ids, the top-level windows, their places, titles, owners and icons.
//
// Threads and lock: Windows (and Desktops, in xcb_backend.h) come from any
// thread, HasWindow from host threads, Icon from host threads and the
// thumbnail worker thread; each takes m_mutex and starts a request sequence.
// The Locked helpers expect m_mutex held; grabs on any thread use them too.
#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "platform/screen_capture/stand_in/backends/x11/x11_text.h"
#include "platform/screen_capture/stand_in/backends/x11/xcb_backend.h"
#include "platform/screen_capture/stand_in/shared/picture_ops.h"

namespace VANTRELL_SCREEN_CAPTURE {
namespace x11 {

namespace {

constexpr int kIconSide = 32;
constexpr uint32_t kMaxTitleWords = 4096;  // 16 KiB of title
// One read of _NET_WM_ICON (4 MiB): an icon whose sizes and pixels do not fit
// in one is skipped. A set is read in at most kMaxIconReads of them.
constexpr uint32_t kMaxIconWords = 1u << 20;
constexpr int kMaxIconReads = 8;
constexpr int kMaxClientSearchDepth = 4;
// The desktop's name when RandR lists no monitors: the whole root.
constexpr const char* kWholeRoot = "the whole screen";

}  // namespace

// Monitor names to desktop ids, for every X11 backend of the process.
MonitorIds& Ids() {
  static MonitorIds ids;
  return ids;
}

Rect XcbBackend::RootRectLocked() {
  Reply<xcb_get_geometry_reply_t> geometry(static_cast<xcb_get_geometry_reply_t*>(
      AwaitLocked((m_x.xcb_get_geometry(m_pConnection, m_root)).sequence, nullptr)));
  if (geometry == nullptr) return {};
  return {0, 0, geometry->width, geometry->height};
}

std::vector<DesktopInfo> XcbBackend::MonitorsLocked(bool* answered) {
  std::vector<DesktopInfo> desktops;
  if (m_randr) {
    Reply<xcb_randr_get_monitors_reply_t> reply(static_cast<xcb_randr_get_monitors_reply_t*>(
        AwaitLocked((m_x.xcb_randr_get_monitors(m_pConnection, m_root, 1)).sequence, nullptr)));
    if (reply != nullptr) {
      for (auto it = m_x.xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
           m_x.xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t& monitor = *it.data;
        if (monitor.width == 0 || monitor.height == 0) continue;
        const std::string name = AtomNameLocked(monitor.name);
        if (name.empty()) continue;  // its name is gone with it
        desktops.push_back({Ids().IdOf(name), monitor.x, monitor.y, monitor.width, monitor.height,
                            monitor.primary != 0 ? 1 : 0, 100});
      }
    }
  }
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
  // A late reply leaves the list short: it says nothing of what is missing.
  if (answered != nullptr) *answered = !m_gaveUp && Lost().empty();
  return desktops;
}

std::vector<xcb_window_t> XcbBackend::RealTopLevelsLocked(const std::vector<xcb_window_t>& listed) {
  // Whatever a client wrote into the list: each window once, never the root,
  // only windows that exist, show pixels and are top-level (a child of the
  // root, or a managed client inside a manager's frame).
  std::vector<xcb_window_t> unique;
  std::set<xcb_window_t> seen{m_root, XCB_WINDOW_NONE};
  for (xcb_window_t window : listed) {
    if (seen.insert(window).second) unique.push_back(window);
  }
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
    if (attribute == nullptr || tree == nullptr ||
        attribute->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) {
      continue;
    }
    if (tree->parent == m_root || HasWmStateLocked(unique[i])) windows.push_back(unique[i]);
  }
  return windows;
}

bool XcbBackend::HasWmStateLocked(xcb_window_t window) {
  xcb_atom_t type = XCB_ATOM_NONE;
  uint8_t format = 0;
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
  const std::string list = PropertyLocked(m_root, m_atoms.clientList, type, format, 65536);
  if (type == XCB_ATOM_WINDOW && format == 32) {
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
    if (attributes == nullptr || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
        attributes->override_redirect != 0 || attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) {
      continue;
    }
    const xcb_window_t client = FindClientLocked(children[i], kMaxClientSearchDepth);
    windows.push_back(client != XCB_WINDOW_NONE ? client : children[i]);
  }
  return windows;
}

Answer XcbBackend::WindowRectLocked(xcb_window_t window, Rect& rect, bool& viewable) {
  const auto attributesCookie = m_x.xcb_get_window_attributes(m_pConnection, window);
  const auto geometryCookie = m_x.xcb_get_geometry(m_pConnection, window);
  const auto positionCookie = m_x.xcb_translate_coordinates(m_pConnection, window, m_root, 0, 0);
  xcb_generic_error_t* raw[3] = {};
  Reply<xcb_get_window_attributes_reply_t> attributes(
      static_cast<xcb_get_window_attributes_reply_t*>(
          AwaitLocked((attributesCookie).sequence, &raw[0])));
  Reply<xcb_get_geometry_reply_t> geometry(
      static_cast<xcb_get_geometry_reply_t*>(AwaitLocked((geometryCookie).sequence, &raw[1])));
  Reply<xcb_translate_coordinates_reply_t> position(static_cast<xcb_translate_coordinates_reply_t*>(
      AwaitLocked((positionCookie).sequence, &raw[2])));
  const Error errors[3] = {Error(raw[0]), Error(raw[1]), Error(raw[2])};
  if (attributes == nullptr || geometry == nullptr || position == nullptr) {
    for (const Error& error : errors) {
      if (error != nullptr && isGoneCode(error->error_code)) return Answer::kRefused;
    }
    return Answer::kLate;
  }
  viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  rect = {position->dst_x, position->dst_y, geometry->width, geometry->height};
  return Answer::kAnswered;
}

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
  if (WindowRectLocked(window, rect, viewable) != Answer::kAnswered) return false;
  out.windowId = static_cast<int32_t>(window);
  out.left = static_cast<int32_t>(rect.left);
  out.top = static_cast<int32_t>(rect.top);
  out.width = static_cast<int32_t>(rect.width);
  out.height = static_cast<int32_t>(rect.height);
  out.title = TitleLocked(window);
  xcb_atom_t type = XCB_ATOM_NONE;
  uint8_t format = 0;
  const std::string pid = PropertyLocked(window, m_atoms.netWmPid, type, format, 1);
  if (type == XCB_ATOM_CARDINAL && format == 32 && pid.size() == 4) {
    std::memcpy(&out.processId, pid.data(), 4);
  }
  // WM_CLASS: instance NUL class NUL, in ISO 8859-1.
  const std::string wmClass = PropertyLocked(window, XCB_ATOM_WM_CLASS, type, format, 256);
  if (type == XCB_ATOM_STRING && format == 8) {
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
  if (!BeginLocked()) return {};
  const std::vector<DesktopInfo> desktops = MonitorsLocked();
  std::vector<SourceWindow> windows;
  for (xcb_window_t window : TopLevelsLocked()) {
    SourceWindow described;
    if (DescribeLocked(window, desktops, described)) windows.push_back(std::move(described));
  }
  return windows;
}

bool XcbBackend::HasWindow(int windowId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!BeginLocked()) return false;
  const std::vector<xcb_window_t> windows = TopLevelsLocked();
  return std::find(windows.begin(), windows.end(), static_cast<xcb_window_t>(windowId)) !=
         windows.end();
}

bool XcbBackend::Icon(int windowId, Picture& icon) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!BeginLocked()) return false;
  const auto window = static_cast<xcb_window_t>(windowId);
  // The size first: a set larger than one read is read in parts, an icon
  // larger than one read skipped.
  const PropertyPart head = PropertyPartLocked(window, m_atoms.netWmIcon, 0, 0);
  if (head.type == XCB_ATOM_NONE || head.bytesAfter == 0) return false;
  if (head.type != XCB_ATOM_CARDINAL || head.format != 32) {
    m_log(4, fmt::format("x11: window 0x{:x}: _NET_WM_ICON is not CARDINAL/32, skipped", windowId));
    return false;
  }
  const size_t total = head.bytesAfter / 4;
  const IconScan scan = ScanIcons(
      total, kMaxIconWords, kMaxIconReads, static_cast<uint32_t>(kIconSide),
      [&](size_t offset, size_t count) {
        const PropertyPart part = PropertyPartLocked(
            window, m_atoms.netWmIcon, static_cast<uint32_t>(offset), static_cast<uint32_t>(count));
        std::vector<uint32_t> words(part.bytes.size() / 4);
        // Changed since its size was read: what it holds now is not the set walked.
        if (part.type != XCB_ATOM_CARDINAL || part.format != 32 ||
            offset + words.size() + part.bytesAfter / 4 != total) {
          return std::vector<uint32_t>();
        }
        std::memcpy(words.data(), part.bytes.data(), words.size() * 4);
        return words;
      });
  if (scan.skipped > 0) {
    m_log(4, fmt::format("x11: window 0x{:x}: _NET_WM_ICON: {} icon(s) larger than the read "
                         "limit of {} words skipped",
                         windowId, scan.skipped, kMaxIconWords));
  }
  if (!scan.found) {
    m_log(4, fmt::format("x11: window 0x{:x}: _NET_WM_ICON holds no whole icon ({} words)",
                         windowId, total));
    return false;
  }
  try {
    // Straight (not premultiplied) ARGB, over white.
    Picture full;
    full.Resize(static_cast<int>(scan.choice.width), static_cast<int>(scan.choice.height));
    for (size_t i = 0; i < full.pixels.size(); ++i) {
      const uint32_t p = scan.pixels[i];
      const uint32_t a = p >> 24;
      uint32_t out = 0xFF000000u;
      for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t c = (p >> shift) & 0xFF;
        out |= ((c * a + 255 * (255 - a)) / 255) << shift;
      }
      full.pixels[i] = out;
    }
    ScalePicture(full, kIconSide, kIconSide, icon);
  } catch (const std::exception& error) {
    m_log(4, fmt::format("x11: window 0x{:x}: its {}x{} icon could not be scaled ({}): no icon",
                         windowId, scan.choice.width, scan.choice.height, error.what()));
    return false;
  }
  return true;
}

}  // namespace x11
}  // namespace VANTRELL_SCREEN_CAPTURE
