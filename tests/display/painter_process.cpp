/*
 * Runs the painter as a child whose standard input and output are two pipes. Start and Repaint
 * each send a request (the command line, or a colour line) and then block until the child answers
 * "painted". Stop ends and reaps the child and closes both streams; Start calls it first, so one
 * object runs at most one painter.
 */
#include "tests/display/painter_process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace VANTRELL_TEST {

bool PainterProcess::Start(const std::string& program, const std::string& socket, int width,
                           int height, uint32_t colour, bool quadrants) {
  Stop();
  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return false;
  }
  // Built before the fork, so the child only redirects, sets the socket and execs; a colour of
  // 0x3050E0 becomes "3050e0".
  const std::string w = std::to_string(width), h = std::to_string(height),
                    rgb = fmt::format("{:06x}", colour);
  m_pid = fork();
  if (m_pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    if (!socket.empty()) setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
    // Without quadrants the first null ends the argument list there.
    execl(program.c_str(), "wayland_painter", w.c_str(), h.c_str(), rgb.c_str(),
          quadrants ? "quadrants" : static_cast<char*>(nullptr), static_cast<char*>(nullptr));
    // A failed exec exits 127; Painted then reads end of file and Start returns false.
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  m_to = fdopen(in[1], "w");
  m_from = fdopen(out[0], "r");
  return m_pid > 0 && m_to != nullptr && m_from != nullptr && Painted();
}

bool PainterProcess::Repaint(uint32_t colour) {
  if (m_to == nullptr) return false;
  fmt::print(m_to, "{:06x}\n", colour);
  fflush(m_to);
  return Painted();
}

bool PainterProcess::Painted() {
  char line[64] = {};
  // There is no timeout: this blocks until the child writes a line or closes its output. End of
  // file, or any other line, is failure.
  return fgets(line, sizeof(line), m_from) != nullptr && std::string(line) == "painted\n";
}

void PainterProcess::Stop() {
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
  }
  m_pid = -1;
  if (m_to != nullptr) fclose(m_to);
  if (m_from != nullptr) fclose(m_from);
  m_to = m_from = nullptr;
}

}  // namespace VANTRELL_TEST
