// TEST-ONLY, never installed or packaged: a small Wayland compositor of the
// tests' own, so a test can be the compositor a hostile or broken desktop
// would be. It offers wl_shm, wl_output (with xdg-output) and
// zwlr_screencopy_manager_v1, and answers every capture with the buffer
// shape, damage and event order the test chose; it draws nothing.
//
// The compositor runs libwayland-server on a thread of its own; every public
// member is called from the test's thread and hands its work to that thread,
// so libwayland-server is only ever touched there.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

namespace VANTRELL_TEST {

struct TestCompositorState;

// What the compositor answers a capture with. [test thread] sets it; a capture
// uses the script in force when it arrived.
struct CompositorScript {
  // The wl_shm buffer a capture's buffer event asks for.
  uint32_t format = 1;  // WL_SHM_FORMAT_XRGB8888
  uint32_t width = 0;   // 0: the output's own size and a stride of width * 4
  uint32_t height = 0;
  uint32_t stride = 0;
  // Sent again, twice as large in each side, after ready: a late event that
  // must not change what the client reads.
  bool bufferAfterReady = false;
  // The damage of a copy_with_damage, as the compositor reports it: not
  // clipped to the picture. Empty: the whole output.
  struct Rect {
    uint32_t x, y, width, height;
  };
  std::vector<Rect> damage;
  uint32_t colour = 0x3050E0;  // what a copy fills the client's buffer with
};

class TestCompositor {
 public:
  TestCompositor();
  ~TestCompositor();  // ends the thread, every client with it
  TestCompositor(const TestCompositor&) = delete;
  TestCompositor& operator=(const TestCompositor&) = delete;

  // Listens on a socket in a folder of its own with outputs of width × height
  // side by side, named "TEST-1", "TEST-2", ...; false with Error() when it
  // cannot.
  bool Start(int outputs, int width, int height);
  const std::string& Error() const { return m_error; }
  // The socket's absolute path, for WAYLAND_DISPLAY.
  const std::string& Socket() const { return m_socket; }

  void SetScript(const CompositorScript& script);
  // The screen changed: every copy_with_damage waiting is answered now.
  void Change();
  // The output's global goes away; its clients' objects stay until released.
  void RemoveOutput(int index);
  // Capture requests seen so far (both kinds of copy).
  int Copies() const;

 private:
  std::unique_ptr<TestCompositorState> m_pState;
  std::string m_error;
  std::string m_socket;
};

}  // namespace VANTRELL_TEST
