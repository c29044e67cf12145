#include "host/interrupts.h"

#include <atomic>
#include <csignal>

#include "host/host_failure.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace VANTRELL_HOST {
namespace {

std::atomic<int> g_interrupts{0};
std::atomic<unsigned> g_pauseRequests{0};  // lock-free, so safe in a signal handler

constexpr char kSecondInterrupt[] =
    "vantrell-host: interrupted again; exiting without finishing the files\n";

#if defined(_WIN32)
BOOL WINAPI OnConsoleControl(DWORD) {  // [a thread the console creates]
  if (g_interrupts.fetch_add(1) > 0) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), kSecondInterrupt, sizeof(kSecondInterrupt) - 1,
              &written, nullptr);
    ExitProcess(kExitInterrupted);
  }
  return TRUE;
}
#else
extern "C" void OnSignal(int) {  // [any thread, async-signal-safe]
  if (g_interrupts.fetch_add(1) > 0) {
    if (write(STDERR_FILENO, kSecondInterrupt, sizeof(kSecondInterrupt) - 1) < 0)
      _exit(kExitInterrupted);
    _exit(kExitInterrupted);
  }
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

bool Interrupted() { return g_interrupts.load() > 0; }

unsigned PauseRequests() { return g_pauseRequests.load(); }

}  // namespace VANTRELL_HOST
