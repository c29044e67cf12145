/*
 * Starts and tears down a private headless sway compositor for tests, and runs helper programs
 * inside its environment. Start picks the user (a dedicated system user when running as root,
 * otherwise the current one) and builds a private folder holding the config, the runtime dir and
 * the log, all owned by that user. It then forks sway into a new session and polls first for its
 * sockets, then for its outputs and swaybg. Spawn and RunAsUser fork children into process groups
 * of their own with the same environment, and Message drives swaymsg over the IPC socket. Stop
 * ends the spawned groups latest first, then every process sharing sway's session id (found by
 * scanning /proc), reaps sway and deletes the folder.
 */
#include "tests/display/sway_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <ftw.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

namespace VANTRELL_TEST {
namespace {

using Clock = std::chrono::steady_clock;
// Looked up with getpwnam on each Start as root; useradd creates it only when the lookup finds
// nothing.
constexpr const char* kSessionUser = "vt-wayland-test";

// access checks with the real user and group ids, so a file that exists but is not executable for
// the caller counts as absent.
bool Executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// Searches a fixed list of folders, not PATH; the first executable hit wins, and an empty string
// means "not found", which Installed reads as not installed.
std::string FindProgram(const std::string& name) {
  for (const char* folder : {"/usr/bin", "/usr/local/bin", "/bin", "/usr/sbin", "/sbin"}) {
    const std::string path = std::string(folder) + "/" + name;
    if (Executable(path)) return path;
  }
  return {};
}

// Appends what fd gives to text until its writers have closed it; false when
// the deadline came first.
bool ReadToEnd(int fd, Clock::time_point deadline, std::string& text) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd ready = {fd, POLLIN, 0};
    // A timeout (0) or an interrupted poll (-1) just goes back to the deadline check at the top.
    if (poll(&ready, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    // 0 is end-of-file, when every writer has closed; a read error ends the loop the same way, as
    // success.
    if (n <= 0) return true;
    text.append(buffer, static_cast<size_t>(n));
  }
}

// Runs argv to its end (deadline 20 s); its standard output in output.
bool Run(const std::vector<std::string>& args, std::string* output) {
  int fds[2];
  // O_CLOEXEC keeps the pipe out of the exec'd program except as the fd 1 made by dup2, which does
  // not carry the flag.
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  // execv wants mutable char pointers, so they point into a local copy that outlives the exec.
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& arg : copy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(devNull, 2);
    execv(argv[0], argv.data());
    // 127 when execv fails; the nonzero exit makes Run return false.
    _exit(127);
  }
  // The parent must drop its write end, or ReadToEnd would never see end-of-file while the parent
  // itself still held a writer.
  close(fds[1]);
  if (devNull >= 0) close(devNull);
  if (pid < 0) {
    close(fds[0]);
    return false;
  }
  std::string text;
  const bool timedOut = !ReadToEnd(fds[0], Clock::now() + std::chrono::seconds(20), text);
  close(fds[0]);
  // SIGKILL on timeout so the blocking waitpid below returns.
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (output != nullptr) *output = text;
  // Output is filled even on failure; success needs an exit within the deadline with code 0.
  return !timedOut && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// done is evaluated before the deadline check, so a condition already true returns true even with
// a zero limit; otherwise it is polled every 20 ms.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// remove deletes files and empty folders; a nonzero return makes nftw stop the walk, so one failed
// removal leaves the rest in place.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

}  // namespace

SwaySession::SwaySession(int outputs, std::string background, int width, int height)
    : m_outputs(outputs), m_background(std::move(background)), m_width(width), m_height(height) {}

SwaySession::~SwaySession() { Stop(); }

bool SwaySession::Installed() { return !FindProgram("sway").empty(); }

// Start drops exactly the last two entries, so WAYLAND_DISPLAY and SWAYSOCK must stay last here.
std::vector<std::string> SwaySession::Environment() const {
  return {"HOME=" + m_folder,
          "PATH=/usr/bin:/bin",
          "XDG_RUNTIME_DIR=" + m_runtimeDir,
          "XDG_CONFIG_HOME=" + m_folder + "/config",
          "XDG_SESSION_TYPE=wayland",
          "XDG_CURRENT_DESKTOP=sway",
          "WAYLAND_DISPLAY=" + m_socket,
          "SWAYSOCK=" + m_ipcSocket};
}

bool SwaySession::Start() {
  const std::string sway = FindProgram("sway");
  if (sway.empty()) {
    m_error = "sway is not installed";
    return false;
  }
  // sway is started as another user only when this process runs as root.
  m_switchUser = geteuid() == 0;
  if (m_switchUser) {
    // A system user without a home or a shell; made once per machine. A
    // second test program may be making it at the same moment.
    if (getpwnam(kSessionUser) == nullptr) {
      // useradd's result is ignored: another program may have made the user meanwhile, so the
      // lookup below decides.
      const std::string useradd = FindProgram("useradd");
      Run({useradd, "--system", "--no-create-home", "--home-dir", "/nonexistent", "--shell",
           "/usr/sbin/nologin", kSessionUser},
          nullptr);
      WaitUntil([] { return getpwnam(kSessionUser) != nullptr; }, std::chrono::seconds(5));
    }
    // Looked up again whichever branch ran; null here means neither this program nor another made
    // the user.
    const passwd* user = getpwnam(kSessionUser);
    if (user == nullptr) {
      m_error = fmt::format("user {} cannot be made", kSessionUser);
      return false;
    }
    m_uid = user->pw_uid;
    m_gid = user->pw_gid;
  } else {
    m_uid = geteuid();
    m_gid = getegid();
  }
  // mkdtemp rewrites the trailing X's in place, so the template must be a writable array.
  char folder[] = "/tmp/vt-sway-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    m_error = "mkdtemp failed";
    return false;
  }
  m_folder = folder;
  m_runtimeDir = m_folder + "/xdg";
  const std::string config = m_folder + "/sway.conf";
  {
    std::ofstream out(config);
    out << "# Headless test session: solid backgrounds, nothing else.\n";
    // One line per output, numbered from 1: with 2 outputs, 1920x1080 and "#ff8000" it writes
    // "output HEADLESS-1 mode 1920x1080 bg #ff8000 solid_color" and the same for HEADLESS-2.
    for (int i = 1; i <= m_outputs; ++i) {
      out << fmt::format("output HEADLESS-{} mode {}x{} bg {} solid_color\n", i, m_width, m_height,
                         m_background);
    }
    out << "default_border none\nxwayland disable\n"
        << "for_window [app_id=\"vt-test-painter\"] floating enable\n";
  }
  // Results are not checked here; a missing folder makes the chown below fail.
  mkdir(m_runtimeDir.c_str(), 0700);
  mkdir((m_folder + "/config").c_str(), 0700);
  // sway, once it runs as the session user, must read the config and write in the runtime dir.
  for (const std::string& path : {m_folder, m_runtimeDir, m_folder + "/config", config}) {
    if (chown(path.c_str(), m_uid, m_gid) != 0) {
      m_error = "chown " + path + " failed";
      return false;
    }
  }
  chmod(m_folder.c_str(), 0700);
  chmod(m_runtimeDir.c_str(), 0700);

  std::vector<std::string> environment = Environment();
  // sway names its sockets itself.
  environment.erase(environment.end() - 2, environment.end());
  environment.push_back("WLR_BACKENDS=headless");
  environment.push_back("WLR_RENDERER=pixman");
  environment.push_back("WLR_LIBINPUT_NO_DEVICES=1");
  environment.push_back(fmt::format("WLR_HEADLESS_OUTPUTS={}", m_outputs));
  std::vector<std::string> args = {sway, "-c", config};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string logPath = m_folder + "/sway.log";
  // No O_TRUNC is needed: the folder was just made, so the log is new.
  const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (log >= 0 && fchown(log, m_uid, m_gid) != 0) {
    close(log);
    m_error = "chown of the log failed";
    return false;
  }
  // Everything the child needs is copied into locals or built before fork, so the child does no
  // allocation before exec.
  const pid_t parent = getpid();
  const uid_t uid = m_uid;
  const gid_t gid = m_gid;
  const bool switchUser = m_switchUser;
  const char* folderPath = m_folder.c_str();
  // Only async-signal-safe calls before exec.
  m_pid = fork();
  if (m_pid == 0) {
    // sway becomes leader of a new session whose id equals its pid; SessionProcesses matches on
    // that id.
    setsid();
    // Groups are dropped before the user: after setuid the process could no longer change them.
    if (switchUser && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) {
      _exit(126);
    }
    // After the switch: a change of user clears the parent-death signal.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl, no signal would ever come, so the child quits instead.
    if (getppid() != parent) _exit(127);
    if (chdir(folderPath) != 0) _exit(125);
    dup2(log, 1);
    dup2(log, 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (log >= 0) close(log);
  if (m_pid < 0) {
    m_error = "fork failed";
    return false;
  }
  // Reaps sway without blocking if it died, recording why and setting m_pid to -1 so the wait ends
  // and the caller sees it.
  const auto exited = [&] {
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) != m_pid) return false;
    m_error = fmt::format("sway exited (status {}): see {}", status, logPath);
    m_pid = -1;
    return true;
  };
  const auto sockets = [&] {
    DIR* dir = opendir(m_runtimeDir.c_str());
    if (dir == nullptr) return false;
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      // "wayland-N" without a dot skips its ".lock" file; both sockets must be found before Start
      // goes on.
      if (name.rfind("wayland-", 0) == 0 && name.find('.') == std::string::npos) {
        m_socket = m_runtimeDir + "/" + name;
      } else if (name.rfind("sway-ipc.", 0) == 0) {
        m_ipcSocket = m_runtimeDir + "/" + name;
      }
    }
    closedir(dir);
    return !m_socket.empty() && !m_ipcSocket.empty();
  };
  if (!WaitUntil([&] { return exited() || sockets(); }, std::chrono::seconds(20)) || m_pid < 0) {
    if (m_error.empty()) m_error = "sway made no sockets within 20 s";
    return false;
  }
  // Every output in its mode, and the background client running.
  const auto ready = [&] {
    // A dead sway ends the wait; the m_pid check after WaitUntil reports it.
    if (exited()) return true;
    std::string text;
    if (!Message({"-t", "get_outputs", "-r"}, &text)) return false;
    // Parsing without exceptions yields a discarded value on bad text, which is not an array and
    // so reads as not ready.
    const auto outputs = nlohmann::json::parse(text, nullptr, false);
    if (!outputs.is_array() || static_cast<int>(outputs.size()) != m_outputs) return false;
    for (const auto& output : outputs) {
      // A missing width reads as 0, which never equals a positive m_width.
      if (output.value("/current_mode/width"_json_pointer, 0) != m_width) return false;
    }
    // swaybg is found by its /proc comm name among the processes of sway's session.
    for (const pid_t pid : SessionProcesses()) {
      std::ifstream comm(fmt::format("/proc/{}/comm", pid));
      std::string name;
      if (std::getline(comm, name) && name == "swaybg") return true;
    }
    return false;
  };
  if (!WaitUntil(ready, std::chrono::seconds(20)) || m_pid < 0) {
    if (m_error.empty()) m_error = "sway's outputs were not ready within 20 s";
    return false;
  }
  return true;
}

std::vector<pid_t> SwaySession::SessionProcesses() const {
  std::vector<pid_t> pids;
  // While sway lives its pid is the session id; after KillCompositor the saved id is used; with
  // neither the list is empty.
  const pid_t sessionId = m_pid > 0 ? m_pid : m_killedSession;
  if (sessionId <= 0) return pids;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return pids;
  while (const dirent* entry = readdir(proc)) {
    // atoi gives 0 for names such as "self", which are skipped.
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream statFile(fmt::format("/proc/{}/stat", pid));
    std::string stat;
    std::getline(statFile, stat);
    // pid (comm) state ppid pgrp session …; comm may hold spaces.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    long ppid = 0, group = 0, session = 0;
    rest >> state >> ppid >> group >> session;
    // Zombies are skipped: they cannot be signalled further, and counting them would keep the
    // empty-list waits in Stop from ending.
    if (session == sessionId && state != 'Z') pids.push_back(pid);
  }
  closedir(proc);
  return pids;
}

void SwaySession::Stop() {
  // sway is already reaped here, and its leftovers are not children of this process, so their end
  // is awaited through /proc rather than waitpid.
  if (m_pid <= 0 && m_killedSession > 0) {
    for (const pid_t pid : SessionProcesses()) kill(pid, SIGKILL);
    WaitUntil([&] { return SessionProcesses().empty(); }, std::chrono::seconds(3));
    m_killedSession = -1;
  }
  // Latest first: clients before the services they use.
  for (auto it = m_spawned.rbegin(); it != m_spawned.rend(); ++it) {
    const pid_t group = *it;
    // A negative pid signals the whole group the child leads.
    kill(-group, SIGTERM);
    if (!WaitUntil([&] { return waitpid(group, nullptr, WNOHANG) == group; },
                   std::chrono::seconds(3))) {
      kill(-group, SIGKILL);
      waitpid(group, nullptr, 0);
    }
  }
  m_spawned.clear();
  if (m_pid > 0) {
    // SIGTERM reaches sway too, since it belongs to its own session.
    for (const pid_t pid : SessionProcesses()) kill(pid, SIGTERM);
    if (!WaitUntil([&] { return SessionProcesses().empty(); }, std::chrono::seconds(3))) {
      for (const pid_t pid : SessionProcesses()) kill(pid, SIGKILL);
      WaitUntil([&] { return SessionProcesses().empty(); }, std::chrono::seconds(3));
    }
    // sway is this process's child, so it is reaped here.
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }
  if (!m_folder.empty()) {
    // FTW_PHYS does not follow symbolic links, and FTW_DEPTH visits a folder's entries before the
    // folder.
    nftw(m_folder.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    m_folder.clear();
  }
}

void SwaySession::KillCompositor() {
  if (m_pid <= 0) return;
  kill(m_pid, SIGKILL);
  waitpid(m_pid, nullptr, 0);
  // What it started (swaybg) stays in its session until Stop ends it by the
  // same id.
  m_killedSession = m_pid;
  // A second KillCompositor returns early at the check above.
  m_pid = -1;
}

bool SwaySession::Message(const std::vector<std::string>& args, std::string* output) {
  // Searched once per test program and reused by every session.
  static const std::string swaymsg = FindProgram("swaymsg");
  // m_ipcSocket is set by Start; before that it is empty.
  std::vector<std::string> command = {swaymsg, "-s", m_ipcSocket};
  command.insert(command.end(), args.begin(), args.end());
  return Run(command, output);
}

pid_t SwaySession::Spawn(const std::vector<std::string>& program,
                         const std::vector<std::string>& extra) {
  // Needs a running compositor; -1 otherwise, as for a failed fork.
  if (m_pid <= 0) return -1;
  std::vector<std::string> environment = Environment();
  environment.insert(environment.end(), extra.begin(), extra.end());
  std::vector<std::string> args = program;
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // Read-write so the same descriptor serves as standard input, output and error.
  const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  const uid_t uid = m_uid;
  const gid_t gid = m_gid;
  const bool switchUser = m_switchUser;
  const pid_t pid = fork();
  if (pid == 0) {
    // A session cannot be joined from outside it: a process group of its
    // own instead, ended by its id with the session.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (switchUser && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) {
      _exit(126);
    }
    dup2(devNull, 0);
    dup2(devNull, 1);
    dup2(devNull, 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (devNull >= 0) close(devNull);
  if (pid > 0) {
    // The child makes the same call, so the group exists whichever of the two runs first.
    setpgid(pid, pid);  // before Stop could look for it
    m_spawned.push_back(pid);
  }
  return pid;
}

}  // namespace VANTRELL_TEST

namespace VANTRELL_TEST {

int SwaySession::RunAsUser(const std::vector<std::string>& program,
                           const std::vector<std::string>& extra, std::string* output,
                           std::chrono::seconds limit) {
  if (m_pid <= 0) return -1;
  std::vector<std::string> environment = Environment();
  environment.insert(environment.end(), extra.begin(), extra.end());
  std::vector<std::string> args = program;
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  // Only standard input comes from /dev/null; output and error go to the pipe.
  const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const uid_t uid = m_uid;
  const gid_t gid = m_gid;
  const bool switchUser = m_switchUser;
  const char* folder = m_folder.c_str();
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    // SIGKILL, so a program left behind by a dying test process ends without a chance to delay.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (switchUser && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) {
      _exit(126);
    }
    if (chdir(folder) != 0) _exit(125);
    dup2(devNull, 0);
    dup2(fds[1], 1);
    // Standard error shares the pipe, so output holds both streams interleaved in the order
    // written.
    dup2(fds[1], 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // As in Run, closing the parent's write end lets ReadToEnd see end-of-file.
  close(fds[1]);
  if (devNull >= 0) close(devNull);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  setpgid(pid, pid);
  std::string text;
  const bool timedOut = !ReadToEnd(fds[0], Clock::now() + limit, text);
  close(fds[0]);
  // The whole group is killed, so descendants still holding the pipe end too.
  if (timedOut) kill(-pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (output != nullptr) *output = text;
  // Exit codes 125, 126 and 127 from a failed chdir, user switch or exec are returned as they are,
  // not as -1.
  if (timedOut || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace VANTRELL_TEST
