// How a run of the reference host ends: its exit codes, and the failure that
// carries one out of the code that found it to main.
#pragma once

#include <string>

namespace VANTRELL_HOST {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // nothing to share, no frame, a failed write
inline constexpr int kExitUsage = 2;
inline constexpr int kExitSourceEnded = 3;  // the share ended before --seconds
inline constexpr int kExitInterrupted = 130;

// Thrown on the main thread, caught in main, which prints message on standard
// error and exits with code.
struct Failure {
  std::string message;
  int code = kExitFailure;
};

}  // namespace VANTRELL_HOST
