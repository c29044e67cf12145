// Ctrl-C: the first interrupt (SIGINT, SIGTERM; a console control event on
// Windows) asks the share to stop, the second ends the process at once.
#pragma once

namespace VANTRELL_HOST {

// Installs the handlers; also ignores SIGPIPE, so a closed pipe behind
// --out - is a failed write. [main thread, once, before the plug-in loads]
void InstallInterruptHandlers();
// True once an interrupt arrived. [any thread]
bool Interrupted();
// How many SIGUSR2 arrived: each asks a share to pause, or to resume when it
// is paused. Always 0 on Windows. [any thread]
unsigned PauseRequests();

}  // namespace VANTRELL_HOST
