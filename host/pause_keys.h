// The p key: pauses a running share and resumes it when standard input is a
// terminal. The terminal is put into a mode that hands over each key at once,
// without echo (Ctrl-C and Ctrl-Z still signal), and is always put back: when
// the keys are let go, at exit, and before the process ends or stops on a
// signal (interrupts.cpp calls RestoreTerminal before it exits the process).
#pragma once

namespace VANTRELL_HOST {

// [main thread] One share's keys; the share owns it for as long as it runs.
class PauseKeys {
 public:
  PauseKeys() = default;
  ~PauseKeys() { Stop(); }
  PauseKeys(const PauseKeys&) = delete;
  PauseKeys& operator=(const PauseKeys&) = delete;

  // Takes keys when standard input is a terminal and the process is in its
  // foreground; false, changing nothing, otherwise.
  bool Start();
  // How many times p was pressed since the last call; never blocks.
  unsigned Presses();
  // Puts the terminal back as Start found it.
  void Stop();

 private:
  bool m_started = false;
  bool m_handlers = false;  // Linux: the stop and fatal signals' handlers are ours
};

// Puts a terminal that Start changed back as it was; async-signal-safe, and
// harmless when nothing changed it. [any thread, a signal handler too]
void RestoreTerminal();

}  // namespace VANTRELL_HOST
