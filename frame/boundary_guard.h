// noexcept trampolines: no C++ exception may cross into the host, a peer or
// the capture library, where it would abort the process.
#pragma once

#include <exception>
#include <utility>

namespace VANTRELL_COMMON {

// Logs "{where} failed: {what}" at level 5; never throws.
void LogBoundaryFailure(const char* where, const char* what) noexcept;

// Runs body and returns its result; an exception is logged and failure returned.
template <typename Result, typename Body>
Result CallGuarded(const char* where, Result failure, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& error) {
    LogBoundaryFailure(where, error.what());
  } catch (...) {
    LogBoundaryFailure(where, "unknown exception");
  }
  return failure;
}

// The same for callbacks without a result.
template <typename Body>
void CallGuarded(const char* where, Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (const std::exception& error) {
    LogBoundaryFailure(where, error.what());
  } catch (...) {
    LogBoundaryFailure(where, "unknown exception");
  }
}

}  // namespace VANTRELL_COMMON
