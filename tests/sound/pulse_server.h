// A PulseAudio server of the test's own, with one null sink as the default
// output, and the processes a sound test runs beside it. The server runs as
// the test's user (root included: it only warns) in a fresh runtime folder,
// reads no system or user configuration, never exits when idle, and is ended
// by its process id. Nothing here sleeps to cross a time gate: readiness and
// endings are polled against deadlines.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace VANTRELL_TEST {

// A child process, its output into files. [the test's thread]
class Child {
 public:
  Child() = default;
  ~Child();  // Kill(SIGKILL) and reap, if still running
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // argv[0] is looked up in PATH; env entries ("NAME=value", or "NAME" to
  // unset) change this process's environment for the child only.
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& outFile, const std::string& errFile);
  // The exit code, 128 + signal when killed, or -1 when it did not end in time.
  int Wait(std::chrono::milliseconds deadline);
  void Signal(int signal);
  bool Running() const { return m_pid > 0; }
  pid_t Pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
};

class PulseServer {
 public:
  PulseServer();   // makes the runtime folder; Start starts the server
  ~PulseServer();  // Stop(), then removes the folder
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // True once the server accepts connections (deadline 20 s); Error says why not.
  bool Start();
  // SIGTERM, then SIGKILL after a deadline; reaps it.
  void Stop();
  // Ends it at once, as a crash would.
  void Kill();
  // SIGSTOP freezes it, SIGCONT lets it go on.
  void Signal(int signal) { m_server.Signal(signal); }

  // For clients: PULSE_SERVER, and a client configuration of its own (no
  // autospawn of anything else).
  std::vector<std::string> ClientEnvironment() const;
  // What ClientEnvironment gives, with a server address where nothing listens.
  std::vector<std::string> NoServerEnvironment() const;
  const std::string& Folder() const { return m_folder; }
  const std::string& Error() const { return m_error; }
  static const char* SinkName() { return "vantrell_test_sink"; }

 private:
  std::string m_folder;
  Child m_server;
  std::string m_error;
};

}  // namespace VANTRELL_TEST
