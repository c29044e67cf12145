// A headless Wayland session of the test's own: sway on wlroots' headless
// backend with the pixman renderer, one or more virtual outputs with a solid
// background, in a per-run XDG_RUNTIME_DIR (0700). sway refuses to run as
// root: a test running as root runs the session as the dedicated user
// "vt-wayland-test" (made when missing), a test running as a normal user runs
// it as that user. sway and what it starts (swaybg) run in a session id of
// their own and are ended by it; what Spawn adds runs in process groups of
// its own, ended by their ids. Clients in the test connect by the socket's
// absolute path, so they may stay root.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace VANTRELL_TEST {

class SwaySession {
 public:
  // outputs: HEADLESS-1 … HEADLESS-n, each width × height; background: "#RRGGBB".
  explicit SwaySession(int outputs = 1, std::string background = "#ff8000", int width = 1920,
                       int height = 1080);
  ~SwaySession();  // Stop()
  SwaySession(const SwaySession&) = delete;
  SwaySession& operator=(const SwaySession&) = delete;

  // Whether sway is installed; tests skip without it.
  static bool Installed();

  // True once the outputs are configured and the background client runs
  // (deadline 20 s); Error() says why not.
  bool Start();
  // Ends every process of the session (SIGTERM, SIGKILL after a deadline),
  // reaps the compositor and removes the run folder. Safe to call twice.
  void Stop();
  // Kills the compositor alone with SIGKILL, as a crash would.
  void KillCompositor();

  // The compositor's socket, an absolute path: what WAYLAND_DISPLAY is set to.
  const std::string& Socket() const { return m_socket; }
  const std::string& RuntimeDir() const { return m_runtimeDir; }
  pid_t CompositorPid() const { return m_pid; }
  const std::string& Error() const { return m_error; }

  // swaymsg with args against this session (deadline 10 s); its output in
  // output. False when it failed.
  bool Message(const std::vector<std::string>& args, std::string* output = nullptr);
  // Starts a program as the session's user with its environment plus extra
  // ("NAME=value"), in a process group of its own (a session cannot be joined
  // from outside), ended by that id in Stop. -1 on failure.
  pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra = {});
  // Runs a program as the session's user with its environment plus extra to
  // its end (deadline: limit), in a process group of its own; standard output
  // and error together in output. Its exit code; -1 when it could not run or
  // was killed at the deadline.
  int RunAsUser(const std::vector<std::string>& argv, const std::vector<std::string>& extra,
                std::string* output, std::chrono::seconds limit = std::chrono::seconds(20));
  // The session's own folder (the user's, 0700), removed by Stop: tests put
  // their files under it.
  const std::string& Folder() const { return m_folder; }

 private:
  std::vector<std::string> Environment() const;
  std::vector<pid_t> SessionProcesses() const;

  int m_outputs;
  std::string m_background;
  int m_width;
  int m_height;
  uid_t m_uid = 0;
  gid_t m_gid = 0;
  bool m_switchUser = false;
  std::string m_folder;
  std::string m_runtimeDir;
  std::string m_socket;
  std::string m_ipcSocket;
  pid_t m_pid = -1;              // sway, and the session's id
  pid_t m_killedSession = -1;    // the id once KillCompositor ended sway
  std::vector<pid_t> m_spawned;  // Spawn's process groups
  std::string m_error;
};

}  // namespace VANTRELL_TEST
