// Ctrl-C: the first interrupt (SIGINT, SIGTERM; a console control event on
// Windows) asks the run to stop, finishing its files; the second ends the
// process at once. Whatever the plug-in, the capture library or a peer waits
// on, the process ends within kInterruptGrace of the first: a watchdog (a
// thread of its own) exits with 130 then if the main thread has not.
#pragma once

#include <chrono>

namespace VANTRELL_HOST {

// How long the first interrupt leaves the main thread to finish the files.
inline constexpr std::chrono::milliseconds kInterruptGrace{2500};

// Installs the handlers and starts the watchdog; also ignores SIGPIPE, so a
// closed pipe behind --out - is a failed write. [main thread, once, before
// the plug-in loads]
void InstallInterruptHandlers();
// True once an interrupt arrived. [any thread]
bool Interrupted();
// How many SIGUSR2 arrived: each asks a share to pause, or to resume when it
// is paused. Always 0 on Windows. [any thread]
unsigned PauseRequests();

}  // namespace VANTRELL_HOST
