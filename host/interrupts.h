// Ctrl-C: the first interrupt (SIGINT, SIGTERM; a console control event on
// Windows) asks the run to stop, finishing its files; the second ends the
// process at once. Whatever the plug-in, the capture library or a peer waits
// on, the process ends within kInterruptGrace of the first: a watchdog (a
// thread of its own) exits with 130 then if the main thread has not. Once the
// plug-in has let go of the share, what is left is the host's own finishing
// of its files (an encoder's last frames, slow under a sanitizer): that gets
// kFinishGrace more before the watchdog cuts it short.
#pragma once

#include <chrono>

namespace VANTRELL_HOST {

// How long the first interrupt leaves the main thread to finish the files.
inline constexpr std::chrono::milliseconds kInterruptGrace{2500};
inline constexpr std::chrono::milliseconds kFinishGrace{30000};

// Installs the handlers and starts the watchdog; also ignores SIGPIPE, so a
// closed pipe behind --out - is a failed write. [main thread, once, before
// the plug-in loads]
void InstallInterruptHandlers();
// True once an interrupt arrived. [any thread]
bool Interrupted();
// The plug-in has let go of the share (its stop returned): only the host's
// own files are left to finish. [main thread]
void PluginLetGo();
// How many SIGUSR2 arrived: each asks a share to pause, or to resume when it
// is paused. Always 0 on Windows. [any thread]
unsigned PauseRequests();

}  // namespace VANTRELL_HOST
