// The test painter (wayland_painter.cpp) in a process of its own: one
// floating window of one colour on a compositor, repainted on request, each
// step confirmed once the compositor has the picture. Used on the test thread.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include <string>

namespace VANTRELL_TEST {

class PainterProcess {
 public:
  PainterProcess() = default;
  PainterProcess(const PainterProcess&) = delete;
  PainterProcess& operator=(const PainterProcess&) = delete;
  ~PainterProcess() { Stop(); }

  // Starts program (the built painter) on the compositor at socket ("" for
  // the WAYLAND_DISPLAY this process has) with a window of width × height in
  // colour (0xRRGGBB), or in quadrants with colour at the top left (see
  // wayland_painter.cpp); true once it is painted.
  bool Start(const std::string& program, const std::string& socket, int width, int height,
             uint32_t colour, bool quadrants = false);
  // Paints the window in colour; true once the compositor has it.
  bool Repaint(uint32_t colour);
  // Ends the painter, if any, and waits for it.
  void Stop();

 private:
  bool Painted();

  pid_t m_pid = -1;
  FILE* m_to = nullptr;
  FILE* m_from = nullptr;
};

}  // namespace VANTRELL_TEST
