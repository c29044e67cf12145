// The log library stand-in: file, rotation settings, level filter and threads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/stand_in/vantrell_log_control.h"

namespace VANTRELL_TEST {
namespace {

namespace fs = std::filesystem;

// Fixture giving each test its own folder under the system temporary directory, named after the
// test, so tests never share a log file.
class LogStandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() /
             ("vantrell-log-test-" +
              std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears files left by an earlier run. The folder is not created here, so the tests that
    // expect success rely on CreateVantrellLogger making it.
    fs::remove_all(folder);
  }
  void TearDown() override {
    // Runs even after a failed assertion, so the next test never starts with this test's file
    // still open.
    CreateVantrellLogger(3, "", "", "test", 0, 7, 1);  // back to standard error, file closed
    fs::remove_all(folder);
  }
  // A missing file reads as an empty string, so an absent log fails the find checks instead of
  // throwing.
  static std::string Read(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
  }
  fs::path folder;
};

TEST_F(LogStandInTest, LinesCarryTimeThreadLevelAndTag) {
  // The first argument is the lowest level written: the next test sets 4 and a level-3 line is
  // dropped.
  ASSERT_EQ(CreateVantrellLogger(1, folder.string().c_str(), "plugin", "mod", 0, 7, 1), 0);
  VantrellLogWrite("vantrell_screenshare", 4, "refused value 7");
  const std::string content = Read(folder / "plugin.log");
  // Expected line: date, time with milliseconds, the thread id in brackets, L and the level, the
  // tag in brackets, then the text.
  EXPECT_TRUE(std::regex_search(
      content,
      std::regex(
          R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[\d+\] L4 \[vantrell_screenshare\] refused value 7)")))
      << content;
}

TEST_F(LogStandInTest, LinesBelowTheLevelStayOutOfTheFile) {
  ASSERT_EQ(CreateVantrellLogger(4, folder.string().c_str(), "plugin", "mod", 0, 7, 1), 0);
  VantrellLogWrite("t", 3, "progress");
  VantrellLogWrite("t", 5, "failure");
  const std::string content = Read(folder / "plugin.log");
  // Level 3 is below the set level 4, so it is filtered, while level 5 passes.
  EXPECT_EQ(content.find("progress"), std::string::npos);
  EXPECT_NE(content.find("failure"), std::string::npos);
}

TEST_F(LogStandInTest, LoggerNameCannotLeaveTheFolder) {
  // Every one of these names is accepted rather than refused. The last call, with the empty name,
  // is the one in effect for the write below, and its file is vantrell.log.
  for (const char* name : {"../escape", "a/b", "..", ""}) {
    ASSERT_EQ(CreateVantrellLogger(1, folder.string().c_str(), name, "mod", 0, 7, 1), 0) << name;
  }
  VantrellLogWrite("t", 3, "kept inside");
  EXPECT_NE(Read(folder / "vantrell.log").find("kept inside"), std::string::npos);
  // The "../escape" name must not have created a file beside the test folder.
  EXPECT_FALSE(fs::exists(folder.parent_path() / "escape.log"));
}

TEST_F(LogStandInTest, NullTextsAreWrittenAsEmpty) {
  ASSERT_EQ(CreateVantrellLogger(1, folder.string().c_str(), "plugin", nullptr, 0, 7, 1), 0);
  EXPECT_EQ(VantrellLogWrite(nullptr, 3, nullptr), 0);
  EXPECT_NE(Read(folder / "plugin.log").find("L3 [] "), std::string::npos);
}

// The writers may run before any logger is created, so their lines are not checked. The test
// passes if nothing crashes and the file still takes a line once all threads are done.
TEST_F(LogStandInTest, WritesFromManyThreadsWhileTheLoggerIsReplaced) {
  const std::string path = folder.string();
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        VantrellLogWrite("t", 3,
                         ("writer " + std::to_string(t) + " line " + std::to_string(i)).c_str());
      }
    });
  }
  std::thread creator([&] {
    for (int i = 0; i < 20; ++i) CreateVantrellLogger(1, path.c_str(), "plugin", "mod", 0, 7, 1);
  });
  for (auto& writer : writers) writer.join();
  creator.join();
  VantrellLogWrite("t", 3, "after all");
  EXPECT_NE(Read(folder / "plugin.log").find("after all"), std::string::npos);
}

#if !defined(_WIN32)
// A link planted where the log goes is refused, not written through: the file
// it points to stays as it was, and the lines stay on standard error.
TEST_F(LogStandInTest, APlantedLinkIsNotFollowed) {
  fs::create_directories(folder);
  const fs::path victim = folder / "victim.txt";
  std::ofstream(victim) << "the user's own\n";
  fs::create_symlink(victim, folder / "plugin.log");
  // The link in the log's place makes creation fail with -1 instead of writing to its target.
  EXPECT_EQ(CreateVantrellLogger(1, folder.string().c_str(), "plugin", "mod", 0, 7, 1), -1);
  VantrellLogWrite("t", 3, "must not reach the victim");
  EXPECT_EQ(Read(victim), "the user's own\n");
  EXPECT_TRUE(fs::is_symlink(folder / "plugin.log"));
}
#endif

// Past 5 MiB the file moves to plugin.1.log and a new plugin.log starts; the
// newest line is in the new file.
TEST_F(LogStandInTest, RotatesPastItsSize) {
  ASSERT_EQ(CreateVantrellLogger(1, folder.string().c_str(), "plugin", "mod", 0, 2, 1), 0);
  const std::string filler(200, 'x');
  // 6 MiB / 200 gives 31457 writes, and each line also carries its prefix, so the file passes 5
  // MiB and rotates.
  for (int i = 0; i < 6 * 1024 * 1024 / 200; ++i) VantrellLogWrite("t", 3, filler.c_str());
  VantrellLogWrite("t", 3, "the newest line");
  ASSERT_TRUE(fs::exists(folder / "plugin.1.log"));
  EXPECT_LE(fs::file_size(folder / "plugin.1.log"), 5u * 1024 * 1024);
  EXPECT_LT(fs::file_size(folder / "plugin.log"), 5u * 1024 * 1024);
  EXPECT_NE(Read(folder / "plugin.log").find("the newest line"), std::string::npos);
  EXPECT_FALSE(fs::exists(folder / "plugin.3.log")) << "two rotated files kept";
}

}  // namespace
}  // namespace VANTRELL_TEST
