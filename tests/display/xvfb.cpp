/*
 * Runs a private Xvfb child process. Start builds the command line from the prefix, the fixed
 * server options and any extra arguments, then forks and execs with stdout and stderr sent to
 * /dev/null. It then reads the display number the server writes to a pipe, within 20 seconds. Stop
 * sends SIGTERM, polls for the exit, escalates to SIGKILL after 5 seconds and reaps the child. The
 * destructor and a failed Start both call Stop.
 */
#include "tests/display/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace VANTRELL_TEST {

Xvfb::Xvfb(std::string screen, std::vector<std::string> prefix, std::vector<std::string> arguments)
    : m_screen(std::move(screen)), m_prefix(std::move(prefix)), m_arguments(std::move(arguments)) {}

Xvfb::~Xvfb() { Stop(); }

bool Xvfb::Start() {
  int fds[2];
  if (pipe(fds) != 0) {
    m_error = "pipe failed";
    return false;
  }
  // Only the read end is close-on-exec, so the server inherits just the write end, whose number it
  // receives through -displayfd.
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  std::vector<std::string> args = m_prefix;
  const std::vector<std::string> server = {"Xvfb",     "-displayfd", std::to_string(fds[1]),
                                           "-noreset", "-nolisten",  "tcp",
                                           "-screen",  "0",          m_screen};
  args.insert(args.end(), server.begin(), server.end());
  args.insert(args.end(), m_arguments.begin(), m_arguments.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // fork rather than posix_spawn, for the parent-death signal: a test that
  // dies leaves no server behind holding its output pipe (ctest would wait on
  // it until its timeout). Only async-signal-safe calls before exec.
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t parent = getpid();
  m_pid = fork();
  if (m_pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, the death signal would never come, so the child
    // exits instead of running unwatched.
    if (getppid() != parent) _exit(127);
    // Quiet: Xvfb's start-up chatter would drown the test output.
    dup2(devNull, 1);
    dup2(devNull, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (devNull >= 0) close(devNull);
  const int spawned = m_pid > 0 ? 0 : -1;
  // The parent drops its copy of the write end, so read returns 0 once the server exits without
  // writing.
  close(fds[1]);
  if (spawned != 0) {
    m_pid = -1;
    close(fds[0]);
    m_error = "cannot start " + args[0];
    return false;
  }
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The server writes the number followed by a newline. The loop also stops on the deadline, a
  // poll timeout or error, and end of file.
  while (number.empty() || number.back() != '\n') {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd wait{fds[0], POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[32];
    const ssize_t got = read(fds[0], buffer, sizeof(buffer));
    if (got <= 0) break;  // the server ended without a display
    number.append(buffer, static_cast<size_t>(got));
  }
  close(fds[0]);
  if (number.empty() || number.back() != '\n') {
    m_error = "Xvfb gave no display number";
    Stop();
    return false;
  }
  number.pop_back();
  // For example, "1\n" becomes ":1".
  m_display = ":" + number;
  return true;
}

void Xvfb::Stop() {
  // m_pid is reset to -1 at the end, so a second Stop, or Stop after a failed spawn, returns at
  // once.
  if (m_pid <= 0) return;
  kill(m_pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  // WNOHANG polls every 5 ms until the child is reaped or the deadline passes.
  while (waitpid(m_pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  m_pid = -1;
}

}  // namespace VANTRELL_TEST
