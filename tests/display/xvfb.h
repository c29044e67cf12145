// An Xvfb of the test's own: started with -displayfd (the server picks a free
// display number) and -noreset (it stays up when its last client leaves), and
// ended by its process id. No fixed display number, no sleeps.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace VANTRELL_TEST {

class Xvfb {
 public:
  // screen: "WxHxD". prefix: a command the server runs under (e.g. unshare
  // --ipc), empty for none. arguments: more of the server's own (e.g. -auth
  // FILE).
  explicit Xvfb(std::string screen = "800x600x24", std::vector<std::string> prefix = {},
                std::vector<std::string> arguments = {});
  ~Xvfb();  // Stop()
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // True once the server has written its display number (deadline 20 s).
  bool Start();
  // ":N", valid after Start.
  const std::string& Display() const { return m_display; }
  // The server's process id, valid after Start (for its CPU time).
  pid_t Pid() const { return m_pid; }
  // Ends the server (SIGTERM, then SIGKILL after a deadline) and reaps it.
  void Stop();
  // Why Start failed.
  const std::string& Error() const { return m_error; }

 private:
  std::string m_screen;
  std::vector<std::string> m_prefix;
  std::vector<std::string> m_arguments;
  pid_t m_pid = -1;
  std::string m_display;
  std::string m_error;
};

}  // namespace VANTRELL_TEST
