// The lifecycle exports as a host sees them: results, and what reaches the log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/log/stand_in/vantrell_log_control.h"
#include "tests/support/log_recorder.h"
#include "tests/support/matchers.h"
#include "tests/support/plugin_under_test.h"

namespace VANTRELL_TEST {
namespace {

using ::testing::ElementsAre;

constexpr const char* kTag = "vantrell_screenshare";

// Only the tracer's lines of the lifecycle exports.
std::vector<std::string> TraceLines(const std::vector<std::string>& messages) {
  std::vector<std::string> lines;
  for (const auto& message : messages) {
    if (message.rfind("entry Exported", 0) == 0 || message.rfind("exit Exported", 0) == 0) {
      lines.push_back(message);
    }
  }
  return lines;
}

class LifecycleTest : public ::testing::Test {
 protected:
  void TearDown() override { Plugin().uninit(); }

  bool Init(const char* initText = "", const char* loggerText = "lifecycle", int level = 3) {
    return Plugin().init(nullptr, nullptr, nullptr, nullptr, initText, loggerText, level);
  }

  LogRecorder log;
};

TEST_F(LifecycleTest, InitCreatesTheLoggerThenTracesItself) {
  ASSERT_TRUE(Init("", "lifecycle", 4));

  // The capture library's own lines may come between entry and exit.
  const auto events = log.Events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0].kind, kVantrellLogLoggerCreated);
  EXPECT_EQ(events[0].tag, kTag);
  EXPECT_EQ(events[0].level, 4);
  EXPECT_EQ(events[1].text, "entry ExportedInit");
  EXPECT_THAT(events.back().text, IsExitLine("ExportedInit"));
  for (const auto& event : events) {
    EXPECT_EQ(event.tag, kTag);
  }
}

TEST_F(LifecycleTest, InitGivesTheLogLibraryItsTextsAndLevel) {
  const auto folder = std::filesystem::temp_directory_path() / "vantrell-lifecycle-test";
  std::filesystem::remove_all(folder);
  ASSERT_TRUE(Init(folder.string().c_str(), "host-log", 1));
  ASSERT_TRUE(Plugin().start());

  const auto events = log.Events();
  ASSERT_FALSE(events.empty());
  const auto expected = (folder / "host-log.log").string();
  EXPECT_EQ(events[0].text, expected);
  std::ifstream file(expected);
  std::stringstream content;
  content << file.rdbuf();
  EXPECT_NE(content.str().find("L3 [vantrell_screenshare] entry ExportedStart"), std::string::npos)
      << content.str();
}

// Start and Stop are trace points: two lines and true, also before Init.
TEST_F(LifecycleTest, StartAndStopOnlyTraceEvenBeforeInit) {
  ASSERT_TRUE(Plugin().uninit());
  struct Case {
    VANTRELL_COMMON::ExportedLifecycleFn call;
    std::string name;
  };
  for (const Case& c :
       {Case{Plugin().start, "ExportedStart"}, Case{Plugin().stop, "ExportedStop"}}) {
    SCOPED_TRACE(c.name);
    log.Clear();
    EXPECT_TRUE(c.call());
    EXPECT_THAT(log.Messages(), ElementsAre("entry " + c.name, IsExitLine(c.name)));
  }
}

TEST_F(LifecycleTest, UninitWithoutInitReturnsTrue) {
  ASSERT_TRUE(Plugin().uninit());
  log.Clear();
  EXPECT_TRUE(Plugin().uninit());
  EXPECT_THAT(log.Messages(), ElementsAre("entry ExportedUninit", IsExitLine("ExportedUninit")));
}

TEST_F(LifecycleTest, InitAfterUninitStartsAgain) {
  ASSERT_TRUE(Init());
  ASSERT_TRUE(Plugin().uninit());
  ASSERT_TRUE(Init());

  int created = 0;
  for (const auto& event : log.Events()) created += event.kind == kVantrellLogLoggerCreated;
  EXPECT_EQ(created, 2);
  EXPECT_THAT(
      TraceLines(log.Messages()),
      ElementsAre("entry ExportedInit", IsExitLine("ExportedInit"), "entry ExportedUninit",
                  IsExitLine("ExportedUninit"), "entry ExportedInit", IsExitLine("ExportedInit")));
}

// A second Init without Uninit creates the logger again and still returns true.
TEST_F(LifecycleTest, SecondInitReusesTheRunningPlugin) {
  ASSERT_TRUE(Init());
  ASSERT_TRUE(Init());
  int created = 0;
  for (const auto& event : log.Events()) created += event.kind == kVantrellLogLoggerCreated;
  EXPECT_EQ(created, 2);
}

// Null texts are taken as empty instead of being read.
TEST_F(LifecycleTest, InitWithNullTextsDoesNotCrash) {
  EXPECT_TRUE(Plugin().init(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 3));
  const auto events = log.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].kind, kVantrellLogLoggerCreated);
  EXPECT_EQ(events[0].text, "");  // no folder: the log library stays on standard error
}

}  // namespace
}  // namespace VANTRELL_TEST
