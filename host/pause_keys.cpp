#include "host/pause_keys.h"

#include <cstdlib>

#if defined(_WIN32)
#include <conio.h>
#include <io.h>

#include <cstdio>
#else
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#endif

namespace VANTRELL_HOST {

#if defined(_WIN32)
// The console hands over keys without a mode of its own: nothing to put back.
bool PauseKeys::Start() {
  m_started = _isatty(_fileno(stdin)) != 0;
  return m_started;
}

unsigned PauseKeys::Presses() {
  unsigned presses = 0;
  while (m_started && _kbhit() != 0) {
    const int key = _getch();
    if (key == 'p' || key == 'P') ++presses;
  }
  return presses;
}

void PauseKeys::Stop() { m_started = false; }

void RestoreTerminal() {}
#else
namespace {

// The terminal's mode as Start found it; g_changed says it is in force no more.
// Written by Start on the main thread before g_changed is set, read by the
// signal handlers after.
termios g_saved{};
std::atomic<bool> g_changed{false};
struct sigaction g_oldStop {};
constexpr int kFatal[] = {SIGQUIT, SIGHUP, SIGABRT};
struct sigaction g_oldFatal[3]{};

termios KeyMode() {
  termios mode = g_saved;
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  return mode;
}

bool Foreground() { return isatty(STDIN_FILENO) != 0 && tcgetpgrp(STDIN_FILENO) == getpgrp(); }

// Ctrl-Z: the shell gets its terminal back as it was, and the keys' mode
// returns when the job is continued in the foreground. [any thread, in a
// signal handler]
extern "C" void OnStopSignal(int signal) {
  const int saved = errno;
  RestoreTerminal();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(signal);  // stops here until SIGCONT
  action.sa_handler = OnStopSignal;
  sigaction(signal, &action, nullptr);
  if (Foreground()) {
    const termios mode = KeyMode();
    if (tcsetattr(STDIN_FILENO, TCSANOW, &mode) == 0) g_changed.store(true);
  }
  errno = saved;
}

// A signal that ends the process: the terminal first, then the signal as it
// would have been. [any thread, in a signal handler]
extern "C" void OnFatalSignal(int signal) {
  RestoreTerminal();
  for (std::size_t i = 0; i < sizeof(kFatal) / sizeof(kFatal[0]); ++i) {
    if (kFatal[i] == signal) sigaction(signal, &g_oldFatal[i], nullptr);
  }
  raise(signal);
}

void RestoreAtExit() { RestoreTerminal(); }

}  // namespace

void RestoreTerminal() {
  if (g_changed.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
}

bool PauseKeys::Start() {
  if (m_started) return true;
  if (!Foreground() || tcgetattr(STDIN_FILENO, &g_saved) != 0) return false;
  static const bool registered = std::atexit(RestoreAtExit) == 0;
  static_cast<void>(registered);
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnStopSignal;
  sigaction(SIGTSTP, &action, &g_oldStop);
  action.sa_handler = OnFatalSignal;
  for (std::size_t i = 0; i < sizeof(kFatal) / sizeof(kFatal[0]); ++i)
    sigaction(kFatal[i], &action, &g_oldFatal[i]);
  m_handlers = true;
  const termios mode = KeyMode();
  if (tcsetattr(STDIN_FILENO, TCSANOW, &mode) != 0) {
    Stop();
    return false;
  }
  g_changed.store(true);
  m_started = true;
  return true;
}

unsigned PauseKeys::Presses() {
  // Not after Ctrl-Z and bg: a read from the background would stop the host.
  if (!m_started || !g_changed.load()) return 0;
  unsigned presses = 0;
  pollfd in{STDIN_FILENO, POLLIN, 0};
  while (poll(&in, 1, 0) > 0 && (in.revents & POLLIN) != 0) {
    char keys[64];
    const ssize_t got = read(STDIN_FILENO, keys, sizeof(keys));
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      if (keys[i] == 'p' || keys[i] == 'P') ++presses;
    }
  }
  return presses;
}

void PauseKeys::Stop() {
  RestoreTerminal();
  m_started = false;
  if (!m_handlers) return;
  m_handlers = false;
  // The handlers go back as they were, the default ones as a rule.
  sigaction(SIGTSTP, &g_oldStop, nullptr);
  for (std::size_t i = 0; i < sizeof(kFatal) / sizeof(kFatal[0]); ++i)
    sigaction(kFatal[i], &g_oldFatal[i], nullptr);
}
#endif

}  // namespace VANTRELL_HOST
