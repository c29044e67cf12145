// The GDI backend of Windows builds: what any Windows (and wine) gives without
// the newer capture interfaces.
//   desktops        EnumDisplayMonitors + GetMonitorInfoW; ids stable by the
//                   display device name (\\.\DISPLAY1), see source_ids.h
//   windows         EnumWindows: visible, titled, not WS_EX_TOOLWINDOW, not
//                   cloaked (DWMWA_CLOAKED); titles with InternalGetWindowText,
//                   which sends no message (a busy window cannot hold us)
//   frames          BitBlt (SRCCOPY | CAPTUREBLT) from the screen DC into a
//                   top-down 32-bit DIB section; a window share copies the
//                   window's rectangle of the screen, so only its visible parts
//   icons           WM_GETICON (big, then small), else the class icon, drawn
//                   with DrawIconEx into a 32 × 32 DIB; none where refused
//   cursor          GetCursorInfo + GetIconInfo for the hotspot + DrawIconEx
//   ignored windows their rectangles filled in desktop frames
#include <dwmapi.h>
#include <fmt/format.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen_capture/stand_in/engine/backend_table.h"
#include "platform/screen_capture/stand_in/shared/ignore_matcher.h"
#include "platform/screen_capture/stand_in/shared/picture_ops.h"
#include "platform/screen_capture/stand_in/shared/source_backend.h"
#include "platform/screen_capture/stand_in/shared/source_ids.h"

namespace VANTRELL_SCREEN_CAPTURE {
namespace {

constexpr int kIconSide = 32;
// How often window titles are read again for the ignore-by-name records.
constexpr auto kNameRefresh = std::chrono::seconds(1);
// Pictures are compared in blocks of this many pixels a side.
constexpr int kCompareBlock = 32;

HWND ToHandle(int32_t windowId) {
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(static_cast<uint32_t>(windowId)));
}

int32_t ToId(HWND window) {
  return static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window)));
}

// A top-down 32-bit DIB section selected into a memory DC.
class Canvas {
 public:
  Canvas() = default;
  ~Canvas() { Release(); }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  bool Ensure(HDC reference, int width, int height) {
    if (m_bitmap != nullptr && width == m_width && height == m_height) return true;
    Release();
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    m_dc = CreateCompatibleDC(reference);
    m_bitmap = CreateDIBSection(m_dc, &info, DIB_RGB_COLORS, &m_pBits, nullptr, 0);
    if (m_dc == nullptr || m_bitmap == nullptr) {
      Release();
      return false;
    }
    m_previous = SelectObject(m_dc, m_bitmap);
    m_width = width;
    m_height = height;
    return true;
  }
  HDC Dc() const { return m_dc; }
  const uint8_t* Bits() const { return static_cast<const uint8_t*>(m_pBits); }

 private:
  void Release() {
    if (m_dc != nullptr && m_previous != nullptr) SelectObject(m_dc, m_previous);
    if (m_bitmap != nullptr) DeleteObject(m_bitmap);
    if (m_dc != nullptr) DeleteDC(m_dc);
    m_dc = nullptr;
    m_bitmap = nullptr;
    m_previous = nullptr;
    m_pBits = nullptr;
    m_width = m_height = 0;
  }

  HDC m_dc = nullptr;
  HBITMAP m_bitmap = nullptr;
  HGDIOBJ m_previous = nullptr;
  void* m_pBits = nullptr;
  int m_width = 0;
  int m_height = 0;
};

// Display device names to desktop ids, for every GDI backend of the process.
MonitorIds& Ids() {
  static MonitorIds ids;
  return ids;
}

struct Monitor {
  int32_t id;  // stable, from the device name
  RECT rect;
  bool primary;
};

BOOL CALLBACK CollectMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM context) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof(info);
  if (GetMonitorInfoW(monitor, &info)) {
    const std::wstring device(info.szDevice);
    reinterpret_cast<std::vector<Monitor>*>(context)->push_back(
        {Ids().IdOf(ToUtf8(std::u16string(device.begin(), device.end()))), info.rcMonitor,
         (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
  }
  return TRUE;
}

// The window's title as the system keeps it. InternalGetWindowText sends no
// WM_GETTEXT, so a window whose thread is busy (or waits for this one) cannot
// hold the caller.
std::u16string Title(HWND window) {
  std::wstring text(256, L'\0');
  for (;;) {
    const int got = InternalGetWindowText(window, text.data(), static_cast<int>(text.size()));
    if (got < static_cast<int>(text.size()) - 1 || text.size() >= 32768) {
      text.resize(static_cast<size_t>(std::max(got, 0)));
      return std::u16string(text.begin(), text.end());
    }
    text.resize(text.size() * 2);
  }
}

bool Shareable(HWND window) {
  if (!IsWindowVisible(window)) return false;
  wchar_t first[2] = {};
  if (InternalGetWindowText(window, first, 2) == 0) return false;
  if ((GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0) return false;
  DWORD cloaked = 0;
  if (SUCCEEDED(DwmGetWindowAttribute(window, DWMWA_CLOAKED, &cloaked, sizeof(cloaked))) &&
      cloaked != 0) {
    return false;
  }
  return true;
}

BOOL CALLBACK CollectWindow(HWND window, LPARAM context) {
  if (Shareable(window)) reinterpret_cast<std::vector<HWND>*>(context)->push_back(window);
  return TRUE;
}

std::u16string ProgramName(DWORD processId) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (process == nullptr) return {};
  wchar_t path[MAX_PATH];
  DWORD size = MAX_PATH;
  std::u16string name;
  if (QueryFullProcessImageNameW(process, 0, path, &size)) {
    std::wstring_view full(path, size);
    const size_t slash = full.find_last_of(L"\\/");
    const std::wstring_view file = slash == std::wstring_view::npos ? full : full.substr(slash + 1);
    name.assign(file.begin(), file.end());
  }
  CloseHandle(process);
  return name;
}

class GdiBackend final : public SourceBackend {
 public:
  explicit GdiBackend(BackendLog log) : m_log(std::move(log)) {}
  ~GdiBackend() override { DeleteObject(m_grey); }
  GdiBackend(const GdiBackend&) = delete;
  GdiBackend& operator=(const GdiBackend&) = delete;

  const char* Name() const noexcept override { return "gdi"; }

  std::vector<DesktopInfo> Desktops() override {
    std::vector<DesktopInfo> desktops;
    for (const Monitor& m : Monitors()) {
      desktops.push_back({m.id, m.rect.left, m.rect.top, m.rect.right - m.rect.left,
                          m.rect.bottom - m.rect.top, m.primary ? 1 : 0, 100});
    }
    return desktops;
  }

  std::vector<SourceWindow> Windows() override {
    std::vector<HWND> handles;
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&handles));
    const std::vector<Monitor> monitors = Monitors();
    std::vector<SourceWindow> windows;
    for (HWND handle : handles) {
      RECT rect{};
      if (!GetWindowRect(handle, &rect)) continue;
      DWORD processId = 0;
      GetWindowThreadProcessId(handle, &processId);
      SourceWindow window;
      window.windowId = ToId(handle);
      window.processId = static_cast<int32_t>(processId);
      window.title = Title(handle);
      window.appName = ProgramName(processId);
      window.left = rect.left;
      window.top = rect.top;
      window.width = rect.right - rect.left;
      window.height = rect.bottom - rect.top;
      const POINT centre{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
      window.desktopId = monitors.empty() ? 0 : monitors.front().id;
      for (const Monitor& monitor : monitors) {
        if (PtInRect(&monitor.rect, centre)) window.desktopId = monitor.id;
      }
      windows.push_back(std::move(window));
    }
    return windows;
  }

  bool HasWindow(int windowId) override {
    const HWND handle = ToHandle(windowId);
    return IsWindow(handle) && Shareable(handle);
  }

  bool Icon(int windowId, Picture& icon) override {
    const HWND handle = ToHandle(windowId);
    if (!IsWindow(handle)) return false;
    HICON source = nullptr;
    for (WPARAM kind : {WPARAM{ICON_BIG}, WPARAM{ICON_SMALL2}, WPARAM{ICON_SMALL}}) {
      DWORD_PTR result = 0;
      if (SendMessageTimeoutW(handle, WM_GETICON, kind, 0, SMTO_ABORTIFHUNG, 200, &result) &&
          result != 0) {
        source = reinterpret_cast<HICON>(result);
        break;
      }
    }
    if (source == nullptr) source = reinterpret_cast<HICON>(GetClassLongPtrW(handle, GCLP_HICON));
    if (source == nullptr) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    HDC screen = GetDC(nullptr);
    const bool ready = m_icon.Ensure(screen, kIconSide, kIconSide);
    ReleaseDC(nullptr, screen);
    if (!ready) return false;
    RECT all{0, 0, kIconSide, kIconSide};
    FillRect(m_icon.Dc(), &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    if (!DrawIconEx(m_icon.Dc(), 0, 0, source, kIconSide, kIconSide, 0, nullptr, DI_NORMAL)) {
      return false;
    }
    GdiFlush();
    CopyOpaque(m_icon.Bits(), kIconSide * 4, kIconSide, kIconSide, icon);
    return true;
  }

  GrabResult Grab(const ShareTarget& target, const GrabRequest& request, Picture& picture,
                  GrabReport& report) override {
    RECT area{};
    if (target.kind == SourceKind::kDesktop) {
      const std::vector<Monitor> monitors = Monitors();
      const auto found = std::find_if(monitors.begin(), monitors.end(),
                                      [&](const Monitor& m) { return m.id == target.id; });
      if (found == monitors.end()) {
        report.why = fmt::format("monitor {} was removed", Ids().NameOf(target.id));
        return GrabResult::kSourceGone;
      }
      area = found->rect;
    } else {
      const HWND handle = ToHandle(target.id);
      const auto gone = [&] {
        report.why = fmt::format("window 0x{:x} is gone", static_cast<uint32_t>(target.id));
        return GrabResult::kSourceGone;
      };
      if (!IsWindow(handle)) return gone();
      if (IsIconic(handle) || !IsWindowVisible(handle)) return GrabResult::kNoFrame;
      if (!GetWindowRect(handle, &area)) return gone();
      // Only what is on the screen can be copied from it.
      const RECT screen{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                        GetSystemMetrics(SM_XVIRTUALSCREEN) + GetSystemMetrics(SM_CXVIRTUALSCREEN),
                        GetSystemMetrics(SM_YVIRTUALSCREEN) + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
      if (!IntersectRect(&area, &area, &screen)) return GrabResult::kNoFrame;
    }
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    if (width < 1 || height < 1) return GrabResult::kNoFrame;
    std::lock_guard<std::mutex> lock(m_mutex);
    HDC screen = GetDC(nullptr);
    if (screen == nullptr) return GrabResult::kNoFrame;
    bool copied =
        m_frame.Ensure(screen, width, height) && BitBlt(m_frame.Dc(), 0, 0, width, height, screen,
                                                        area.left, area.top, SRCCOPY | CAPTUREBLT);
    ReleaseDC(nullptr, screen);
    if (!copied) {
      if (m_logged.insert("bitblt").second) m_log(4, "gdi: BitBlt from the screen failed");
      return GrabResult::kNoFrame;
    }
    // Grey fills and the pointer go into the copy before it is compared.
    if (target.kind == SourceKind::kDesktop && request.ignored != nullptr &&
        !request.ignored->empty()) {
      FillIgnored(IgnoreMatcher(*request.ignored), area);
    }
    if (request.drawCursor) DrawCursor(area);
    GdiFlush();
    // GDI says nothing about what changed: compare with the share's last
    // picture block by block.
    if (request.tracked && picture.width == width && picture.height == height) {
      report.updated = UpdateChangedBlocks(m_frame.Bits(), width * 4, kCompareBlock, picture);
      return report.updated.empty() ? GrabResult::kUnchanged : GrabResult::kFrame;
    }
    CopyOpaque(m_frame.Bits(), width * 4, width, height, picture);
    report.updated = WholePicture(picture);
    return GrabResult::kFrame;
  }

 private:
  static std::vector<Monitor> Monitors() {
    std::vector<Monitor> monitors;
    EnumDisplayMonitors(nullptr, nullptr, CollectMonitor, reinterpret_cast<LPARAM>(&monitors));
    return monitors;
  }

  void DrawCursor(const RECT& area) {
    CURSORINFO cursor{};
    cursor.cbSize = sizeof(cursor);
    if (!GetCursorInfo(&cursor) || (cursor.flags & CURSOR_SHOWING) == 0 ||
        cursor.hCursor == nullptr) {
      return;
    }
    ICONINFO info{};
    int hotX = 0;
    int hotY = 0;
    if (GetIconInfo(cursor.hCursor, &info)) {
      hotX = static_cast<int>(info.xHotspot);
      hotY = static_cast<int>(info.yHotspot);
      if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
      if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
    }
    DrawIconEx(m_frame.Dc(), cursor.ptScreenPos.x - hotX - area.left,
               cursor.ptScreenPos.y - hotY - area.top, cursor.hCursor, 0, 0, 0, nullptr,
               DI_NORMAL | DI_DEFAULTSIZE);
  }

  void FillIgnored(const IgnoreMatcher& ignored, const RECT& area) {
    std::vector<HWND> targets;
    for (int32_t id : ignored.Handles()) targets.push_back(ToHandle(id));
    if (ignored.MatchesByName()) {
      // Titles are read at most once a second, and never through a message.
      const auto now = std::chrono::steady_clock::now();
      if (!m_nameMatchesValid || now - m_nameMatchedAt >= kNameRefresh ||
          !(m_nameMatcher == ignored)) {
        std::vector<HWND> handles;
        EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&handles));
        m_nameMatches.clear();
        for (HWND handle : handles) {
          DWORD processId = 0;
          GetWindowThreadProcessId(handle, &processId);
          if (ignored.MatchesName(static_cast<int32_t>(processId), Title(handle))) {
            m_nameMatches.push_back(handle);
          }
        }
        m_nameMatchedAt = now;
        m_nameMatcher = ignored;
        m_nameMatchesValid = true;
      }
      targets.insert(targets.end(), m_nameMatches.begin(), m_nameMatches.end());
    }
    for (HWND handle : targets) {
      RECT rect{};
      if (!IsWindow(handle) || !IsWindowVisible(handle) || !GetWindowRect(handle, &rect)) continue;
      OffsetRect(&rect, -area.left, -area.top);
      ::FillRect(m_frame.Dc(), &rect, m_grey);
    }
  }

  const BackendLog m_log;
  HBRUSH m_grey = CreateSolidBrush(RGB(0x80, 0x80, 0x80));  // what ignored windows leave
  std::mutex m_mutex;                                       // the DIB sections, one grab at a time
  Canvas m_frame;
  Canvas m_icon;
  std::set<std::string> m_logged;
  // Windows the ignore-by-name records matched, and when: refreshed at most
  // once a second, or when the records change. Under m_mutex.
  std::vector<HWND> m_nameMatches;
  std::chrono::steady_clock::time_point m_nameMatchedAt;
  IgnoreMatcher m_nameMatcher{std::vector<IgnoredWindow>{}};
  bool m_nameMatchesValid = false;
};

}  // namespace

std::shared_ptr<SourceBackend> OpenGdiBackend(const BackendContext& context, std::string& reason) {
  const BackendLog& log = context.log;
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) {
    reason = "no screen DC (no window station or desktop)";
    return nullptr;
  }
  const int bits = GetDeviceCaps(screen, BITSPIXEL);
  ReleaseDC(nullptr, screen);
  std::vector<Monitor> monitors;
  EnumDisplayMonitors(nullptr, nullptr, CollectMonitor, reinterpret_cast<LPARAM>(&monitors));
  if (monitors.empty()) {
    reason = "EnumDisplayMonitors found no monitor";
    return nullptr;
  }
  log(3, fmt::format("gdi: {} monitor(s), {} bits a pixel", monitors.size(), bits));
  return std::make_unique<GdiBackend>(log);
}

}  // namespace VANTRELL_SCREEN_CAPTURE
