/*
 * Runs a private PulseAudio daemon as a child process for sound tests. Child forks and execs a
 * program with an edited copy of this process's environment, sends its output to files, and reaps
 * it by polling waitpid against a deadline. PulseServer makes a temporary folder in its
 * constructor for the socket, configuration and logs, then Start launches the daemon through its
 * Child and polls the unix socket until a connect succeeds. Stop, Kill and both destructors end
 * and reap the child.
 */
#include "tests/sound/pulse_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace VANTRELL_TEST {
namespace {

// One path serves as the daemon's listening socket, the clients' PULSE_SERVER and the readiness
// probe.
std::string SocketPath(const std::string& folder) { return folder + "/native"; }

// True when something listens on the socket.
bool Answers(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path too long for sun_path is cut short; the zeroed struct keeps the terminator.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return connected;
}

}  // namespace

Child::~Child() {
  // A pid of zero or below means never started or already reaped.
  if (m_pid <= 0) return;
  Signal(SIGKILL);
  Wait(std::chrono::seconds(5));
}

bool Child::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const std::string& outFile, const std::string& errFile) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  for (const std::string& change : env) {
    // The name is everything before the first '=', or the whole entry: "DISPLAY" removes every
    // DISPLAY= entry and adds nothing, so the child has it unset.
    const std::string name = change.substr(0, change.find('='));
    for (auto it = environment.begin(); it != environment.end();) {
      // Matching name plus '=' keeps "HOME" from removing "HOMEPATH=...".
      it = it->compare(0, name.size() + 1, name + "=") == 0 ? environment.erase(it) : it + 1;
    }
    if (change.find('=') != std::string::npos) environment.push_back(change);
  }
  // The copies give execvpe mutable char pointers and must outlive the fork.
  std::vector<std::string> args = argv;
  std::vector<char*> argp, envp;
  for (std::string& arg : args) argp.push_back(arg.data());
  argp.push_back(nullptr);
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // If open fails it returns -1, dup2 then fails in the child, and the child keeps the parent's
  // stream.
  const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t parent = getpid();
  // fork for the parent-death signal: a test that dies leaves nothing behind.
  // Only async-signal-safe calls before exec.
  m_pid = fork();
  if (m_pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl ran, no death signal would come, so the child exits at once.
    if (getppid() != parent) _exit(127);
    dup2(out, 1);
    dup2(err, 2);
    execvpe(argp[0], argp.data(), envp.data());
    // Reached only when exec fails; Wait then reports 127.
    _exit(127);
  }
  if (out >= 0) close(out);
  if (err >= 0) close(err);
  return m_pid > 0;
}

int Child::Wait(std::chrono::milliseconds deadline) {
  if (m_pid <= 0) return -1;
  const auto end = std::chrono::steady_clock::now() + deadline;
  int status = 0;
  for (;;) {
    // Polls every 5 ms; a zero deadline checks once.
    const pid_t done = waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) break;
    // An error means no such child to reap, so the pid is forgotten.
    if (done < 0) {
      m_pid = -1;
      return -1;
    }
    // On timeout m_pid is kept, so the caller can signal and wait again.
    if (std::chrono::steady_clock::now() >= end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  m_pid = -1;
  // For example, a child ended by SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void Child::Signal(int signal) {
  if (m_pid > 0) kill(m_pid, signal);
}

PulseServer::PulseServer() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vantrell-pulse-XXXXXX").string();
  // On failure m_folder stays empty, and Start then refuses.
  if (mkdtemp(pattern.data()) != nullptr) m_folder = pattern;
}

PulseServer::~PulseServer() {
  Stop();
  std::error_code ignored;
  if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ignored);
}

bool PulseServer::Start() {
  if (m_folder.empty()) {
    m_error = "no runtime folder";
    return false;
  }
  // Empty configurations: the machine's and the user's are not read.
  std::ofstream(m_folder + "/daemon.conf").flush();
  // Clients pointed at this file never spawn a daemon of their own.
  std::ofstream(m_folder + "/client.conf") << "autospawn = no\n";
  const std::vector<std::string> argv = {
      "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
      "--log-target=stderr",
      // The default output: a sink that plays nowhere, at the peer's format.
      std::string("--load=module-null-sink sink_name=") + SinkName() +
          " rate=48000 channels=2 format=s16le",
      "--load=module-native-protocol-unix auth-anonymous=1 socket=" + SocketPath(m_folder)};
  const std::vector<std::string> env = {
      "HOME=" + m_folder, "XDG_RUNTIME_DIR=" + m_folder, "PULSE_RUNTIME_PATH=" + m_folder,
      "XDG_CONFIG_HOME=" + m_folder, "PULSE_CONFIG=" + m_folder + "/daemon.conf",
      // No session bus to register with.
      "DBUS_SESSION_BUS_ADDRESS=disabled:", "DISPLAY"};
  if (!m_server.Start(argv, env, m_folder + "/server.out", m_folder + "/server.log")) {
    m_error = "cannot start pulseaudio";
    return false;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Ready means a connect on the socket succeeds.
  while (!Answers(SocketPath(m_folder))) {
    // Any result other than -1 from a zero-length Wait means the daemon has already ended, so its
    // log becomes the error.
    if (m_server.Wait(std::chrono::milliseconds(0)) != -1 ||
        std::chrono::steady_clock::now() >= end) {
      std::ifstream log(m_folder + "/server.log");
      m_error = "pulseaudio did not come up: " +
                std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
      Stop();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void PulseServer::Stop() {
  if (!m_server.Running()) return;
  m_server.Signal(SIGTERM);
  // -1 means it did not end within five seconds.
  if (m_server.Wait(std::chrono::seconds(5)) == -1) {
    m_server.Signal(SIGKILL);
    m_server.Wait(std::chrono::seconds(5));
  }
}

void PulseServer::Kill() {
  m_server.Signal(SIGKILL);
  m_server.Wait(std::chrono::seconds(5));
}

std::vector<std::string> PulseServer::ClientEnvironment() const {
  return {"PULSE_SERVER=unix:" + SocketPath(m_folder),
          "PULSE_CLIENTCONFIG=" + m_folder + "/client.conf",
          "HOME=" + m_folder,
          "XDG_CONFIG_HOME=" + m_folder,
          "XDG_RUNTIME_DIR=" + m_folder,
          "PULSE_RUNTIME_PATH=" + m_folder};
}

std::vector<std::string> PulseServer::NoServerEnvironment() const {
  std::vector<std::string> env = ClientEnvironment();
  // Element 0 is PULSE_SERVER in ClientEnvironment's order; nothing listens at this path.
  env[0] = "PULSE_SERVER=unix:" + m_folder + "/nobody-listens";
  return env;
}

}  // namespace VANTRELL_TEST
