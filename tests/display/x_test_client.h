// A small X client for the display tests: top-level windows of one solid
// colour (the server paints their background), with UTF-8 titles and an
// optional _NET_WM_ICON. Linked against libxcb directly.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <string>
#include <vector>

namespace VANTRELL_TEST {

class XTestClient {
 public:
  // Connects to display; Connected() says whether it worked.
  explicit XTestClient(const std::string& display);
  ~XTestClient();
  XTestClient(const XTestClient&) = delete;
  XTestClient& operator=(const XTestClient&) = delete;

  bool Connected() const;
  // A mapped window filled with rgb (0xRRGGBB); title as _NET_WM_NAME
  // (UTF-8) unless empty. Returns its id.
  uint32_t CreateWindow(int x, int y, int width, int height, uint32_t rgb,
                        const std::string& title);
  // Raw properties, for the bad-input cases: any type name, format and bytes.
  void SetProperty(uint32_t window, const std::string& name, const std::string& type,
                   uint8_t format, const void* data, uint32_t units);
  void SetIcon(uint32_t window, const std::vector<uint32_t>& words);
  void DeleteProperty(uint32_t window, const std::string& name);
  // A mapped child of parent, filled with rgb.
  uint32_t CreateChild(uint32_t parent, int x, int y, int width, int height, uint32_t rgb);
  uint32_t Root() const;
  // RandR 1.5 monitors without outputs (xrandr --setmonitor NAME geometry
  // none); false when the server refuses.
  bool AddMonitor(const std::string& name, int x, int y, int width, int height);
  void DeleteMonitor(const std::string& name);
  void Move(uint32_t window, int x, int y);
  void Resize(uint32_t window, int width, int height);
  void Raise(uint32_t window);
  void Destroy(uint32_t window);
  // Repaints the whole window in rgb (0xRRGGBB).
  void Fill(uint32_t window, uint32_t rgb);
  // Draws rows of width 0x00RRGGBB pixels (tightly packed) at x, y of the
  // window, in strips that fit the server's largest request; no Sync.
  void Put(uint32_t window, int x, int y, int width, int rows, const uint32_t* pixels);
  // Holds the server (XGrabServer): no other client is served until
  // UngrabServer or until this client disconnects.
  void GrabServer();
  void UngrabServer();
  // Waits until the server has handled everything sent so far.
  void Sync();

 private:
  uint32_t Atom(const std::string& name);
  bool RunXrandr(std::vector<std::string> arguments);

  std::string m_display;
  xcb_connection_t* m_pConnection;
  xcb_screen_t* m_pScreen = nullptr;
  uint32_t m_gc = 0;  // made by the first Put
};

}  // namespace VANTRELL_TEST
