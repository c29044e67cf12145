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
#endif
}

bool Interrupted() { return g_interrupts.load() > 0; }

}  // namespace VANTRELL_HOST
