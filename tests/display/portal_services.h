// The ScreenCast portal's services in a SwaySession of the test's own, each
// started explicitly (none by D-Bus activation) as the session's user and
// waited for in order: a session bus, PipeWire, WirePlumber (without it a
// stream stays paused), xdg-desktop-portal-wlr without a chooser on
// HEADLESS-1, with the test-only shim preloaded (portal_shm_shim.c), and
// xdg-desktop-portal. XDG_STATE_HOME and XDG_DATA_HOME are the session's own,
// so nothing the services keep leaks from one run into the next. They are
// Spawned into the session and end with it.
//
// The bus authenticates by user: a client of the portal runs as the session's
// user (SwaySession::RunAsUser with Environment()); xdg-desktop-portal also
// refuses callers whose process it may not inspect.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/display/sway_session.h"

namespace VANTRELL_TEST {

class PortalServices {
 public:
  // session: borrowed, started, outlives this. shim: the built test-only
  // library's path. chooser: a program xdg-desktop-portal-wlr runs as its
  // dialog (it prints the output chosen); "" for none (HEADLESS-1 at once).
  PortalServices(SwaySession& session, std::string shim, std::string chooser = "");

  // Whether every service is installed; tests skip without them.
  static bool Installed();

  // True once the portal's ScreenCast interface answers (each step has a
  // deadline); Error() says which step failed, with the end of its log.
  bool Start();
  const std::string& Error() const { return m_error; }

  // What a client of the portal adds to the session's environment
  // ("NAME=value").
  const std::vector<std::string>& Environment() const { return m_environment; }
  // The bus address, for tests that call the portal themselves.
  const std::string& BusAddress() const { return m_busAddress; }
  // Runs dbus-send on the session bus with arguments, as the session's user
  // (a client of the bus like any other); true when it succeeded, with what
  // it printed in output. [test thread]
  bool Send(const std::vector<std::string>& arguments, std::string* output = nullptr);
  // The process of a service ("dbus", "pipewire", "wireplumber",
  // "xdg-desktop-portal-wlr", "xdg-desktop-portal"), or -1.
  pid_t Pid(const std::string& name) const {
    const auto found = m_pids.find(name);
    return found == m_pids.end() ? -1 : found->second;
  }

 private:
  // Starts a service with its output in logs/name.log.
  bool Launch(const std::string& name, const std::vector<std::string>& argv,
              const std::vector<std::string>& extra = {});
  // Polls ready until it holds or limit passes; then fails with what.
  bool Await(const std::string& what, const std::string& log, int seconds,
             const std::function<bool()>& ready);
  bool BusAnswers(const std::vector<std::string>& call, std::string* reply = nullptr);

  SwaySession& m_session;
  std::string m_shim;
  std::string m_chooser;
  std::string m_logs;
  std::string m_busAddress;
  std::vector<std::string> m_environment;
  std::map<std::string, pid_t> m_pids;
  std::string m_error;
};

}  // namespace VANTRELL_TEST
