// The reference host's writers: files past 2 GiB on 32-bit builds, failed
// writes that leave valid files behind, and video kept in step with a clock.
#include "host/media_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

namespace fs = std::filesystem;
using VANTRELL_HOST::CheckedFile;
using VANTRELL_HOST::FramesAtEnd;
using VANTRELL_HOST::FramesDue;
using VANTRELL_HOST::WavWriter;
using VANTRELL_HOST::Y4mWriter;

class MediaFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = fs::temp_directory_path() /
               ("vantrell-media-files-" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(m_folder);
    fs::create_directories(m_folder);
  }
  void TearDown() override {
    VANTRELL_HOST::SetFileByteLimit(0);
    fs::remove_all(m_folder);
  }
  std::string Path(const char* name) const { return (m_folder / name).string(); }
  static std::vector<uint8_t> Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static uint32_t Le32(const std::vector<uint8_t>& bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           static_cast<uint32_t>(bytes[at + 3]) << 24;
  }

  fs::path m_folder;
};

// A 32-bit build without 64-bit offsets stops at 2^31 - 1 bytes.
TEST_F(MediaFilesTest, WritesAndPatchesPastTwoGibibytes) {
  const std::string path = Path("large.bin");
  CheckedFile file;
  ASSERT_TRUE(file.Open(path));
  ASSERT_TRUE(file.Write("HEAD", 4));
  const uint64_t hole = (uint64_t{1} << 32) + 12;  // past 2 GiB and past 4 GiB
  ASSERT_TRUE(file.Skip(hole)) << file.Error();
  ASSERT_TRUE(file.Write("TAIL", 4)) << file.Error();
  ASSERT_TRUE(file.WriteAt(0, "head", 4)) << file.Error();
  ASSERT_TRUE(file.Close()) << file.Error();

  EXPECT_EQ(fs::file_size(path), 4 + hole + 4);
  std::ifstream in(path, std::ios::binary);
  char bytes[5] = {};
  in.read(bytes, 4);
  EXPECT_STREQ(bytes, "head");
  in.seekg(static_cast<std::streamoff>(4 + hole));
  in.read(bytes, 4);
  EXPECT_STREQ(bytes, "TAIL");
}

// A full disk mid-file: every whole frame stays, no partial frame follows,
// and the writer refuses more.
TEST_F(MediaFilesTest, Y4mEndsAtTheLastWholeFrameWhenTheDiskIsFull) {
  const int width = 5, height = 3;  // odd: chroma planes of 3x2
  std::vector<uint8_t> y(width * height, 16), u(6, 128), v(6, 128);
  const std::size_t frameBytes = 6 + 15 + 6 + 6;
  const std::string header = "YUV4MPEG2 W5 H3 F10:1 Ip A1:1 C420jpeg\n";
  VANTRELL_HOST::SetFileByteLimit(header.size() + 2 * frameBytes + 10);
  Y4mWriter video;
  ASSERT_TRUE(video.Open(Path("video.y4m"), width, height, 10));
  EXPECT_EQ(video.Write(width, height, y.data(), width, u.data(), 3, v.data(), 3, 2),
            Y4mWriter::Result::kWritten);
  EXPECT_EQ(video.Write(width, height, y.data(), width, u.data(), 3, v.data(), 3),
            Y4mWriter::Result::kFailed);
  EXPECT_NE(video.Error().find("video.y4m"), std::string::npos) << video.Error();
  EXPECT_EQ(video.Write(width, height, y.data(), width, u.data(), 3, v.data(), 3),
            Y4mWriter::Result::kFailed);
  EXPECT_FALSE(video.Close());

  const auto bytes = Read(Path("video.y4m"));
  ASSERT_EQ(bytes.size(), header.size() + 2 * frameBytes);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + header.size()), header);
  EXPECT_EQ(std::memcmp(bytes.data() + header.size() + frameBytes, "FRAME\n", 6), 0);
  EXPECT_EQ(video.FramesWritten(), 2u);
}

// The header holds the sizes of the sound written before the failure, in
// whole sample frames, so readers accept the file.
TEST_F(MediaFilesTest, WavHeaderIsFinalisedAfterAFailedWrite) {
  VANTRELL_HOST::SetFileByteLimit(44 + 1000);
  WavWriter sound;
  ASSERT_TRUE(sound.Open(Path("audio.wav"), 48000, 2, 2));
  std::vector<uint8_t> buffer(400, 7);
  EXPECT_TRUE(sound.Write(buffer.data(), 400));
  EXPECT_TRUE(sound.Write(buffer.data(), 399));  // 3 bytes short of a block: 396 kept
  EXPECT_FALSE(sound.Write(buffer.data(), 400));
  EXPECT_FALSE(sound.Close());

  const auto bytes = Read(Path("audio.wav"));
  ASSERT_EQ(bytes.size(), 44u + 796u);
  EXPECT_EQ(Le32(bytes, 4), 36u + 796u);
  EXPECT_EQ(Le32(bytes, 40), 796u);
  EXPECT_EQ(Le32(bytes, 24), 48000u);
  EXPECT_DOUBLE_EQ(sound.Seconds(), 199.0 / 48000);
}

TEST_F(MediaFilesTest, UnwritablePathsFailWithTheirName) {
  Y4mWriter video;
  EXPECT_FALSE(video.Open(Path("missing/video.y4m"), 2, 2, 15));
  EXPECT_NE(video.Error().find("missing/video.y4m"), std::string::npos) << video.Error();
  std::string error;
  VANTRELL_HOST::SetFileByteLimit(10);
  EXPECT_FALSE(VANTRELL_HOST::WriteBytes(Path("picture.png"), std::vector<uint8_t>(11, 1), error));
  EXPECT_FALSE(fs::exists(Path("picture.png"))) << "a failed picture is removed, not left short";
}

// Whatever the arrival times, the video ends within half a frame of the clock.
TEST(FramePacingTest, VideoLastsAsLongAsTheClock) {
  struct Case {
    const char* name;
    int fps;
    std::vector<double> arrivals;  // clock readings as frames arrive
    double end;
  };
  const Case cases[] = {
      {"steady, on time", 15, {0.0, 1 / 15.0, 2 / 15.0, 3 / 15.0}, 4 / 15.0},
      {"card slower than the file's rate", 15, {0.0, 0.2, 0.4, 0.6, 0.8}, 1.0},
      {"burst faster than the rate", 5, {0.0, 0.01, 0.02, 0.03, 0.5, 0.51}, 1.0},
      {"first frame before the sound starts", 10, {0.0, 0.0, 0.0, 0.35}, 2.0},
      {"sound stops early", 10, {0.0, 0.1, 0.2, 0.3}, 0.3},
      {"frames stop early", 30, {0.0, 0.03}, 5.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t written = 0;
    for (double at : c.arrivals) written = std::max(written, FramesDue(at, c.fps));
    written = std::max(written, FramesAtEnd(c.end, c.fps));
    EXPECT_NEAR(static_cast<double>(written) / c.fps, c.end, 0.5 / c.fps + 1e-9);
  }
  EXPECT_EQ(FramesDue(0, 15), 1u) << "the first frame is always written";
  EXPECT_EQ(FramesAtEnd(0, 15), 0u);
}

}  // namespace
