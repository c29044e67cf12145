#include "host/interrupts.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <thread>

#include "host/host_failure.h"
#include "host/pause_keys.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace VANTRELL_HOST {
namespace {

std::atomic<int> g_interrupts{0};
std::atomic<unsigned> g_pauseRequests{0};  // lock-free, so safe in a signal handler
std::atomic<bool> g_letGo{false};

// After the first interrupt: the grace, and the finishing grace when the
// plug-in let go within it. [the watchdog thread]
void SleepThroughGrace() {
  std::this_thread::sleep_for(kInterruptGrace);
  if (g_letGo.load()) std::this_thread::sleep_for(kFinishGrace);
}

constexpr char kSecondInterrupt[] =
    "vantrell-host: interrupted again; exiting without finishing the files\n";
constexpr char kGraceOver[] =
    "vantrell-host: interrupted, and the plug-in did not let go in time; exiting without "
    "finishing the files\n";
constexpr char kFinishOver[] =
    "vantrell-host: interrupted, and the files did not finish in time; exiting\n";

#if defined(_WIN32)
BOOL WINAPI OnConsoleControl(DWORD) {  // [a thread the console creates, one per event]
  DWORD written = 0;
  if (g_interrupts.fetch_add(1) > 0) {
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), kSecondInterrupt, sizeof(kSecondInterrupt) - 1,
              &written, nullptr);
    ExitProcess(kExitInterrupted);
  }
  // This thread is the watchdog: the main thread's own exit ends it sooner.
  SleepThroughGrace();
  const char* over = g_letGo.load() ? kFinishOver : kGraceOver;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), over, static_cast<DWORD>(std::strlen(over)), &written,
            nullptr);
  ExitProcess(kExitInterrupted);
  return TRUE;
}
#else
// The handler wakes the watchdog through this pipe (write is async-signal-safe).
int g_wake[2] = {-1, -1};

extern "C" void OnSignal(int) {  // [any thread, async-signal-safe]
  const int saved = errno;
  if (g_interrupts.fetch_add(1) > 0) {
    RestoreTerminal();
    if (write(STDERR_FILENO, kSecondInterrupt, sizeof(kSecondInterrupt) - 1) < 0)
      _exit(kExitInterrupted);
    _exit(kExitInterrupted);
  }
  const char byte = 1;
  const ssize_t woken = write(g_wake[1], &byte, 1);
  static_cast<void>(woken);
  errno = saved;
}

// [the watchdog thread] Sleeps until the first interrupt, then gives the main
// thread the grace to finish; the process's normal exit ends this thread.
void Watchdog() {
  pollfd wake{g_wake[0], POLLIN, 0};
  while (poll(&wake, 1, -1) < 0 && errno == EINTR) {
  }
  SleepThroughGrace();
  const char* over = g_letGo.load() ? kFinishOver : kGraceOver;
  RestoreTerminal();
  if (write(STDERR_FILENO, over, std::strlen(over)) < 0) _exit(kExitInterrupted);
  _exit(kExitInterrupted);
}

extern "C" void OnPauseSignal(int) {  // [any thread, async-signal-safe]
  g_pauseRequests.fetch_add(1);
}
#endif

}  // namespace

void InstallInterruptHandlers() {
#if defined(_WIN32)
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
  if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) == 0) {
    // Signals go to other threads: the handler runs on whichever the kernel picks.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    std::thread(Watchdog).detach();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  struct sigaction pause {};
  pause.sa_handler = OnPauseSignal;
  sigemptyset(&pause.sa_mask);
  pause.sa_flags = SA_RESTART;
  sigaction(SIGUSR2, &pause, nullptr);
#endif
}

void PluginLetGo() { g_letGo.store(true); }

bool Interrupted() { return g_interrupts.load() > 0; }

unsigned PauseRequests() { return g_pauseRequests.load(); }

}  // namespace VANTRELL_HOST
