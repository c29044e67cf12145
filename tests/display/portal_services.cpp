/*
 * Starts the screen-cast services as the session's user in a fixed order (session bus, PipeWire,
 * WirePlumber, the wlr portal backend, xdg-desktop-portal) and waits for each before starting the
 * next. Start sets the state every other call reuses: the log folder, the bus address and the
 * environment, so Send needs Start to run first. Launch wraps each program in a shell that appends
 * its output to logs/<name>.log and records its pid. Await polls a readiness check until a
 * deadline, and BusAnswers turns a dbus-send call into a yes/no probe.
 */
#include "tests/display/portal_services.h"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace VANTRELL_TEST {
namespace {

constexpr const char* kDbusDaemon = "/usr/bin/dbus-daemon";
constexpr const char* kDbusSend = "/usr/bin/dbus-send";
constexpr const char* kPipeWire = "/usr/bin/pipewire";
constexpr const char* kWirePlumber = "/usr/bin/wireplumber";
constexpr const char* kPwDump = "/usr/bin/pw-dump";
constexpr const char* kPortalWlr = "/usr/libexec/xdg-desktop-portal-wlr";
constexpr const char* kPortal = "/usr/libexec/xdg-desktop-portal";

// Keeps only the last 2000 characters, so a 5000-character log gives substr(3000); a shorter log
// is returned whole.
std::string Tail(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

}  // namespace

PortalServices::PortalServices(SwaySession& session, std::string shim, std::string chooser)
    : m_session(session), m_shim(std::move(shim)), m_chooser(std::move(chooser)) {}

bool PortalServices::Installed() {
  for (const char* program :
       {kDbusDaemon, kDbusSend, kPipeWire, kWirePlumber, kPwDump, kPortalWlr, kPortal}) {
    // One missing or non-executable program makes the whole set count as not installed.
    if (access(program, X_OK) != 0) return false;
  }
  return true;
}

bool PortalServices::Launch(const std::string& name, const std::vector<std::string>& argv,
                            const std::vector<std::string>& extra) {
  // Inside sh -c, "$0" is the first argv entry, so exec replaces the shell with the service itself
  // and the recorded pid is the service's; >> appends, so earlier output in the log is kept.
  std::vector<std::string> command = {
      "/bin/sh", "-c", "exec \"$0\" \"$@\" >>'" + m_logs + "/" + name + ".log' 2>&1"};
  command.insert(command.end(), argv.begin(), argv.end());
  // Extra variables go to this service only, which keeps LD_PRELOAD out of every other process.
  std::vector<std::string> environment = m_environment;
  environment.insert(environment.end(), extra.begin(), extra.end());
  const pid_t pid = m_session.Spawn(command, environment);
  if (pid > 0) {
    // A second launch under the same name replaces the stored pid.
    m_pids[name] = pid;
    return true;
  }
  m_error = name + " could not be started";
  return false;
}

bool PortalServices::Await(const std::string& what, const std::string& log, int seconds,
                           const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // Ready is checked before the deadline, so a condition that already holds succeeds even with
  // zero seconds; after that it is polled every 50 ms.
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      m_error = fmt::format("{} not ready within {} s; {}.log ends:\n{}", what, seconds, log,
                            Tail(m_logs + "/" + log + ".log"));
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

bool PortalServices::Send(const std::vector<std::string>& arguments, std::string* output) {
  std::vector<std::string> command = {kDbusSend, "--session"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::string printed;
  const bool sent =
      m_session.RunAsUser(command, m_environment, &printed, std::chrono::seconds(5)) == 0;
  // Output is filled even when the command fails, so the caller sees what dbus-send printed.
  if (output != nullptr) *output = printed;
  return sent;
}

bool PortalServices::BusAnswers(const std::vector<std::string>& call, std::string* reply) {
  // dbus-send waits for the reply and prints it without type names, which lets the NameHasOwner
  // check search for the plain word "true".
  std::vector<std::string> arguments = {"--print-reply=literal"};
  arguments.insert(arguments.end(), call.begin(), call.end());
  return Send(arguments, reply);
}

bool PortalServices::Start() {
  const std::string folder = m_session.Folder();
  m_logs = folder + "/logs";
  m_busAddress = "unix:path=" + m_session.RuntimeDir() + "/bus";
  m_environment = {"DBUS_SESSION_BUS_ADDRESS=" + m_busAddress,
                   "XDG_STATE_HOME=" + folder + "/state", "XDG_DATA_HOME=" + folder + "/data"};
  // Made as the session's user, so the services, which run as that user, can write to these
  // folders.
  if (m_session.RunAsUser({"/bin/mkdir", "-p", m_logs, folder + "/state", folder + "/data",
                           folder + "/config/xdg-desktop-portal-wlr"},
                          {}, nullptr) != 0) {
    m_error = "the services' folders cannot be made";
    return false;
  }
  const std::string config = folder + "/config/xdg-desktop-portal-wlr/config";
  {
    std::ofstream out(config);
    // The backend's configuration is rewritten on every Start; HEADLESS-1 is the output that is
    // cast.
    out << "[screencast]\noutput_name=HEADLESS-1\nmax_fps=60\n";
    if (m_chooser.empty()) {
      out << "chooser_type=none\n";
    } else {
      out << "chooser_type=simple\nchooser_cmd=" << m_chooser << "\n";
    }
    if (!out) {
      m_error = "the portal backend's configuration cannot be written";
      return false;
    }
  }

  const std::vector<std::string> hasOwner = {"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus.NameHasOwner"};
  const auto owned = [&](const std::string& name) {
    std::string reply;
    std::vector<std::string> call = hasOwner;
    call.push_back("string:" + name);
    return BusAnswers(call, &reply) && reply.find("true") != std::string::npos;
  };

  if (!Launch("dbus", {kDbusDaemon, "--session", "--nofork", "--nopidfile", "--nosyslog",
                       "--address=" + m_busAddress}) ||
      !Await("the session bus", "dbus", 10, [&] {
        // ListNames gets an answer only once the daemon accepts connections on the address.
        return BusAnswers({"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus.ListNames"});
      })) {
    return false;
  }
  const std::string pipewireSocket = m_session.RuntimeDir() + "/pipewire-0";
  if (!Launch("pipewire", {kPipeWire}) || !Await("PipeWire", "pipewire", 10, [&] {
        // PipeWire counts as ready once its socket pipewire-0 exists in the runtime directory.
        return access(pipewireSocket.c_str(), F_OK) == 0;
      })) {
    return false;
  }
  if (!Launch("wireplumber", {kWirePlumber}) || !Await("WirePlumber", "wireplumber", 15, [&] {
        std::string dump;
        // WirePlumber counts as ready once pw-dump lists a client whose application.name is
        // WirePlumber.
        return m_session.RunAsUser({kPwDump, "-N"}, m_environment, &dump,
                                   std::chrono::seconds(5)) == 0 &&
               dump.find("\"application.name\": \"WirePlumber\"") != std::string::npos;
      })) {
    return false;
  }
  if (!Launch("xdg-desktop-portal-wlr", {kPortalWlr, "-l", "INFO", "-c", config},
              {"LD_PRELOAD=" + m_shim}) ||
      !Await("xdg-desktop-portal-wlr", "xdg-desktop-portal-wlr", 10,
             [&] { return owned("org.freedesktop.impl.portal.desktop.wlr"); })) {
    return false;
  }
  // Reading the ScreenCast version through xdg-desktop-portal succeeds only once that interface is
  // exported, which is the last step of Start.
  return Launch("xdg-desktop-portal", {kPortal}) &&
         Await("xdg-desktop-portal's ScreenCast", "xdg-desktop-portal", 15, [&] {
           return BusAnswers({"--dest=org.freedesktop.portal.Desktop",
                              "/org/freedesktop/portal/desktop",
                              "org.freedesktop.DBus.Properties.Get",
                              "string:org.freedesktop.portal.ScreenCast", "string:version"});
         });
}

}  // namespace VANTRELL_TEST
