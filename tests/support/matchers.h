// Matchers shared by the tests.
#pragma once

#include <gmock/gmock.h>

#include <regex>
#include <string>

namespace VANTRELL_TEST {

// ECMAScript regex over the whole text; gtest's own regex dialect differs
// between Linux and Windows builds.
MATCHER_P(FullyMatches, pattern, std::string("fully matches /") + pattern + "/") {
  return std::regex_match(std::string(arg), std::regex(pattern));
}

// The tracer's exit line of an operation, with any cost.
inline auto IsExitLine(const std::string& name) {
  return FullyMatches("exit " + name + ", cost : [0-9]+");
}

}  // namespace VANTRELL_TEST
